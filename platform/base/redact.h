#pragma once
// Texts that come from outside (a server's error message, a peer's complaint) may echo what
// was sent to it, headers included. Before such a text reaches a log or an error shown to
// the user, bearer tokens in it are hidden and its length is bounded.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/ascii.h"

namespace nimbrel {

inline constexpr std::size_t outside_text_limit = 1024;
inline constexpr std::string_view redacted_token = "[redacted]";

// `text` with the credential after every "Bearer" (any case, followed by spaces or tabs)
// replaced by "[redacted]", cut to at most `limit` bytes (at a character boundary, with
// "…" added) when longer.
inline std::string redact_outside_text(std::string_view text, std::size_t limit = outside_text_limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit + 8));
  constexpr std::string_view scheme = "bearer";
  std::size_t at = 0;
  while (at < text.size()) {
    const char before = at == 0 ? ' ' : ascii_lower_char(text[at - 1]);
    // An escape such as "\n" in echoed JSON ends a word too.
    const bool word_start = !((before >= 'a' && before <= 'z') || (before >= '0' && before <= '9')) ||
                            (at >= 2 && text[at - 2] == '\\');
    if (word_start && starts_with_ignore_ascii_case(text.substr(at), scheme)) {
      std::size_t after = at + scheme.size();
      std::size_t token = after;
      while (token < text.size() && (text[token] == ' ' || text[token] == '\t')) ++token;
      std::size_t end = token;
      // A token runs to the next space, quote, comma or control character.
      while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ' && text[end] != '"' &&
             text[end] != '\'' && text[end] != ',' && text[end] != '\\') {
        ++end;
      }
      if (token > after && end > token) {
        out.append(text.substr(at, token - at));
        out.append(redacted_token);
        at = end;
        continue;
      }
    }
    out.push_back(text[at++]);
  }
  if (out.size() <= limit) return out;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  out += "\u2026";
  return out;
}

}  // namespace nimbrel
