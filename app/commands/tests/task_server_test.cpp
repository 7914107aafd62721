// The task list of vaults without an open copy, asked of their server (the fake server).
#include <gtest/gtest.h>

#include "app/commands/tests/vault_fixture.h"
#include "app/state/keychain.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/task_routes.h"

namespace nimbrel::app::testing {
namespace {

// Each test starts with four vaults: `good` and `bad` on the fake server without a copy here,
// vault_a with an open copy, and `other` on an address that does not answer. Task lists for the
// first two are canned answers set by the test.
class TaskServer : public VaultFixture {
 protected:
  // Outlives every test's state: a server stopped while a client still holds a kept-alive
  // connection waits that connection out.
  static inline std::unique_ptr<fakeserver::FakeServer> shared;
  static void SetUpTestSuite() { shared = std::make_unique<fakeserver::FakeServer>(); }
  static void TearDownTestSuite() { shared.reset(); }

  // Bound when a test's fixture is constructed. GoogleTest runs SetUpTestSuite before that, so
  // `shared` is already filled.
  fakeserver::FakeServer& server = *shared;
  std::string good;
  std::string bad;
  std::string other;  // on a server that cannot be reached

  void SetUp() override {
    // The server outlives the tests, so the queries noted for an earlier one are dropped. Canned
    // bodies stay, but they are keyed by vault id and the vaults are created anew below.
    fakeserver::set_task_answers(server, [](fakeserver::TaskAnswers& a) { a.queries.clear(); });
    std::string token;
    server.with_model([&](fakeserver::Model& m) {
      const std::string user = m.add_user("ada");
      token = m.issue_token(m.add_device(user, "laptop"));
      good = m.add_vault("Good", user);
      bad = m.add_vault("Bad", user);
    });
    other = "01HZX3Q7N7B0V5Y8K4W2C6M9AE";
    ASSERT_TRUE(keychain->set(token_entry(server.url()), token));
    // No local_path is set, which is what sends commands for these vaults to their server.
    const auto remote = [&](std::string_view id, std::string url) {
      VaultRecord record;
      record.id = ulid(id);
      record.server = std::move(url);
      record.summary = membership("edit", "member");
      return record;
    };
    VaultRecord local = copy_record(vault_a);
    local.server = server.url();
    Prefs prefs;
    prefs.servers.push_back(server_record(server.url(), server_id));
    state = make(std::move(prefs),
                 {remote(good, server.url()), local, remote(bad, server.url()),
                  remote(other, std::string(server_url))},
                 true);
    wait(open_all_copies(state));
  }

