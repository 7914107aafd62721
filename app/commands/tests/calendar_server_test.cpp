// The calendar, contact and file commands on this device's copy (A) and on a vault reached
// only through its server (the fake server): which of the two each call reaches and what it
// answers, what is sent byte for byte, and how bad answers are taken.
#include <gtest/gtest.h>

#include <optional>
#include <variant>
#include <vector>

#include "app/commands/calendar_answers.h"
#include "app/commands/command_row.h"
#include "app/commands/tests/vault_fixture.h"
#include "app/state/keychain.h"
#include "app/vaults/open_copy.h"
#include "testing/fakeserver/calendar_routes.h"
#include "testing/fakeserver/fake_server.h"

namespace nimbrel::app::testing {
namespace {

using Json = nlohmann::json;

// Fixture whose state knows two vaults: vault_a, kept as a copy on this device, and `remote`,
// whose record names a server and which is reached through requests. A test runs commands through
// ok() or error() from the base fixture, then reads the fake server's request log to see whether,
// and with what bytes, the server was asked.
class CalendarServer : public VaultFixture {
 protected:
  // One server serves the whole suite, so its accounts, log and faults outlive a single test.
  // Tests stay apart because SetUp adds a vault of its own for each and clears the log.
  static inline std::unique_ptr<fakeserver::FakeServer> shared;
  static void SetUpTestSuite() { shared = std::make_unique<fakeserver::FakeServer>(); }
  static void TearDownTestSuite() { shared.reset(); }

  // Bound when gtest constructs the fixture object, which happens after SetUpTestSuite, so
  // `shared` already points at a server here.
  fakeserver::FakeServer& server = *shared;
  std::string remote;

  void SetUp() override {
    std::string token;
    server.with_model([&](fakeserver::Model& m) {
      const std::string user = m.add_user("ada");
      token = m.issue_token(m.add_device(user, "laptop"));
      remote = m.add_vault("Remote", user);
    });
    // The token is filed under the same server URL that the vault record and the prefs carry
    // below. All three have to agree for commands on `remote` to reach the server with this login.
    ASSERT_TRUE(keychain->set(token_entry(server.url()), token));
    VaultRecord record;
    record.id = ulid(remote);
    record.server = server.url();
    record.summary = membership("owner", "owner");
    Prefs prefs;
    prefs.servers.push_back(server_record(server.url(), server_id));
    prefs.servers.push_back(server_record(std::string(server_url), "01HZX3Q7N7B0V5Y8K4W2C6M9AE"));
    state = make(std::move(prefs), {copy_record(vault_a), record}, true);
    wait(open_all_copies(state));
    // Opening the vaults may already have talked to the server; clearing the log lets a test count
    // only the requests its own commands make.
    server.clear_log();
  }

