#include "platform/shell/invoke_reply.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>

#include "platform/shell/invoke_reply_state.h"
#include "platform/shell/main_thread.h"

namespace nimbrel::shell {

InvokeReply::State::State(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

InvokeReply::State::~State() {
  if (!answered_.exchange(true)) send('e', json_quote("no answer"));
  WebKitScriptMessageReply* reply = reply_;
  JSCContext* context = context_;
  post([reply, context] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

void InvokeReply::State::answer(char kind, std::string json) {
  if (answered_.exchange(true)) return;
  send(kind, std::move(json));
}

// The page's shim reads the first character: 'o' resolves, 'e' rejects, and the rest is
// JSON it parses; a malformed answer thus rejects there rather than here.
void InvokeReply::State::send(char kind, std::string json) {
  // No reference taken here: the references this state holds are dropped by a task
  // posted from its destructor, which the loop runs after this one.
  post([reply = reply_, context = context_, text = kind + json] {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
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
