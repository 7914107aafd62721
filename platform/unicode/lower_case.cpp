#include "platform/unicode/lower_case.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include "platform/unicode/utf8.h"

namespace nimbrel::unicode {

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string valid = is_valid_utf8(text) ? std::string(text) : decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish or Lithuanian rules, whatever the process locale.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                            nullptr, status);
  // ICU fails here only without memory or without its built-in data.
  return U_SUCCESS(status) ? out : valid;
}

}  // namespace nimbrel::unicode
