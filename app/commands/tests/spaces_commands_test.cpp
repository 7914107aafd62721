/*
 * Drives the pins, spaces and search commands through the vault fixture and compares their JSON
 * answers and the file they leave behind. The first test starts with no vaults, stores pins and
 * reads them back. The second starts four vault records, checks which one holds the settings, then
 * puts a changed list of spaces. Its later checks build on that put: the stored "All" decides
 * which vaults the search at the end may look in.
 */
#include <gtest/gtest.h>

#include "app/commands/command_row.h"
#include "app/commands/spaces_commands.h"
#include "app/spaces/spaces.h"
#include "app/spaces/tests/safe_load.h"
#include "app/commands/tests/vault_fixture.h"

namespace nimbrel::app::testing {
namespace {

// An entry that is not an object appears as its JSON text, so the string "plain" keeps its quotes;
// an object without a name gives "?".
std::vector<std::string> names(const nlohmann::json& spaces) {
  std::vector<std::string> out;
  for (const auto& space : spaces) out.push_back(space.is_object() ? space.value("name", "?") : space.dump());
  return out;
}

class Spaces : public VaultFixture {};

TEST_F(Spaces, PinsRoundTripThroughTheCommands) {
  start({});
  // Storing tidies the outer shape only: the unknown key "x" is dropped and a `favorites` that is
  // no list becomes an empty one, but the elements of `pinned` stay as they are, whatever their
  // type.
  const nlohmann::json pins = {{"pinned", {"a.md", 3, {{"k", nullptr}}}}, {"favorites", "not a list"}, {"x", 1}};
  EXPECT_EQ(ok("pins_put", {{"pins", pins}}).dump(), R"({"favorites":[],"pinned":["a.md",3,{"k":null}]})");
  EXPECT_EQ(ok("pins_get", nlohmann::json::object()).dump(), R"({"favorites":[],"pinned":["a.md",3,{"k":null}]})");
  EXPECT_EQ(ok("spaces_list", nlohmann::json::object()).dump(),
            R"([{"builtIn":true,"model":"auto","name":"Personal","vaults":[]},)"
            R"({"builtIn":true,"model":"auto","name":"All","vaults":[]}])");
}

TEST_F(Spaces, TheFirstOpenOwnedCopyKeepsThemInItsSettingsFolder) {
  // The first two records must be passed over as the settings vault: one is only a membership, the
  // other is owned but has no local path. The last has no name in its membership and is listed as
  // "vault".
  auto member = copy_record("01HZX3Q7N7B0V5Y8K4W2C6M9AE", membership("edit", "member", "Shared"));
  auto no_copy = copy_record("01HZX3Q7N7B0V5Y8K4W2C6M9AF", membership("owner", "owner", "Remote"));
  no_copy.local_path.reset();
  auto unnamed = copy_record(vault_b, {{"role", "owner"}, {"via", "owner"}, {"home", {{"serverId", server_id}}}});
  start({member, no_copy, copy_record(vault_a), unnamed});
  ASSERT_EQ(spaces::settings_vault(*state), ulid(vault_a));

  const auto listed = ok("spaces_list", nlohmann::json::object());
  EXPECT_EQ(names(listed), (std::vector<std::string>{"Shared", "Remote", "Notes", "vault", "Personal", "All"}));
  EXPECT_EQ(commands::described_by<std::vector<commands::Space>>(listed), std::nullopt);
  EXPECT_EQ(listed[4]["vaults"].size(), 3u);  // the member vault is not personal
  EXPECT_EQ(listed[5]["vaults"].size(), 4u);

  nlohmann::json put = listed;
  put.push_back({{"name", "All"}, {"vaults", {vault_b}}, {"builtIn", false}, {"b", 1}, {"a", 2}});
  put.push_back("plain");
  const auto after = ok("spaces_put", {{"spaces", put}});
  EXPECT_EQ(names(after), (std::vector<std::string>{"Shared", "Remote", "Notes", "vault", "Personal", "All", "All",
                                                    "\"plain\""}));
  EXPECT_FALSE(after[6].contains("builtIn"));
  // A stored space keeps the keys it was stored with; a stored value that is no space comes
  // back as stored, outside what the list's record describes.
  EXPECT_EQ(commands::described_by<std::vector<commands::Space>>(nlohmann::json(std::vector<nlohmann::json>(after.begin(), after.end() - 1))),
            std::nullopt);
  const auto file = stdfs::path(*copy_record(vault_a).local_path) / ".nimbrel" / "spaces.yaml";
  const std::string text = read_file(file);
  EXPECT_LT(text.find("a:"), text.find("b:"));
  if (auto loaded = safe_load(file)) {
    // Only the two added entries are in the file. The six listed ones that were sent back with
    // them are not stored, and neither is the `builtIn` flag.
    EXPECT_EQ(*loaded, nlohmann::json::parse(R"([{"a":2,"b":1,"name":"All","vaults":["01HZX3Q7N7B0V5Y8K4W2C6M9AD"]},"plain"])"));
  }
  // The stored "All" hides the built-in one, and search follows it.
  EXPECT_EQ(wait(spaces::space_vaults(state, "All")).value(), std::vector<codec::Ulid>{ulid(vault_b)});
  // Both vaults contain the word, so a single hit from the second one shows that the space limited
  // the search.
  write(vault_a, "a.md", "walrus");
  write(vault_b, "b.md", "walrus");
  const auto hits = ok("search", {{"q", "walrus"}, {"space", "All"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["vault"], vault_b);
  EXPECT_EQ(error("search", {{"q", "walrus"}, {"space", "None"}}), "not_found: no space None");
  EXPECT_FALSE(stdfs::exists(dir / "spaces.yaml"));
}

}  // namespace
}  // namespace nimbrel::app::testing
