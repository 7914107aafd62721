#include "platform/unicode/nfc.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "platform/unicode/utf8.h"

namespace nimbrel::unicode {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

const icu::Normalizer2* nfc_instance() {
  // ICU's data is built in (ICU::data); the instance lives as long as the process.
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

}  // namespace

std::string to_nfc(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  std::string valid = is_valid_utf8(text) ? std::string(text) : decode_utf8_lossy(text);
  const icu::Normalizer2* nfc = nfc_instance();
  if (nfc == nullptr) return valid;
  std::string out;
  out.reserve(valid.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  nfc->normalizeUTF8(0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink, nullptr, status);
  // ICU fails here only without memory or without its built-in data.
  return U_SUCCESS(status) ? out : valid;
}

bool is_nfc(std::string_view text) {
  if (is_ascii(text)) return true;
  if (!is_valid_utf8(text)) return false;
  const icu::Normalizer2* nfc = nfc_instance();
  if (nfc == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  bool normalized = nfc->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
  return U_SUCCESS(status) && normalized;
}

}  // namespace nimbrel::unicode