  // One call of an area's table: where it goes, what it answers (an error's "code: message",
  // else a value the answer holds, objects key by key and arrays element by element) and, on
  // the server, the request it makes ("METHOD path" below the vault's route).
  struct Failure {
    // A type of its own rather than a bare string, because Json can itself be built from a string
    // and an expected error would then pass for an expected JSON answer.
    std::string text;
  };
  struct Step {
    const char* place;    // "copy" or "server"
    const char* outcome;  // "ok", "conflict" or "not found"
    std::string command;
    Json args;
    std::variant<Json, Failure> answer;
    // Left empty, it demands that the step sends nothing at all, which is how the rows for the
    // copy are checked.
    std::string sent{};
    std::optional<fakeserver::FaultRule> fault{};
  };
  // Partial match: `part` names only what matters and extra keys in the answer are ignored, so
  // {"id":"e1"} matches a full event row. Json::object() therefore accepts any object, while
  // Json::array() accepts only an empty array, since arrays must agree in length and order.
  static bool holds(const Json& answer, const Json& part) {
    if (part.is_object()) {
      if (!answer.is_object()) return false;
      for (const auto& [key, value] : part.items())
        if (!answer.contains(key) || !holds(answer[key], value)) return false;
      return true;
    }
    if (part.is_array()) {
      if (!answer.is_array() || answer.size() != part.size()) return false;
      for (std::size_t i = 0; i < part.size(); ++i)
        if (!holds(answer[i], part[i])) return false;
      return true;
    }
    return answer == part;
  }
  // Steps run in order against the same state, so a row may depend on what earlier rows wrote or
  // deleted. Reordering a table can change its expected answers.
  void run_table(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      // Names the step in each failure message, as all rows share the same assertion lines.
      SCOPED_TRACE(std::string(step.place) + " / " + step.outcome + ": " + step.command + " " + step.args.dump());
      server.clear_log();
      if (step.fault) server.inject(*step.fault);
      if (const auto* failure = std::get_if<Failure>(&step.answer)) {
        EXPECT_EQ(error(step.command, step.args), failure->text);
      } else {
        const Json answer = ok(step.command, step.args);
        EXPECT_TRUE(holds(answer, std::get<Json>(step.answer))) << answer.dump();
      }
      const auto log = server.requests();
      // The streamed message is evaluated only when the check fails, that is when the log has an
      // entry, so front() is never called on an empty log.
      if (step.sent.empty()) {
        EXPECT_TRUE(log.empty()) << log.front().method << " " << log.front().raw_path;
      } else {
        // A failed ASSERT leaves run_table at once, which keeps log[0] below from being read when
        // nothing was sent.
        ASSERT_EQ(log.size(), 1u);
        // The expected text is split at its first space and the vault's route put between: "PUT
        // /contacts/c1" becomes "PUT /api/v1/vaults/<remote>/contacts/c1". The query is not part
        // of raw_path, so listing rows leave it out.
        EXPECT_EQ(log[0].method + " " + log[0].raw_path, step.sent.substr(0, step.sent.find(' ')) + " " + prefix() +
                                                            step.sent.substr(step.sent.find(' ') + 1));
      }
      // A fault that its step did not use up must not hit the next step.
      server.clear_faults();
    }
  }
  // The path is a pattern matched against the full route, hence the leading ".*" in the callers.
  // The code and message in this body are what the rows expect back as "conflict: changed
  // meanwhile".
  static fakeserver::FaultRule conflict_on(std::string method, std::string path) {
    return {std::move(method), std::move(path),
            fakeserver::Fault::answer(409, R"({"error":{"code":"conflict","message":"changed meanwhile","details":{}}})"), 1};
  }

