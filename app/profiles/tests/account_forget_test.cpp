// Forgetting an account on one server: what goes, what stays, and that the device forgets it
// whether or not the server answers the log-out.
#include "app/profiles/account_forget.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/records/ids.h"
#include "app/servers/tests/servers_fixture.h"
#include "app/settings/data_paths.h"

namespace nimbrel::app::testing {
namespace {

namespace stdfs = std::filesystem;

// Holds one account to forget and one that must survive. The two ids serve as server ids as well
// as vault ids, which is enough to tell the accounts apart.
struct AccountForgetTest : ServersFixture {
  const codec::Ulid forgotten_vault = *ulid_from_text("01HZX3Q7N7B0V5Y8K4W2C6M9A1");
  const codec::Ulid kept_vault = *ulid_from_text("01HZX3Q7N7B0V5Y8K4W2C6M9A2");
  const std::string other = "https://other.example";

  AccountForgetTest() { start(); }

  // Two accounts, each with a vault whose copy keeps app-side data in the data folder.
  void hold_accounts(const std::string& url) {
    ASSERT_TRUE(change_prefs(*state, [&](Prefs& prefs) {
      // Assigning the whole list, rather than appending, gives each case the same two accounts
      // whatever the case before removed.
      prefs.servers = {ServerRecord{.url = url, .server_id = forgotten_vault, .name = "home"},
                       ServerRecord{.url = other, .server_id = kept_vault, .name = "other"}};
      // A fresh list state drops the forgotten marks of the case before, so the counts at the end
      // concern one case only.
      prefs.account_lists["main"] = AccountListState{};
    }));
    ASSERT_TRUE(keychain->set(token_entry(url), "token-a"));
    ASSERT_TRUE(keychain->set(token_entry(other), "token-b"));
    ASSERT_TRUE(change_registry(*state, [&](std::vector<VaultRecord>& records) {
      records = {VaultRecord{.id = forgotten_vault, .server = url}, VaultRecord{.id = kept_vault, .server = other}};
    }));
    for (const codec::Ulid& vault : {forgotten_vault, kept_vault}) {
      stdfs::create_directories(folder(vault));
      // With a file inside, the folder is not empty, so deleting the copies has to remove contents
      // too.
      std::ofstream(folder(vault) / "index.db") << "x";
    }
  }
  stdfs::path folder(const codec::Ulid& vault) const { return vault_data_dir(dir.path(), vault); }
};

TEST_F(AccountForgetTest, TheAccountGoesAndOnlyItsCopiesAsAsked) {
  // The two extent flags are tried one at a time and then together, the last time with a server
  // that cannot answer.
  const struct {
    const char* name;
    bool reachable;
    ForgetExtent extent;
  } cases[] = {
      {"a removed server keeps its copies' data", true, {.mark_forgotten = true}},
      {"a removed profile deletes it", true, {.delete_copies = true}},
      {"a server out of reach is forgotten all the same", false, {.delete_copies = true, .mark_forgotten = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing listens on port 1 of the loopback address.
    const std::string url = c.reachable ? server.url() : "http://127.0.0.1:1";
    hold_accounts(url);
    // The fake server is shared by the cases; without this, the second would also count the first
    // one's log-out request.
    server.clear_log();

    const auto forgotten = wait(forget_server_account(state, url, c.extent));
    ASSERT_TRUE(forgotten) << forgotten.error().message();

    // The unreachable case sends its log-out elsewhere, so the fake server sees none, yet
    // forgetting must still succeed.
    EXPECT_EQ(sent("/auth/logout").size(), c.reachable ? 1u : 0u);
    EXPECT_FALSE(entry(token_entry(url)));
    EXPECT_EQ(entry(token_entry(other)), "token-b");
    const Prefs prefs = state->prefs();
    ASSERT_EQ(prefs.servers.size(), 1u);
    EXPECT_EQ(prefs.servers[0].url, other);
    const auto records = vault_records(state->registry);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, kept_vault);
    // The registry record goes in every case, but the data folder goes only when deletion was
    // asked for: the first case leaves it on disk.
    EXPECT_EQ(stdfs::exists(folder(forgotten_vault)), !c.extent.delete_copies);
    EXPECT_TRUE(stdfs::exists(folder(kept_vault)));
    const auto& marks = prefs.account_lists.at("main").forgotten;
    // The mark is "server:" followed by the url, and it must appear exactly once when asked for,
    // not once per removed item.
    EXPECT_EQ(std::ranges::count(marks, "server:" + url), c.extent.mark_forgotten ? 1 : 0);
    EXPECT_EQ(std::ranges::count(marks, "server:" + other), 0);
  }
}

}  // namespace
}  // namespace nimbrel::app::testing
