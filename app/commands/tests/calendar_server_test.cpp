// The calendar and contact commands on vaults reached only through their server (the fake
// server): what is sent, byte for byte, and how bad answers are taken.
#include <gtest/gtest.h>

#include "app/commands/calendar_answers.h"
#include "app/commands/command_row.h"
#include "app/commands/tests/vault_fixture.h"
#include "app/state/keychain.h"
#include "testing/fakeserver/calendar_routes.h"
#include "testing/fakeserver/fake_server.h"

namespace nimbrel::app::testing {
namespace {

using Json = nlohmann::json;

class CalendarServer : public VaultFixture {
 protected:
  static inline std::unique_ptr<fakeserver::FakeServer> shared;
  static void SetUpTestSuite() { shared = std::make_unique<fakeserver::FakeServer>(); }
  static void TearDownTestSuite() { shared.reset(); }

  fakeserver::FakeServer& server = *shared;
  std::string remote;

  void SetUp() override {
    std::string token;
    server.with_model([&](fakeserver::Model& m) {
      const std::string user = m.add_user("ada");
      token = m.issue_token(m.add_device(user, "laptop"));
      remote = m.add_vault("Remote", user);
    });
    ASSERT_TRUE(keychain->set(token_entry(server.url()), token));
    VaultRecord record;
    record.id = ulid(remote);
    record.server = server.url();
    record.summary = membership("owner", "owner");
    Prefs prefs;
    prefs.servers.push_back(server_record(server.url(), server_id));
    state = make(std::move(prefs), {record}, true);
    server.clear_log();
  }

  fakeserver::LoggedRequest last() {
    const auto log = server.requests();
    EXPECT_FALSE(log.empty());
    return log.empty() ? fakeserver::LoggedRequest{} : log.back();
  }
  std::string prefix() { return "/api/v1/vaults/" + remote; }
};

TEST_F(CalendarServer, RequestsCarryEncodedSegmentsAndQueries) {
  const Json event = {{"start", "2024-05-01T08:00:00Z"}, {"summary", "no end, unchecked"}};
  EXPECT_EQ(ok("calendar_put", {{"vault", remote}, {"id", "a/b c"}, {"event", event}}), event);
  EXPECT_EQ(last().raw_path, prefix() + "/calendar/events/a%2Fb%20c");
  EXPECT_EQ(Json::parse(last().body), event);

  fakeserver::change_calendar_data(server, [&](fakeserver::CalendarData& d) {
    d.event_answers[remote] = R"([{"start":"2024-05-02","vault":"other"},null,1,"x",{"id":"no start"}])";
  });
  const Json rows = ok("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-02T00:00:00+02:00"}, {"calendars", {"a,b", "c"}}});
  EXPECT_EQ(last().raw_query, "from=2024-05-01&to=2024-05-02T00%3A00%3A00%2B02%3A00&calendars=a%2Cb%2Cc");
  EXPECT_EQ(rows, Json::parse("[{\"vault\":\"" + remote + "\"},{\"id\":\"no start\",\"vault\":\"" + remote +
                              "\"},{\"start\":\"2024-05-02\",\"vault\":\"" + remote + "\"}]"));
  ok("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-02"}, {"calendars", Json::array()}});
  EXPECT_EQ(last().raw_query, "from=2024-05-01&to=2024-05-02&calendars=");

  EXPECT_EQ(ok("calendar_delete", {{"vault", remote}, {"id", "a/b c"}}), Json::object());
  EXPECT_EQ(last().method, "DELETE");
  EXPECT_EQ(error("calendar_delete", {{"vault", remote}, {"id", "a/b c"}}), "not_found: no such item");

  ok("contacts_list", {{"q", "Ann & Bob"}});
  EXPECT_EQ(last().raw_query, "q=Ann%20%26%20Bob");
  EXPECT_EQ(ok("contacts_put", {{"vault", remote}, {"id", "x~y"}, {"contact", {{"no", "fn"}}}}), Json({{"no", "fn"}}));
  EXPECT_EQ(last().raw_path, prefix() + "/contacts/x~y");

  const std::string cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:1\r\nFN:Ann\r\nEND:VCARD\r\n\xEF\xBB\xBF";
  const Json imported = ok("contacts_import", {{"vault", remote}, {"book", "Team Book"}, {"text", cards}});
  EXPECT_EQ(imported, Json({{"imported", 1}, {"skipped", 0}, {"unreadable", 0}}));
  EXPECT_FALSE(commands::described_by<commands::ContactsImport>(imported))
      << *commands::described_by<commands::ContactsImport>(imported);
  EXPECT_EQ(last().raw_path, prefix() + "/addressbooks/Team%20Book/import");
  EXPECT_EQ(last().body, cards);
  EXPECT_EQ(last().header("content-type"), "text/vcard; charset=utf-8");
}

TEST_F(CalendarServer, HostileIdsAreNeverSent) {
  for (const char* id : {"", ".", ".."}) {
    EXPECT_EQ(error("calendar_delete", {{"vault", remote}, {"id", id}}), std::string("bad_request: not an event id: ") + id);
    EXPECT_EQ(error("calendar_put", {{"vault", remote}, {"id", id}, {"event", Json::object()}}),
              std::string("bad_request: not an event id: ") + id);
    EXPECT_EQ(error("contacts_delete", {{"vault", remote}, {"id", id}}), std::string("bad_request: not a contact id: ") + id);
  }
  EXPECT_TRUE(server.requests().empty());
  // Other ids are one segment, whatever they hold.
  ok("calendar_put", {{"vault", remote}, {"id", "../x"}, {"event", Json::object()}});
  EXPECT_EQ(last().raw_path, prefix() + "/calendar/events/..%2Fx");
}

TEST_F(CalendarServer, BadAnswersSkipListingsAndFailWrites) {
  const struct {
    fakeserver::Fault fault;
    std::string put_error;
  } cases[] = {
      {fakeserver::Fault::html_502(), "internal: the server answered 502"},
      {fakeserver::Fault::truncated_body(), ""},
      {fakeserver::Fault::answer(200, R"({"an":"object"})"), ""},
      {fakeserver::Fault::answer(404, R"({"error":{"code":"not_found","message":"gone","details":{}}})"), "not_found: gone"},
      {fakeserver::Fault::answer(409, ""), "conflict: the server answered 409"},
      {fakeserver::Fault::answer(500, "oops", "text/plain"), "internal: the server answered 500"},
  };
  for (const auto& c : cases) {
    server.inject({"GET", ".*/calendar/events", c.fault, 1});
    EXPECT_EQ(ok("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-02"}}), Json::array());
    server.inject({"GET", ".*/contacts", c.fault, 1});
    EXPECT_EQ(ok("contacts_list", Json::object()), Json::array());
    if (c.put_error.empty()) continue;
    server.inject({"PUT", ".*/calendar/events/.*", c.fault, 1});
    EXPECT_EQ(error("calendar_put", {{"vault", remote}, {"id", "e"}, {"event", Json::object()}}), c.put_error);
  }
}

}  // namespace
}  // namespace nimbrel::app::testing
