// Arbitrary bytes as a card to bring to vCard 4.0: the upgrade fails exactly where
// parse_vcard does, and what it writes is a card that parses and upgrades to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libs/vcard/card_import.h"
#include "libs/vcard/contact.h"
#include "testing/fuzz/fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrel::vcard;
  using nimbrel::fuzz::require;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto upgraded = upgrade_vcard(input, "Contacts/Book/photo.jpg");
  require(upgraded.has_value() == parse_vcard(input).has_value());
  if (!upgraded) return 0;
  auto again = upgrade_vcard(upgraded->text, "other.jpg");
  require(again.has_value());
  require(again->text == upgraded->text);
  require(!again->photo);
  return 0;
}
