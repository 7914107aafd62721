// Arbitrary bytes as one card: parse_vcard and every reader and edit must return, and an
// edited card must read back with as many addresses and phones as it was given and its name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libs/vcard/contact.h"
#include "testing/fuzz/fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrel::vcard;
  using nimbrel::fuzz::require;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto card = parse_vcard(input);
  if (!card) return 0;
  const auto& properties = card->properties;
  ContactFields fields;
  fields.fn = contact_name(properties);
  fields.emails = vcard_emails(properties);
  fields.emails.push_back("z@example.org");  // forces the addresses to be written afresh
  fields.phones = vcard_phones(properties);
  fields.org = vcard_org(properties);
  fields.photo_uri = vcard_photo_uri(properties);
  fields.categories = vcard_categories(properties);
  (void)contact_matches(properties, input.substr(0, 8));
  (void)check_photo_uri(fields);

  auto edited = edit_vcard(fields, input);
  require(edited.has_value());
  auto back = parse_vcard(*edited);
  require(back.has_value());
  require(vcard_emails(back->properties).size() == fields.emails.size());
  require(vcard_phones(back->properties).size() == fields.phones.size());
  if (!fields.fn.empty()) {  // the readers give no blank name
    require(contact_name(back->properties) == fields.fn);
  }
  return 0;
}
