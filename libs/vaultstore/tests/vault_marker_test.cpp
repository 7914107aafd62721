/*
 * Checks how a vault's YAML marker is read and which markers are refused. One fixed value,
 * `marker`, is the reference: it is emitted as YAML, altered in single places or written by hand
 * in other layouts, and the parsed result is compared with it. Rules about the text go through
 * parse_vault_yaml, which needs no disk; the tests with a TempVault go through read_vault_yaml and
 * look at missing files, symlinks and the kind of error that comes back.
 */
#include "libs/vaultstore/vault_marker.h"

#include <gtest/gtest.h>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/tests/temp_vault.h"
#include "platform/yaml/emitter.h"

namespace nimbrel::vaultstore {
namespace {

using testing::TempVault;
using testing::write_file;
namespace fs = std::filesystem;

const codec::Ulid vault_id = *codec::Ulid::parse("01EOC6MJYRDVQ6OUVIW40D1NAV");
const codec::Ulid server_id = *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ");

// The name holds ": " and " #", which would start a mapping value or a comment in a plain YAML
// scalar. It survives only if the emitter quotes it and the reader undoes the quoting.
const VaultYaml marker{vault_id, "Work: notes #1", Home{server_id, "home server"},
                       *contracts::UserId::parse("ann@01BX5ZZKBKACTAV9WEVGEMMVRZ")};

// The marker as another program would write it, through the YAML emitter.
std::string emitted(const VaultYaml& m) {
  yaml::Mapping home{{"serverId", m.home.server_id.to_string()}, {"name", m.home.name}};
  yaml::Mapping top{{"id", m.id.to_string()},
                    {"name", m.name},
                    {"home", yaml::Value(std::move(home))},
                    {"owner", m.owner.to_string()}};
  return *yaml::emit(yaml::Value(std::move(top)));
}

// Gives printable text for either outcome, so a failed assertion can show the reader's message
// without first asking which case it has.
std::string message_of(const Result<VaultYaml, StoreError>& read) {
  return read ? std::string("(read)") : io_text(read.error());
}

TEST(VaultMarker, ReadsBackWhatTheEmitterWrote) {
  TempVault vault;
  const std::string text = emitted(marker);
  write_file(vault.at(".nimbrel/vault.yaml"), text);
  auto read = read_vault_yaml(vault.root);
  ASSERT_TRUE(read) << message_of(read) << "\n" << text;
  EXPECT_EQ(*read, marker);
}

TEST(VaultMarker, AcceptsAnyKeyOrderUnknownKeysLowerCaseIdsAndTheSequenceForm) {
  // The first text reverses the keys, adds the unknown keys `extra` and `port`, and writes the ids
  // in lower case, which decode to the same ULIDs. The second gives the fields by position: id,
  // name, home as a nested pair, owner.
  const std::string_view texts[] = {
      "owner: ann@01BX5ZZKBKACTAV9WEVGEMMVRZ\n"
      "extra:\n  nested: {a: [1, 2]}\n"
      "home:\n  name: home server\n  port: 8443\n  serverId: 01bx5zzkbkactav9wevgemmvrz\n"
      "name: 'Work: notes #1'\n"
      "id: 01arz3ndektsv4rrffq69g5fav\n",
      "- 01EOC6MJYRDVQ6OUVIW40D1NAV\n"
      "- 'Work: notes #1'\n"
      "- [01BX5ZZKBKACTAV9WEVGEMMVRZ, home server]\n"
      "- ann@01BX5ZZKBKACTAV9WEVGEMMVRZ\n",
  };
  for (auto text : texts) {
    auto parsed = parse_vault_yaml(text);
    ASSERT_TRUE(parsed) << parsed.error() << "\n" << text;
    EXPECT_EQ(*parsed, marker);
  }
}

TEST(VaultMarker, RefusesMarkersThatBreakTheRules) {
  const std::string good = emitted(marker);
  // Replaces the first match only. `from` must occur in the good text: otherwise find gives npos
  // and replace throws std::out_of_range. The server id occurs twice, so the cases add the text
  // around it to pick one place.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each case breaks one rule of an otherwise good marker or gives a text of the wrong shape. A
  // ULID has 26 characters from an alphabet without U, hence the id cut to 25 and the one ending
  // in U. The last message is empty and so is found in any text: that case asks only for a
  // refusal, not for the YAML library's wording.
  const struct {
    std::string text;
    std::string_view message;  // found in the reader's message
  } cases[] = {
      {replaced("owner: ann@01BX5ZZKBKACTAV9WEVGEMMVRZ\n", ""), "missing field `owner`"},
      {replaced("  serverId: 01BX5ZZKBKACTAV9WEVGEMMVRZ\n", ""), "missing field `serverId`"},
      {replaced("01EOC6MJYRDVQ6OUVIW40D1NAV", "01EOC6MJYRDVQ6OUVIW40D1NA"), "invalid length"},
      {replaced("01EOC6MJYRDVQ6OUVIW40D1NAV", "01RRL9NMGBVZB6CGSRZ99N2ELO"), "invalid character"},
      {replaced("ann@01BX5ZZKBKACTAV9WEVGEMMVRZ", "ann-at-server"),
       "not a user id (username@serverid): ann-at-server"},
      {replaced("ann@", "a n@"), "invalid username: a n"},
      {good + "---\n" + good, "more than one document"},
      {"", "EOF while parsing a value"},
      {good + "id: 01EOC6MJYRDVQ6OUVIW40D1NAV\n", "duplicate entry with key \"id\""},
      {replaced("name: 'Work: notes #1'", "name: [a]"), "invalid type: sequence, expected a string"},
      {"just text\n", "invalid type: string \"just text\", expected struct VaultYaml"},
      {"- a\n- b\n", "invalid length 2, expected struct VaultYaml with 4 elements"},
      {"id: [unclosed\n", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_vault_yaml(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_NE(parsed.error().find(c.message), std::string::npos)
        << parsed.error() << "\n--- text:\n" << c.text;
  }
}

TEST(VaultMarker, AnUnreadableMarkerIsAnIoErrorWithTheReadersMessage) {
  TempVault vault;
  // Has an id and nothing else, so the first field found missing is `name`. The error must be Io
  // and not NotFound, since the file is there, and its text gains the file's name in front.
  write_file(vault.at(".nimbrel/vault.yaml"), "id: 01EOC6MJYRDVQ6OUVIW40D1NAV\n");
  auto read = read_vault_yaml(vault.root);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().is<StoreError::Io>(), true);
  EXPECT_TRUE(io_text(read.error()).starts_with("vault.yaml: missing field `name`"))
      << io_text(read.error());
}

TEST(VaultMarker, NoMarkerIsNotFound) {
  TempVault vault;
  // Three levels can be missing, and each gives the same NotFound: the .nimbrel folder, the file
  // inside it, and the vault's own folder.
  auto no_settings = read_vault_yaml(vault.root);
  ASSERT_FALSE(no_settings);
  EXPECT_EQ(no_settings.error().is<StoreError::NotFound>(), true);
  fs::create_directories(vault.at(".nimbrel"));
  auto no_file = read_vault_yaml(vault.root);
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().is<StoreError::NotFound>(), true);
  auto no_folder = read_vault_yaml(vault.base / "nowhere");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().is<StoreError::NotFound>(), true);
}

TEST(VaultMarker, AMarkerReachedThroughALinkIsRefused) {
  TempVault vault;
  // The marker behind the link is a good one, so the link is the only possible reason for refusing
  // it.
  write_file(vault.outside / "vault.yaml", emitted(marker));
  fs::create_symlink(vault.outside, vault.at(".nimbrel"));
  auto through_folder = read_vault_yaml(vault.root);
  ASSERT_FALSE(through_folder);
  EXPECT_EQ(through_folder.error().is<StoreError::Io>(), true);
  EXPECT_TRUE(is_symlink_refusal(through_folder.error()));

  // The first vault had the link in the middle of the path. This one has a real .nimbrel folder
  // and the link as the last segment, which must be refused as well.
  TempVault other;
  fs::create_directories(other.at(".nimbrel"));
  fs::create_symlink(vault.outside / "vault.yaml", other.at(".nimbrel/vault.yaml"));
  auto as_file = read_vault_yaml(other.root);
  ASSERT_FALSE(as_file);
  EXPECT_TRUE(is_symlink_refusal(as_file.error()));
}

}  // namespace
}  // namespace nimbrel::vaultstore