  // Fails the test on an empty log but still returns a blank request, because back() on an empty
  // vector is undefined.
  fakeserver::LoggedRequest last() {
    const auto log = server.requests();
    EXPECT_FALSE(log.empty());
    return log.empty() ? fakeserver::LoggedRequest{} : log.back();
  }
  std::string prefix() { return "/api/v1/vaults/" + remote; }
};

// Each call of the calendar's area, on the copy here and on the server only: the copy's never
// reach the server, the server's make the one request their route names.
TEST_F(CalendarServer, TheCalendarAreaTakesTheCopyOrTheServer) {
  const Json work = {{"calendar", "Work"}, {"start", "2024-05-01T08:00:00Z"}, {"end", "2024-05-01T09:00:00Z"}};
  // The file name says "taken" but the UID inside is "other". Putting an event with id "taken"
  // thus finds its natural file name in use by a different event and lands in taken-2.ics. Its
  // 10:00 start also places it after e1, at 08:00, in the listing.
  write(vault_a, "Calendar/Work/taken.ics",
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:other\r\nDTSTART:20240501T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  const Json day = {{"from", "2024-05-01"}, {"to", "2024-05-02"}};
  Json on_copy = day, on_server = day;
  // Naming one vault keeps each listing on one side. Without `vaults`, as in the later tests, the
  // remote vault is asked as well.
  on_copy["vaults"] = {vault_a};
  on_server["vaults"] = {remote};
  Json work_there = work;
  // The server's put answers with the event as sent, but a listing row also carries the vault it
  // came from.
  work_there["vault"] = remote;
  // The copy's conflicts come from real files and names, the server's from injected faults. e1 is
  // put first on each side, so that the listing finds it and the last delete has something to
  // remove.
  run_table({
      {"copy", "ok", "calendar_put", {{"vault", vault_a}, {"id", "e1"}, {"event", work}},
       Json{{"vault", vault_a}, {"calendar", "Work"}, {"id", "e1"}, {"path", "Calendar/Work/e1.ics"}}},
      {"copy", "ok", "calendar_events", on_copy, Json::array({{{"id", "e1"}}, {{"id", "other"}}})},
      // A file name another event holds: the new one gets a name of its own.
      {"copy", "conflict", "calendar_put", {{"vault", vault_a}, {"id", "taken"}, {"event", work}},
       Json{{"id", "taken"}, {"path", "Calendar/Work/taken-2.ics"}}},
      {"copy", "conflict", "calendar_create", {{"vault", vault_a}, {"name", "work"}},
       Failure{"conflict: this vault already has one named \u201cwork\u201d"}},
      {"copy", "not found", "calendar_delete", {{"vault", vault_a}, {"id", "nope"}}, Failure{"not_found: no event nope"}},
      {"copy", "ok", "calendar_delete", {{"vault", vault_a}, {"id", "e1"}}, Json::object()},

      {"server", "ok", "calendar_put", {{"vault", remote}, {"id", "e1"}, {"event", work}}, work, "PUT /calendar/events/e1"},
      {"server", "ok", "calendar_events", on_server, Json::array({work_there}), "GET /calendar/events"},
      {"server", "conflict", "calendar_put", {{"vault", remote}, {"id", "e1"}, {"event", work}},
       Failure{Failure{"conflict: changed meanwhile"}}, "PUT /calendar/events/e1", conflict_on("PUT", ".*/calendar/events/.*")},
      {"server", "not found", "calendar_delete", {{"vault", remote}, {"id", "nope"}}, Failure{Failure{"not_found: no such item"}},
       "DELETE /calendar/events/nope"},
      {"server", "ok", "calendar_delete", {{"vault", remote}, {"id", "e1"}}, Json::object(), "DELETE /calendar/events/e1"},
  });
  // The delete row's expected {} matches any object, so the server's own data is checked to show
  // that e1 is really gone.
  EXPECT_TRUE(fakeserver::calendar_data(server).events[remote].empty());
}

// Same scheme as the calendar test, with the vCard import added, which takes raw text instead of a
// JSON contact.
TEST_F(CalendarServer, TheContactsAreaTakesTheCopyOrTheServer) {
  const Json ann = {{"fn", "Ann"}, {"emails", Json::array()}, {"phones", Json::array()}, {"book", "Friends"}};
  Json taken = ann;
  taken["fn"] = "Tom";
  // As with the calendar file, the name "taken" belongs to a card with another UID, so the put of
  // id "taken" must move on to taken-2.vcf.
  write(vault_a, "Contacts/Friends/taken.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:other\r\nFN:Other\r\nEND:VCARD\r\n");
  // Imported twice into the copy: the first run counts 1 imported, the second finds the card there
  // and counts 1 skipped. The server then gets the same text and counts it as new, for its vault
  // has not seen it.
  const std::string bob = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c2\r\nFN:Bob\r\nEND:VCARD\r\n";
  Json ann_there = ann;
  ann_there["vault"] = remote;
  // The search for "ann" must return exactly one row, since arrays are compared by length: it
  // finds "Ann" despite the case and leaves out "Other".
  run_table({
      {"copy", "ok", "contacts_put", {{"vault", vault_a}, {"id", "c1"}, {"contact", ann}},
       Json{{"vault", vault_a}, {"book", "Friends"}, {"id", "c1"}, {"path", "Contacts/Friends/c1.vcf"}}},
      {"copy", "ok", "contacts_list", {{"q", "ann"}, {"vaults", {vault_a}}}, Json::array({{{"id", "c1"}, {"fn", "Ann"}}})},
      {"copy", "ok", "contacts_import", {{"vault", vault_a}, {"book", "Friends"}, {"text", bob}},
       Json{{"imported", 1}, {"skipped", 0}, {"unreadable", 0}}},
      // A card the book holds already is skipped; a file name another contact holds is not taken.
      {"copy", "conflict", "contacts_import", {{"vault", vault_a}, {"book", "Friends"}, {"text", bob}},
       Json{{"imported", 0}, {"skipped", 1}, {"unreadable", 0}}},
      {"copy", "conflict", "contacts_put", {{"vault", vault_a}, {"id", "taken"}, {"contact", taken}},
       Json{{"id", "taken"}, {"path", "Contacts/Friends/taken-2.vcf"}}},
      {"copy", "not found", "contacts_delete", {{"vault", vault_a}, {"id", "nope"}}, Failure{"not_found: no contact nope"}},
      {"copy", "ok", "contacts_delete", {{"vault", vault_a}, {"id", "c1"}}, Json::object()},

      {"server", "ok", "contacts_put", {{"vault", remote}, {"id", "c1"}, {"contact", ann}}, ann, "PUT /contacts/c1"},
      {"server", "ok", "contacts_list", {{"vaults", {remote}}}, Json::array({ann_there}), "GET /contacts"},
      {"server", "ok", "contacts_import", {{"vault", remote}, {"book", "Friends"}, {"text", bob}},
       Json{{"imported", 1}, {"skipped", 0}, {"unreadable", 0}}, "POST /addressbooks/Friends/import"},
      {"server", "conflict", "contacts_put", {{"vault", remote}, {"id", "c1"}, {"contact", ann}}, Failure{Failure{"conflict: changed meanwhile"}},
       "PUT /contacts/c1", conflict_on("PUT", ".*/contacts/.*")},
      {"server", "conflict", "contacts_import", {{"vault", remote}, {"book", "Friends"}, {"text", bob}},
       Failure{Failure{"conflict: changed meanwhile"}}, "POST /addressbooks/Friends/import", conflict_on("POST", ".*/import")},
      {"server", "not found", "contacts_delete", {{"vault", remote}, {"id", "nope"}}, Failure{Failure{"not_found: no such item"}},
       "DELETE /contacts/nope"},
      {"server", "ok", "contacts_delete", {{"vault", remote}, {"id", "c1"}}, Json::object(), "DELETE /contacts/c1"},
  });
  // Bob was imported on the server too, yet only c1 had to be deleted for this map to be empty:
  // the fake's import answers with counts and adds nothing here.
  EXPECT_TRUE(fakeserver::calendar_data(server).contacts[remote].empty());
}

// The file area's folder, listing and journal calls, on the copy here and on the server only.
TEST_F(CalendarServer, TheFilesAreaTakesTheCopyOrTheServer) {
  const Json folder = {{"path", "Made"}, {"isDir", true}};
  // A folder is made by writing an empty .keep file into it, hence size 0 and, on the server, a
  // PUT of that file.
  const Json keep = {{"path", "Made/.keep"}, {"isDir", false}, {"size", 0}};
  // The second fs_mkdir on the copy succeeds without writing again: the journal afterwards holds
  // one change and latestRev is 1. On the server both the tree and the changes are worked out from
  // GET /manifest.
  run_table({
      {"copy", "ok", "fs_mkdir", {{"vault", vault_a}, {"path", "Made"}}, Json::object()},
      {"copy", "ok", "fs_mkdir", {{"vault", vault_a}, {"path", "Made"}}, Json::object()},
      // The copy lists what is below the folder; the server's replay lists the folder too.
      {"copy", "ok", "fs_tree", {{"vault", vault_a}, {"prefix", "Made"}}, Json::array({keep})},
      {"copy", "ok", "fs_tree", {{"vault", vault_a}, {"prefix", "Made"}, {"depth", 0}}, Json::array()},
      {"copy", "ok", "fs_changes", {{"vault", vault_a}, {"sinceRev", 0}},
       Json{{"changes", Json::array({{{"op", "put"}, {"path", "Made/.keep"}}})}, {"latestRev", 1}}},
      {"copy", "not found", "fs_tree", {{"vault", vault_a}, {"prefix", "Missing"}}, Failure{"not_found: no such file"}},

      {"server", "ok", "fs_mkdir", {{"vault", remote}, {"path", "Made"}}, Json::object(), "PUT /files/Made/.keep"},
      {"server", "ok", "fs_tree", {{"vault", remote}, {"prefix", "Made"}}, Json::array({folder, keep}), "GET /manifest"},
      {"server", "ok", "fs_changes", {{"vault", remote}, {"sinceRev", 0}},
       Json{{"changes", Json::array({{{"op", "put"}, {"path", "Made/.keep"}}})}}, "GET /manifest"},
      {"server", "conflict", "fs_mkdir", {{"vault", remote}, {"path", "Other"}}, Failure{"conflict: changed meanwhile"},
       "PUT /files/Other/.keep", conflict_on("PUT", ".*/files/.*")},
      // A folder the server's journal never named lists as empty.
      {"server", "not found", "fs_tree", {{"vault", remote}, {"prefix", "Missing"}}, Json::array(), "GET /manifest"},
  });
}

// Uses exact equality where the tables use holds(), so any field added to or dropped from an
// answer or a body shows up.
TEST_F(CalendarServer, RequestsCarryEncodedSegmentsAndQueries) {
  // No end time: the command passes the event on as given and leaves judging it to the server.
  const Json event = {{"start", "2024-05-01T08:00:00Z"}, {"summary", "no end, unchecked"}};
  EXPECT_EQ(ok("calendar_put", {{"vault", remote}, {"id", "a/b c"}, {"event", event}}), event);
  // The slash becomes %2F and the space %20, so the id stays a single path segment; a bare slash
  // would address a different route.
  EXPECT_EQ(last().raw_path, prefix() + "/calendar/events/a%2Fb%20c");
  EXPECT_EQ(Json::parse(last().body), event);

  fakeserver::change_calendar_data(server, [&](fakeserver::CalendarData& d) {
    // Five elements, of which null, 1 and "x" are not objects and get dropped. The row claiming
    // vault "other" must come back under the vault that was actually asked.
    d.event_answers[remote] = R"([{"start":"2024-05-02","vault":"other"},null,1,"x",{"id":"no start"}])";
  });
  const Json rows = ok("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-02T00:00:00+02:00"}, {"calendars", {"a,b", "c"}}});
  // The calendar names are joined with commas and the joined value is encoded as a whole. The
  // offset's plus sign has to become %2B, since a bare plus in a query is commonly read as a
  // space.
  EXPECT_EQ(last().raw_query, "from=2024-05-01&to=2024-05-02T00%3A00%3A00%2B02%3A00&calendars=a%2Cb%2Cc");
  // Rows without a start come first, in the order the server sent them, and the dated row follows
  // although it was sent first.
  EXPECT_EQ(rows, Json::parse("[{\"vault\":\"" + remote + "\"},{\"id\":\"no start\",\"vault\":\"" + remote +
                              "\"},{\"start\":\"2024-05-02\",\"vault\":\"" + remote + "\"}]"));
  // An empty list of calendars is still sent, as an empty value, rather than dropped from the
  // query.
  ok("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-02"}, {"calendars", Json::array()}});
  EXPECT_EQ(last().raw_query, "from=2024-05-01&to=2024-05-02&calendars=");

  EXPECT_EQ(ok("calendar_delete", {{"vault", remote}, {"id", "a/b c"}}), Json::object());
  EXPECT_EQ(last().raw_path, prefix() + "/calendar/events/a%2Fb%20c");

  ok("contacts_list", {{"q", "Ann & Bob"}});
  // An unencoded ampersand would end the value of q after "Ann ".
  EXPECT_EQ(last().raw_query, "q=Ann%20%26%20Bob");
  EXPECT_EQ(ok("contacts_put", {{"vault", remote}, {"id", "x~y"}, {"contact", {{"no", "fn"}}}}), Json({{"no", "fn"}}));
  // The tilde is an unreserved character in URLs and goes out as it is.
  EXPECT_EQ(last().raw_path, prefix() + "/contacts/x~y");

  // The trailing bytes are a UTF-8 byte order mark. They must arrive unchanged, which shows that
  // the text is neither trimmed nor rebuilt from parsed cards.
  const std::string cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:1\r\nFN:Ann\r\nEND:VCARD\r\n\xEF\xBB\xBF";
  const Json imported = ok("contacts_import", {{"vault", remote}, {"book", "Team Book"}, {"text", cards}});
  EXPECT_EQ(imported, Json({{"imported", 1}, {"skipped", 0}, {"unreadable", 0}}));
  // described_by yields something only when the answer does not fit the command's declared shape;
  // the dereference below runs just in that case, to print it.
  EXPECT_FALSE(commands::described_by<commands::ContactsImport>(imported))
      << *commands::described_by<commands::ContactsImport>(imported);
  EXPECT_EQ(last().raw_path, prefix() + "/addressbooks/Team%20Book/import");
  EXPECT_EQ(last().body, cards);
  EXPECT_EQ(last().header("content-type"), "text/vcard; charset=utf-8");
}

