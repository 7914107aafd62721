/*
 * Writes whole lines to the standard streams and escapes text so that it fits on one of them. Both
 * printers hold the stream's lock over the text, the line end and the flush, so output from
 * another thread cannot land in between. They escape nothing themselves, so outside text has to go
 * through one_line_text first.
 */
#include "app/desktop/desktop_services.h"

#include <cstdio>

namespace nimbrel::app::desktop {
void print_line(std::string_view text) {
  // The stream's own lock is the one the event sink takes for its lines.
  ::flockfile(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  ::funlockfile(stdout);
}

std::string one_line_text(std::string_view text) {
  // Reading past the end gives 0, so the look-ahead below needs no length check when a sequence is
  // cut short.
  auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  auto escape = [](std::string& out, unsigned code) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xFu];
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned byte = at(i);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      escape(out, byte);
    } else if (byte == 0xC2 && at(i + 1) == 0x85) {  // U+0085
      escape(out, 0x85);
      i += 1;
    } else if (byte == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) {  // U+2028, U+2029
      // The third byte completes the code: 0xA8 - 0x80 = 0x28, which gives 0x2028.
      escape(out, 0x2000u + (at(i + 2) - 0x80u));
      i += 2;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

void print_error_line(std::string_view text) {
  ::flockfile(stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  ::funlockfile(stderr);
}

}  // namespace nimbrel::app::desktop