  // One task in the server's JSON form. The text repeats the path, and `heading` is sent as null,
  // which the command's own answer leaves out.
  static nlohmann::json item(std::string_view vault, std::string_view path, int line, std::string_view due) {
    return {{"vault", vault}, {"path", path}, {"line", line},     {"raw", "- [ ] x"}, {"text", path},
            {"kind", "line"}, {"state", "open"}, {"tags", {"a"}}, {"due", due},        {"heading", nullptr}};
  }
};

TEST_F(TaskServer, MergesTheServersListsAndDropsWhatFails) {
  write(vault_a, "local.md", "- [ ] local 📅 2024-02-01\n- [ ] later\n");
  fakeserver::set_task_answers(server, [&](fakeserver::TaskAnswers& a) {
    a.bodies[good] = nlohmann::json{{"tasks", {item(good, "Caf\u0065\u0301.md", 4, "2024-01-01"),
                                              item(good, "Sub/x.md", 1, "2024-03-01")}},
                                    {"more", true}}
                         .dump();
    // One item without `tags` spoils the whole answer: the intact a.md, due 2023-01-01, would sort
    // first but must not appear either.
    nlohmann::json broken = item(bad, "b.md", 1, "2024-01-01");
    broken.erase("tags");
    a.bodies[bad] = nlohmann::json{{"tasks", {item(bad, "a.md", 1, "2023-01-01"), broken}}}.dump();
  });

  const auto answer = ok("tasks_list", {{"tag", "#a b"}, {"limit", 3}, {"folder", " Sub"}});
  std::vector<std::string> paths;
  for (const auto& task : answer) paths.push_back(task["path"].get<std::string>());
  // The server filtered; nothing local is applied to its items, so "Café.md" stays outside Sub.
  EXPECT_EQ(paths, (std::vector<std::string>{"Caf\u00e9.md", "Sub/x.md"}));
  EXPECT_EQ(answer[0].contains("heading"), false);

  const auto queries = fakeserver::task_answers(server).queries;
  // One query for `good` and one for `bad`. vault_a is answered from its copy and adds none.
  ASSERT_EQ(queries.size(), 2u);
  const std::multimap<std::string, std::string> expected{
      {"state", "open"}, {"folder", " Sub"}, {"tag", "#a b"}, {"limit", "3"}};
  // The folder keeps its leading space and the tag its "#": both go to the server as the caller
  // gave them.
  EXPECT_EQ(queries[0], expected);

  // Without the folder the local copy joins in; the limit counts the merged list.
  const auto merged = ok("tasks_list", {{"limit", 3}});
  paths.clear();
  for (const auto& task : merged) paths.push_back(task["path"].get<std::string>());
  // By due date: 2024-01-01, 2024-02-01, 2024-03-01. The undated "later" in local.md would be
  // fourth and falls to the limit.
  EXPECT_EQ(paths, (std::vector<std::string>{"Caf\u00e9.md", "local.md", "Sub/x.md"}));
}

TEST_F(TaskServer, ARefusedOrBrokenAnswerCountsAsNoTasks) {
  // In turn: no object, `tasks` not a list, no JSON, `tasks` missing, and an item that is no
  // object.
  for (const std::string body : {"[]", "{\"tasks\":{}}", "not json", "{}", "{\"tasks\":[1]}"}) {
    fakeserver::set_task_answers(server, [&](fakeserver::TaskAnswers& a) { a.bodies[good] = body; });
    EXPECT_EQ(ok("tasks_list", {{"vaults", {good}}}), nlohmann::json::array()) << body;
  }
  fakeserver::set_task_answers(server, [&](fakeserver::TaskAnswers& a) {
    a.bodies[good] = nlohmann::json{{"tasks", {item(good, "a.md", 1, "2024-01-01")}}}.dump();
  });
  // The unreachable server adds nothing and does not fail the call.
  EXPECT_EQ(ok("tasks_list", {{"vaults", {good, other}}}).size(), 1u);
  // The valid body with one task is still set, so the empty list that follows can only come from
  // the refused token.
  server.with_model([&](fakeserver::Model& m) { m.revoke_token(keychain->get(token_entry(server.url()))->value_or("")); });
  EXPECT_EQ(ok("tasks_list", {{"vaults", {good}}}), nlohmann::json::array());
}

TEST_F(TaskServer, TicksATaskInTheServersCopy) {
  ok("fs_write", {{"vault", good}, {"path", "shop.md"}, {"text", "# Shop\n- [ ] Buy milk\n"}});
  const auto ticked = ok("task_set", {{"vault", good}, {"path", "shop.md"}, {"line", 2},
                                      {"text", "- [ ] Buy milk"}, {"done", true}, {"today", "2024-05-01"}});
  EXPECT_EQ(ticked["changed"], true);
  EXPECT_EQ(ok("fs_read", {{"vault", good}, {"path", "shop.md"}})["text"], "# Shop\n- [x] Buy milk \u2705 2024-05-01\n");
  // The line now reads "- [x] Buy milk" with its date, so neither the box nor the words match what
  // the caller claims to see.
  EXPECT_EQ(error("task_set", {{"vault", good}, {"path", "shop.md"}, {"line", 2}, {"text", "- [ ] Buy bread"},
                               {"done", true}, {"today", "2024-05-01"}}),
            "conflict: this task changed");
}

}  // namespace
}  // namespace nimbrel::app::testing