// Percent-encoding leaves dots alone, so "." and ".." would be taken as path steps and an empty id
// would address the collection itself. These three are refused before any request is made.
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
  // With its slash encoded, "..%2Fx" is an ordinary segment and no longer a step to the parent.
  EXPECT_EQ(last().raw_path, prefix() + "/calendar/events/..%2Fx");
}

TEST_F(CalendarServer, BadAnswersSkipListingsAndFailWrites) {
  // put_error is the text expected from a write; left empty, the case is tried on the listings
  // only. A JSON error body supplies its own code and message, otherwise the status decides: 409
  // gives "conflict", 500 and 502 give "internal".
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
    // A vault whose server answers badly adds no rows and raises no error, so one failing server
    // does not take the other vaults' rows away.
    EXPECT_EQ(ok("calendar_events", {{"from", "2024-05-01"}, {"to", "2024-05-02"}}), Json::array());
    server.inject({"GET", ".*/contacts", c.fault, 1});
    EXPECT_EQ(ok("contacts_list", Json::object()), Json::array());
    // An object with status 200 is wrong only for a listing, which wants an array; a put is
    // normally answered with an object.
    if (c.put_error.empty()) continue;
    server.inject({"PUT", ".*/calendar/events/.*", c.fault, 1});
    // A write has to report the failure, or the caller would believe the event was stored.
    EXPECT_EQ(error("calendar_put", {{"vault", remote}, {"id", "e"}, {"event", Json::object()}}), c.put_error);
  }
}

}  // namespace
}  // namespace nimbrel::app::testing
