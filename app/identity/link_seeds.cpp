/*
 * Turns the handed-over seeds into JSON text and back, telling a bare main seed from JSON by its
 * length before any parsing.
 */
#include "app/identity/link_seeds.h"

#include "app/records/ids.h"

namespace nimbrel::app::identity {

Result<std::string, ShellError> write_link_seeds(const LinkSeeds& seeds) {
  auto text = json::to_text(seeds, json::TextOptions{.layout = json::Layout::compact});
  if (!text) return fail(ShellError::from_json_error(text.error()));
  return std::move(*text);
}

Result<LinkIdentity, ShellError> read_link_identity(crypto::ByteView plaintext) {
  if (plaintext.size() == BareMainSeed::size()) {
    auto seed = BareMainSeed::from(plaintext);
    if (seed) return LinkIdentity(std::move(*seed));
  }
  const ShellError unreadable = ShellError::bad_request("the device link carried something unreadable");
  auto seeds = json::from_text<LinkSeeds>(
      std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  if (!seeds) return fail(unreadable);
  // store_link_seeds builds keychain entry names from these ids, so a single bad one refuses the
  // whole hand-over before anything is stored.
  for (const LinkProfile& profile : seeds->profiles) {
    if (!ulid_from_text(profile.id)) return fail(unreadable);
  }
  return LinkIdentity(std::move(*seeds));
}

}  // namespace nimbrel::app::identity
