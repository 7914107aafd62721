#include "platform/unicode/lower_case.h"

#include <climits>

#include "platform/unicode/icu_api.h"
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
  if (valid.size() > INT32_MAX / 2) return valid;  // beyond what ICU can address
  const auto& api = detail::icu();
  const auto length = static_cast<int32_t>(valid.size());
  // Lower-casing rarely grows a text; when it does, ICU says by how much and the second
  // pass fits.
  std::string out(valid.size() + 16, '\0');
  for (int pass = 0; pass < 2; ++pass) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = api.utf8_to_lower(api.root_case_map, out.data(), static_cast<int32_t>(out.size()),
                                              valid.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && pass == 0) {
      out.resize(static_cast<std::size_t>(written));
      continue;
    }
    // ICU fails here only without memory.
    if (U_FAILURE(status)) return valid;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return valid;
}

}  // namespace nimbrel::unicode
