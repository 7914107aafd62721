#pragma once
// Internal: ICU, opened at the first character that needs its tables rather than at program
// start, where loading and relocating the library costs a short run about a millisecond.
// Only ICU's C interface is used, so that its types and constants come from the headers and
// every call goes through this table. ICU names its functions after its major version
// (u_charType_72); the headers give the names of the version built against.
#define U_SHOW_CPLUSPLUS_API 0
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>

namespace nimbrel::unicode::detail {

struct IcuApi {
  decltype(&::u_charType) char_type;
  decltype(&::u_hasBinaryProperty) has_binary_property;
  // Root-locale lower-casing of UTF-8, and NFC of UTF-16, shared by every thread (both are
  // read-only once made).
  const UCaseMap* root_case_map;
  decltype(&::ucasemap_utf8ToLower) utf8_to_lower;
  const UNormalizer2* nfc;
  decltype(&::unorm2_normalize) normalize;
  decltype(&::unorm2_isNormalized) is_normalized;
  // UTS #46 processing of host names, for the URL parser.
  decltype(&::uidna_openUTS46) idna_open;
  decltype(&::uidna_nameToASCII_UTF8) idna_name_to_ascii;
};

// Opens the library once for the process. ICU is part of the installation the program was
// built for; without it no text can be checked, so the process stops with a message that
// names the library.
const IcuApi& icu() noexcept;

}  // namespace nimbrel::unicode::detail
