/*
 * Runs the spaces code against real files, first with no vaults, so that the data folder is used,
 * then with four registered vaults of which two can hold the settings. The tests write through one
 * function and read through another, or write the YAML by hand, to check both directions.
 */
#include <gtest/gtest.h>

#include "app/spaces/spaces.h"
#include "app/vaults/tests/copy_fixture.h"
#include "app/spaces/tests/safe_load.h"

namespace nimbrel::app::testing {
namespace {

// An object without a name shows as "?" and a value that is no object as its JSON text, so odd
// entries still appear in a failed comparison.
std::vector<std::string> names(const std::vector<nlohmann::json>& spaces) {
  std::vector<std::string> out;
  for (const auto& space : spaces) out.push_back(space.is_object() ? space.value("name", "?") : space.dump());
  return out;
}

class Spaces : public CopyFixture {};

TEST_F(Spaces, WithoutAnOwnedCopyTheFilesLiveInTheDataFolder) {
  start({});
  EXPECT_EQ(nlohmann::json(wait(spaces::list_spaces(state)).value()).dump(),
            R"([{"builtIn":true,"model":"auto","name":"Personal","vaults":[]},)"
            R"({"builtIn":true,"model":"auto","name":"All","vaults":[]}])");
  // One input covers three rules: a non-array becomes an empty list, the unknown key "x" is
  // dropped, and mixed entries, a nested null included, survive the YAML round trip.
  const nlohmann::json pins = {{"pinned", {"a.md", 3, {{"k", nullptr}}}}, {"favorites", "not a list"}, {"x", 1}};
  EXPECT_EQ(wait(spaces::store_pins(state, pins)).value().dump(), R"({"favorites":[],"pinned":["a.md",3,{"k":null}]})");
  EXPECT_EQ(wait(spaces::read_pins(state)).value().dump(), R"({"favorites":[],"pinned":["a.md",3,{"k":null}]})");
  if (auto loaded = safe_load(dir / "pins.yaml")) {
    EXPECT_EQ(*loaded, wait(spaces::read_pins(state)).value());
  }
  // Broken YAML reads as null rather than as an error, so the list falls back to the built-in
  // spaces.
  write_file(dir / "spaces.yaml", "[unclosed");
  EXPECT_EQ(wait(spaces::read_settings_yaml(state, "spaces")).value(), nullptr);
  EXPECT_EQ(names(wait(spaces::list_spaces(state)).value()), (std::vector<std::string>{"Personal", "All"}));
  write_file(dir / "spaces.yaml", "- name: Mine\n  vaults: [01HZX3Q7N7B0V5Y8K4W2C6M9AB, nope]\n");
  EXPECT_EQ(wait(spaces::space_vaults(state, "Mine")).value(), std::vector<codec::Ulid>{ulid(vault_a)});
  EXPECT_EQ(wait(spaces::space_vaults(state, "Nope")).error().message(), "no space Nope");
}

// The first two vaults each miss one condition: one is open but not owned, the other owned but
// without a local path. The choice must pass over both and take vault_a before vault_b.
TEST_F(Spaces, TheFirstOpenOwnedCopyKeepsThemAndScopesFollowThem) {
  auto member = copy_record("01HZX3Q7N7B0V5Y8K4W2C6M9AE", membership("edit", "member", "Shared"));
  auto no_copy = copy_record("01HZX3Q7N7B0V5Y8K4W2C6M9AF", membership("owner", "owner", "Remote"));
  no_copy.local_path.reset();
  start({member, no_copy, copy_record(vault_a), copy_record(vault_b)});
  ASSERT_EQ(spaces::settings_vault(*state), ulid(vault_a));

  const nlohmann::json stored = {{{"name", "Pair"}, {"vaults", {vault_b, "01HZX3Q7N7B0V5Y8K4W2C6M9AE"}}}};
  ASSERT_TRUE(wait(spaces::write_settings_yaml(state, "spaces", stored)));
  EXPECT_TRUE(stdfs::exists(stdfs::path(*copy_record(vault_a).local_path) / ".nimbrel" / "spaces.yaml"));
  EXPECT_FALSE(stdfs::exists(dir / "spaces.yaml"));
  EXPECT_EQ(wait(spaces::read_settings_yaml(state, "spaces")).value(), stored);

  // Given ids keep their order (texts that are no id dropped); a space narrows them.
  const std::vector<std::string> given = {vault_a.data(), "nope", vault_b.data(), "01HZX3Q7N7B0V5Y8K4W2C6M9AE"};
  EXPECT_EQ(wait(spaces::scope_vaults(state, given, std::nullopt)).value(),
            (std::vector<codec::Ulid>{ulid(vault_a), ulid(vault_b), ulid("01HZX3Q7N7B0V5Y8K4W2C6M9AE")}));
  EXPECT_EQ(wait(spaces::scope_vaults(state, given, "Pair")).value(),
            (std::vector<codec::Ulid>{ulid(vault_b), ulid("01HZX3Q7N7B0V5Y8K4W2C6M9AE")}));
  // The three are the owned vaults; the one without a local copy counts too, since "Personal"
  // looks at access alone.
  EXPECT_EQ(wait(spaces::scope_vaults(state, std::nullopt, "Personal")).value().size(), 3u);
  EXPECT_EQ(wait(spaces::scope_vaults(state, std::nullopt, "None")).error().message(), "no space None");
}

}  // namespace
}  // namespace nimbrel::app::testing
