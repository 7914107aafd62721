#include "app/remote/remote_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/vaults/tests/remote_fixture.h"
#include "app/vaults/vault_files.h"
#include "libs/contracts/content_hash.h"
#include "testing/fakeserver/vault_routes.h"

namespace nimbrel::app::testing {
namespace {

using fakeserver::Fault;

std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}
std::vector<std::uint8_t> content_of(std::string_view text) { return {text.begin(), text.end()}; }

struct RemoteWrite : RemoteFixture {
  Result<contracts::Entry, ShellError> write(std::string path, std::vector<std::uint8_t> content,
                                             std::optional<std::uint64_t> parent = std::nullopt) {
    return wait(write_vault_file(state, target(), std::move(path), std::move(content), parent));
  }
  std::size_t count(std::string_view prefix) {
    const auto lines = asked();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  static std::string shown(const ShellError& e) { return std::string(to_text(e.code)) + ": " + e.message(); }
};

TEST_F(RemoteWrite, UploadsOnlyWhatTheServerLacks) {
  start();
  const auto content = random_bytes(3u << 20);
  auto first = write("Notes/My page é.md", content);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->path, "Notes/My page é.md");
  EXPECT_EQ(first->hash, contracts::hash_bytes(content));
  EXPECT_EQ(bytes_of("Notes/My page é.md"), std::string(content.begin(), content.end()));
  EXPECT_EQ(count("POST chunks/missing"), 1u);
  EXPECT_GT(count("PUT chunks/"), 1u);
  // The change is stamped with this device on the server.
  server.clear_log();
  auto again = write("Notes/copy.md", content, 0);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(asked(), (std::vector<std::string>{"POST chunks/missing", "PUT files/Notes/copy.md"}));
}

TEST_F(RemoteWrite, EmptyContentIsOneCommit) {
  start();
  auto entry = write("empty.md", {});
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(entry->size, 0u);
  EXPECT_EQ(entry->hash, contracts::hash_bytes(std::string_view()));
  EXPECT_EQ(asked(), std::vector<std::string>{"PUT files/empty.md"});
}

TEST_F(RemoteWrite, ParentRevisionIsTheServersCheck) {
  start();
  const auto put_entry = put("a.md", "one");
  auto stale = write("a.md", content_of("two"), put_entry.rev + 5);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, ErrorCode::conflict);
  EXPECT_TRUE(stale.error().details.contains("entry")) << stale.error().details.dump();
  auto create_only = write("a.md", content_of("two"), 0);
  ASSERT_FALSE(create_only);
  EXPECT_EQ(create_only.error().code, ErrorCode::conflict);
  EXPECT_EQ(bytes_of("a.md"), "one");
  auto current = write("a.md", content_of("two"), put_entry.rev);
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_GT(current->rev, put_entry.rev);
  EXPECT_EQ(bytes_of("a.md"), "two");
}

TEST_F(RemoteWrite, RefusalsBeforeAnyRequest) {
  start("view");
  auto view = write("a.md", content_of("x"));
  ASSERT_FALSE(view);
  EXPECT_EQ(shown(view.error()), "forbidden: this vault is read-only for you");
  auto trash = write(".trash/a.md", content_of("x"));
  ASSERT_FALSE(trash);
  EXPECT_EQ(shown(trash.error()), "not_found: no file .trash/a.md");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RemoteWrite, NoTokenFailsAtTheFirstRequest) {
  start("owner", false);
  auto entry = write("a.md", content_of("x"));
  ASSERT_FALSE(entry);
  EXPECT_EQ(shown(entry.error()), "unauthorized: no session on " + server.url());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RemoteWrite, BadAnswersAndFailures) {
  start();
  const std::string missing = fakeserver::vault_path_regex(vault_text, "chunks/missing");
  const std::string chunk = fakeserver::vault_path_regex(vault_text, "chunks/[0-9a-f]+");
  const std::string file = fakeserver::vault_path_regex(vault_text, "files/.*");
  constexpr std::size_t any = static_cast<std::size_t>(-1);
  struct Case {
    std::string name, method, route;
    Fault fault;
    std::string error;           // "ok" for success
    std::size_t uploads, commits;
  };
  const std::vector<Case> cases = {
      // Unreadable "missing" lists are no error: nothing uploaded, the server refuses the commit.
      {"missing null", "POST", missing, Fault::answer(200, R"({"missing":null})"), "", 0, 1},
      {"missing empty object", "POST", missing, Fault::answer(200, "{}"), "", 0, 1},
      {"missing bad hash", "POST", missing, Fault::answer(200, R"({"missing":["abc"]})"), "", 0, 1},
      {"missing HTML 502", "POST", missing, Fault::html_502(), "internal: the server answered 502", 0, 0},
      {"upload refused", "PUT", chunk, Fault::answer(500), "internal: the server answered 500", 1, 0},
      {"commit answer not an entry", "PUT", file, Fault::answer(200, R"({"merged":false})"),
       "internal: the server's entry did not parse", any, 1},
      {"commit answer cut", "PUT", file, Fault::truncated_body(), "internal: the server's entry did not parse", any, 1},
      {"commit entry with a hostile path", "PUT", file,
       Fault::replace_text("\"path\":\"c.md\"", "\"path\":\"../c.md\""), "internal: the server's entry did not parse",
       any, 1},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    server.inject({c.method, c.route, c.fault});
    server.clear_log();
    auto entry = write("c.md", random_bytes(600000, ++seed));
    ASSERT_FALSE(entry) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(shown(entry.error()), c.error) << c.name;
    }
    if (c.uploads != any) {
      EXPECT_EQ(count("PUT chunks/"), c.uploads) << c.name;
    }
    EXPECT_EQ(count("PUT files/"), c.commits) << c.name;
  }
}

TEST_F(RemoteWrite, DeleteAndRenameOnTheServer) {
  start();
  const auto a = put("Notes/a.md", "alpha");
  auto renamed = wait(remote_rename(state, server.url(), vault, "Notes/a.md", "Notes/b.md", a.rev));
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->path, "Notes/b.md");
  EXPECT_EQ(bytes_of("Notes/b.md"), "alpha");
  auto stale = wait(remote_delete_file(state, server.url(), vault, "Notes/b.md", a.rev + 10));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, ErrorCode::conflict);
  auto removed = wait(remote_delete_file(state, server.url(), vault, "Notes/b.md", std::nullopt));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(bytes_of("Notes/b.md"), std::nullopt);
  auto gone = wait(remote_rename(state, server.url(), vault, "Notes/b.md", "Notes/c.md", std::nullopt));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ErrorCode::not_found);
}

}  // namespace
}  // namespace nimbrel::app::testing
