/*
 * Splits the query at its raw separators and decodes the pieces afterwards, so an escaped "&" or
 * "=" stays part of its name or value.
 */
#include "app/servers/query_params.h"

#include "platform/codec/percent.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app {

std::string percent_decode_form(std::string_view component) {
  return unicode::decode_utf8_lossy(codec::percent_decode(component, /*plus_as_space=*/true));
}

std::map<std::string, std::string> query_params(std::string_view text) {
  std::map<std::string, std::string> out;
  const auto start = text.find('?');
  if (start == std::string_view::npos) return out;
  std::string_view rest = text.substr(start + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    // For the last piece amp is npos: substr above took everything left, and the empty rest ends
    // the loop.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    // Only the first "=" splits: "a=b=c" gives "a" the value "b=c".
    std::string name = percent_decode_form(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : percent_decode_form(piece.substr(eq + 1));
    out.insert_or_assign(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace nimbrel::app
