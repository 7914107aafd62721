/*
 * Runs the search command against two open vaults and checks that hits follow each write, rename
 * and delete with no wait in between. The tests change pages through commands or the fixture,
 * search again, and compare the hits in a short "vault:path" form.
 */
#include <gtest/gtest.h>

#include "app/commands/search_commands.h"
#include "app/commands/tests/vault_fixture.h"

namespace nimbrel::app::testing {
namespace {

class SearchCommand : public VaultFixture {
 protected:
  void SetUp() override { start({copy_record(vault_a), copy_record(vault_b)}); }
  // Drops the first 24 characters of the vault id, so a hit reads like "AD:farm.md". An id shorter
  // than that would make `substr` throw.
  std::vector<std::string> found(nlohmann::json args) {
    std::vector<std::string> out;
    for (const auto& hit : ok("search", args)) out.push_back(hit["vault"].get<std::string>().substr(24) + ":" + hit["path"].get<std::string>());
    return out;
  }
};

TEST_F(SearchCommand, FindsWhatWasJustWrittenInEveryOpenVault) {
  write(vault_a, "milk.md", "# Shopping\n\nBuy milk today");
  write(vault_b, "farm.md", "cows give milk");
  const auto all = found({{"q", "milk"}});
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(found({{"q", "milk"}, {"vaults", {vault_b}}}), (std::vector<std::string>{"AD:farm.md"}));
  // An empty list means no vault, while leaving `vaults` out means all open ones. An unknown id or
  // a limit of 0 also gives no hits rather than an error.
  EXPECT_TRUE(found({{"q", "milk"}, {"vaults", nlohmann::json::array()}}).empty());
  EXPECT_TRUE(found({{"q", "milk"}, {"vaults", {"not-an-id"}}}).empty());
  EXPECT_TRUE(found({{"q", "milk"}, {"limit", 0}}).empty());
  EXPECT_EQ(found({{"q", "milk"}, {"limit", 1}}).size(), 1u);

  const auto hit = ok("search", {{"q", "shopping"}})[0];
  EXPECT_EQ(hit["heading"], "Shopping");
  // A page without frontmatter carries an empty object, not null.
  EXPECT_EQ(hit["frontmatter"], nlohmann::json::object());
  EXPECT_TRUE(hit["score"].is_number());
}

// One page has frontmatter and one has none, so both shapes of a hit are checked.
TEST_F(SearchCommand, HitsAreHeldToTheirDescription) {
  write(vault_a, "plain.md", "heron by the lake");
  write(vault_b, "typed.md", "---\ntype: note\narea: birds\ntags: [water]\nupdated: 2026-01-02\n---\n# Herons\n\nA heron waits");
  const auto hits = ok("search", {{"q", "heron"}});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_FALSE(commands::described_by<std::vector<app::SearchHit>>(hits))
      << *commands::described_by<std::vector<app::SearchHit>>(hits);
}

TEST_F(SearchCommand, DeletedAndRenamedPagesFollow) {
  write(vault_a, "a.md", "zebra stripes");
  EXPECT_EQ(found({{"q", "zebra"}}), (std::vector<std::string>{"AB:a.md"}));
  ok("fs_rename", {{"vault", vault_a}, {"from", "a.md"}, {"to", "b.md"}});
  // The full list is compared, so a leftover hit under the old path would fail.
  EXPECT_EQ(found({{"q", "zebra"}}), (std::vector<std::string>{"AB:b.md"}));
  ok("fs_delete", {{"vault", vault_a}, {"path", "b.md"}});
  EXPECT_TRUE(found({{"q", "zebra"}}).empty());
}

}  // namespace
}  // namespace nimbrel::app::testing
