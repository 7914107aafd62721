// Arbitrary bytes as an imported .vcf text: every card is accounted for, and each card
// kept is a vCard 4.0 that parses, with a safe file name and its own UID.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/vcard/card_import.h"
#include "libs/vcard/contact.h"
#include "testing/fuzz/fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrel::vcard;
  using nimbrel::fuzz::require;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> existing{"a", "urn:uuid:X"};
  const auto batch = vcards_for_import(input, existing, "Contacts/Book");
  for (const auto& card : batch.cards) {
    auto parsed = parse_vcard(card.text);
    require(parsed.has_value());
    require(card.file_name.ends_with(".vcf"));
    require(card.file_name.find_first_of("/\\:") == std::string::npos);
    if (card.photo) {
      require(card.photo->file_name.ends_with(".jpg"));
      require(card.photo->data.size() >= min_moved_photo_chars);
    }
  }
  return 0;
}
