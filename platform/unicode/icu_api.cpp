#include "platform/unicode/icu_api.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/shared_library.h"

namespace nimbrel::unicode::detail {
namespace {

#define NIMBREL_ICU_TEXT(x) #x
#define NIMBREL_ICU_NAME(x) NIMBREL_ICU_TEXT(x)  // the versioned name the macro stands for

constexpr const char* library_name = "libicuuc.so." U_ICU_VERSION_SHORT;

[[noreturn]] void give_up(const std::string& why) noexcept {
  std::fprintf(stderr, "nimbrel: the Unicode library (%s) %s\n", library_name, why.c_str());
  std::abort();
}

template <class F>
void bind(const SharedLibrary& library, const char* name, F& slot) noexcept {
  if (!library.bind(name, slot)) give_up(std::string("lacks ") + name);
}

IcuApi open_icu() noexcept {
  auto opened = SharedLibrary::open(library_name);
  if (!opened) give_up("could not be loaded: " + opened.error());
  const SharedLibrary& library = *opened;
  IcuApi t{};
  bind(library, NIMBREL_ICU_NAME(u_charType), t.char_type);
  bind(library, NIMBREL_ICU_NAME(u_hasBinaryProperty), t.has_binary_property);
  bind(library, NIMBREL_ICU_NAME(ucasemap_utf8ToLower), t.utf8_to_lower);
  bind(library, NIMBREL_ICU_NAME(unorm2_normalize), t.normalize);
  bind(library, NIMBREL_ICU_NAME(unorm2_isNormalized), t.is_normalized);
  bind(library, NIMBREL_ICU_NAME(uidna_openUTS46), t.idna_open);
  bind(library, NIMBREL_ICU_NAME(uidna_nameToASCII_UTF8), t.idna_name_to_ascii);
  decltype(&::ucasemap_open) open_case_map = nullptr;
  decltype(&::unorm2_getNFCInstance) nfc_instance = nullptr;
  bind(library, NIMBREL_ICU_NAME(ucasemap_open), open_case_map);
  bind(library, NIMBREL_ICU_NAME(unorm2_getNFCInstance), nfc_instance);
  // Both fail only without memory or without the data library that comes with ICU.
  // "" is the root locale: no Turkish or Lithuanian rules, whatever the process locale.
  UErrorCode status = U_ZERO_ERROR;
  t.root_case_map = open_case_map("", 0, &status);
  if (U_FAILURE(status)) give_up("could not set up lower-casing");
  t.nfc = nfc_instance(&status);
  if (U_FAILURE(status)) give_up("could not set up NFC");
  return t;
}

}  // namespace

const IcuApi& icu() noexcept {
  // Kept for the life of the process; ICU is never unloaded.
  static const IcuApi table = open_icu();
  return table;
}

}  // namespace nimbrel::unicode::detail
