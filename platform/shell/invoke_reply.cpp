#include "platform/shell/invoke_reply.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>

#include "platform/shell/invoke_reply_state.h"
#include "platform/shell/main_thread.h"

namespace nimbrel::shell {

InvokeReply::State::State(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

InvokeReply::State::~State() {
  if (!answered_.exchange(true)) send('e', json_quote("no answer"));
  post([reply = reply_] { webkit_script_message_reply_unref(reply); });
}

void InvokeReply::State::answer(char kind, std::string json) {
  if (answered_.exchange(true)) return;
  send(kind, std::move(json));
}

// An answer goes back as text alone, on the reply's error channel, which takes a string: a
// script value would need a script context of the engine's, and the engine drops the one a
// call came in after a few idle seconds; a late answer that held it was then the last to let
// go and tore the engine's machine down under it. The page script tells our answers from the
// engine's own failures by `answer_mark`, then reads the kind ('o' resolves, 'e' rejects) and
// the JSON after it, so a malformed answer rejects there rather than here.
void InvokeReply::State::send(char kind, std::string json) {
  // No reference taken here: the one this state holds is dropped by a task posted from its
  // destructor, which the loop runs after this one.
  post([reply = reply_, text = std::string(answer_mark) + kind + json] {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  });
}

void InvokeReply::resolve(std::string json) const { state_->answer('o', std::move(json)); }
void InvokeReply::reject(std::string json) const { state_->answer('e', std::move(json)); }
void InvokeReply::reject_text(std::string_view text) const { state_->answer('e', json_quote(text)); }

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace nimbrel::shell
