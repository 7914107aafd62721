/*
 * Tests the table that maps a vault to its access entry, and the path rule that reads from it.
 * Entries are put under one of two fixed ids and then queried through vault_access and
 * path_allowed. In every doubtful state, such as no entry, no prefixes or a poisoned table, the
 * expected answer is a refusal.
 */
#include "app/state/vault_access.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace nimbrel::app {
namespace {

const auto the_vault = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
const auto other = *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ");

VaultAccess with_prefixes(std::vector<std::string> prefixes) {
  VaultAccess access;
  access.readable_prefixes = std::move(prefixes);
  return access;
}

TEST(VaultAccess, PathRule) {
  struct Case {
    std::vector<std::string> prefixes;
    std::vector<std::string> allowed;
    std::vector<std::string> refused;
  };
  // An empty prefix opens the whole vault, whereas an empty list opens nothing, not even the root.
  // With "Work/Notes", the parent "Work" is allowed because it leads there, but its sibling
  // "Work/Other.md" is not. Only a component that is exactly ".trash" is barred, so ".Trash" and
  // ".trashcan" pass, and naming the folder as a prefix does not open it.
  const Case cases[] = {
      {{""},
       {"notes/a.md", "", ".trashcan/x.md", ".Trash/x.md", "a/.trash2/b.md", "trash/x"},
       {".trash", ".trash/x.md", "a/.trash/b.md", "/.trash", "a/.trash", "a//.trash/b"}},
      {{"Work"}, {"Work", "Work/a.md", "", "Work/deep/er/b.md"}, {"Workshop/a.md", "Home/a.md", "work/a.md", "Wor"}},
      {{"Work/Notes"}, {"Work", "Work/Notes", "Work/Notes/a.md", ""}, {"Work/Other.md", "Work/Notes2", "Wo"}},
      {{"Work/.trash"}, {"Work"}, {"Work/.trash", "Work/.trash/a.md"}},
      {{"A", "B/C"}, {"A/x", "B", "B/C/y"}, {"B/D", "C"}},
      {{}, {}, {"", "a.md"}},
  };
  for (const Case& c : cases) {
    VaultAccessTable table;
    ASSERT_TRUE(table.put(the_vault, with_prefixes(c.prefixes)));
    for (const auto& path : c.allowed) EXPECT_TRUE(path_allowed(table, the_vault, path)) << "allowed: " << path;
    for (const auto& path : c.refused) EXPECT_FALSE(path_allowed(table, the_vault, path)) << "refused: " << path;
  }
}

TEST(VaultAccess, AVaultWithoutAnEntryShowsNothing) {
  VaultAccessTable table;
  // The other vault is fully open, which shows that its entry does not count for this one.
  table.put(other, with_prefixes({""}));
  for (const char* path : {"", "a.md", "notes/b.md"}) EXPECT_FALSE(path_allowed(table, the_vault, path)) << path;
  EXPECT_EQ(vault_access(table, the_vault), std::nullopt);
}

TEST(VaultAccess, RegisteringAgainReplacesAndLookupsCopy) {
  VaultAccessTable table;
  VaultAccess first = with_prefixes({""});
  first.role = VaultRole::edit;
  VaultAccess second = with_prefixes({"Work"});
  second.role = VaultRole::view;
  second.via = VaultVia::peer;
  second.home_server_id = other;
  table.put(the_vault, first);
  table.put(the_vault, second);
  EXPECT_EQ(vault_access(table, the_vault), second);
  // The first entry's empty prefix would have allowed this path, so the second put replaced the
  // prefixes and did not add to them.
  EXPECT_FALSE(path_allowed(table, the_vault, "Home/a.md"));

  EXPECT_TRUE(table.remove(the_vault));
  EXPECT_EQ(vault_access(table, the_vault), std::nullopt);
}

TEST(VaultAccess, APoisonedTableAnswersNone) {
  VaultAccessTable table;
  table.put(the_vault, with_prefixes({""}));
  // A callback that throws makes write return false and leaves the table poisoned. From then on
  // the entry stored earlier is no longer reported, and new ones are refused.
  EXPECT_FALSE(table.write([](VaultAccessTable::Map&) { throw std::runtime_error("writer failed"); }));
  EXPECT_TRUE(table.poisoned());
  EXPECT_EQ(vault_access(table, the_vault), std::nullopt);
  EXPECT_FALSE(path_allowed(table, the_vault, "a.md"));
  EXPECT_FALSE(table.put(other, with_prefixes({""})));
  EXPECT_EQ(vault_access(table, other), std::nullopt);
}

TEST(VaultAccess, SummaryTexts) {
  EXPECT_EQ(vault_role_from_text("view"), VaultRole::view);
  EXPECT_EQ(vault_role_from_text("edit"), VaultRole::edit);
  EXPECT_EQ(vault_role_from_text("owner"), VaultRole::owner);
  // Matching is exact, including case. "owner" is both a role and a via, but "edit" is only a
  // role.
  EXPECT_EQ(vault_role_from_text("Owner"), std::nullopt);
  EXPECT_EQ(vault_via_from_text("owner"), VaultVia::owner);
  EXPECT_EQ(vault_via_from_text("member"), VaultVia::member);
  EXPECT_EQ(vault_via_from_text("peer"), VaultVia::peer);
  EXPECT_EQ(vault_via_from_text("edit"), std::nullopt);
}

TEST(VaultAccess, ReadersAndWritersAtOnce) {
  VaultAccessTable table;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      // Whichever version a reader catches, it must hold exactly one prefix; any other size would
      // mean a half-written entry was seen.
      table.put(the_vault, with_prefixes({i % 2 ? "A" : "B"}));
      // Removes the entry in rounds 0, 7, 14 and so on, so a reader finding none is also a valid
      // outcome.
      if (i % 7 == 0) table.remove(the_vault);
    }
    stop = true;
  });
  while (!stop) {
    if (const auto entry = vault_access(table, the_vault)) {
      ASSERT_EQ(entry->readable_prefixes.size(), 1u);
    }
    // The answer depends on timing and is ignored; the call only adds a second kind of reader.
    path_allowed(table, the_vault, "A/x.md");
  }
  writer.join();
}

}  // namespace
}  // namespace nimbrel::app
