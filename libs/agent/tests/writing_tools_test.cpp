/*
 * Calls the writing tools over the fixture's vault and checks three things: the text the model
 * gets back, the bytes on disk and the changes logged. Each test runs start() before its first
 * tool call, since that builds the context and scope the tools work with. put() then plays the
 * other writer, changing files without going through a tool. Calendar and contact files are also
 * parsed back, by the project's own readers and by Python's.
 */
#include <gtest/gtest.h>

#include "libs/agent/tests/tool_bench.h"
#include "libs/ical/calendar_object.h"
#include "libs/vcard/contact.h"
#include "testing/run_program.h"

namespace nimbrel::agent::testing {
namespace {

class WritingTools : public ToolFixture {
 protected:
  // The vault's changes from the beginning, oldest first, up to 1000 of them. Both the outer
  // result and the one inside it must hold before the page is read.
  std::vector<contracts::Change> changes() {
    auto page = runner.block_on(registry->changes(vault, 0, 1000));
    EXPECT_TRUE(page && *page);
    return (*page)->changes;
  }
};

TEST_F(WritingTools, WritesCarryTheRunsOriginAndTheWikiRule) {
  start();
  EXPECT_EQ(error("write_page", {{"path", "Wiki/Topic.md"}, {"content", "no front matter\n"}}),
            "invalid arguments: pages under Wiki/ need YAML frontmatter with a type");
  EXPECT_FALSE(on_disk("Wiki/Topic.md"));
  const std::string wrote = ok("write_page", {{"path", "Wiki/Topic.md"}, {"content", "---\ntype: entity\ntags: []\n---\nAcme\n"}});
  // The size counts the content's bytes: 4 + 13 + 9 + 4 for the front matter and 5 for "Acme" with
  // its line end make 35.
  EXPECT_TRUE(wrote.starts_with("wrote Wiki/Topic.md (35 bytes, rev ")) << wrote;
  EXPECT_TRUE(ok("edit_page", {{"path", "Wiki/Topic.md"}, {"old", "Acme"}, {"new", "Acme Corp"}}).starts_with("edited Wiki/Topic.md (rev "));
  // The rule is applied to the page as it would be after the edit. Taking out the type line leaves
  // front matter with just tags, so the message differs from the one for a page with none.
  EXPECT_EQ(error("edit_page", {{"path", "Wiki/Topic.md"}, {"old", "type: entity\n"}, {"new", ""}}),
            "invalid arguments: pages under Wiki/ need a type");
  // Without a path the line goes to Wiki/log.md. It is trimmed and made a bullet unless it is one
  // already. The log ends up with no front matter, so the rule for pages under Wiki/ does not hold
  // it back.
  EXPECT_EQ(ok("append_log", {{"line", "  fixed x  "}}), "appended to Wiki/log.md");
  EXPECT_EQ(ok("append_log", {{"line", "- already a bullet"}}), "appended to Wiki/log.md");
  EXPECT_EQ(on_disk("Wiki/log.md"), "- fixed x\n- already a bullet\n");
  EXPECT_EQ(error("append_log", {{"line", "two\nlines"}}), "invalid arguments: line must be one non-empty line");
  EXPECT_EQ(error("append_log", {{"line", "   "}}), "invalid arguments: line must be one non-empty line");
  const auto logged = changes();
  // One write, one edit and two appends; the calls that were refused leave no change behind.
  ASSERT_EQ(logged.size(), 4u);
  for (const auto& c : logged) EXPECT_EQ(c.origin, contracts::ChangeOrigin::device(device_id)) << c.path;
}

TEST_F(WritingTools, EditPageFindsOnePassage) {
  start();
  put("Notes/a.md", "line one\r\nline two\r\naaa\r\n");
  // Matches may overlap: "aa" starts at the first and at the second letter of "aaa", which makes
  // two.
  EXPECT_EQ(error("edit_page", {{"path", "Notes/a.md"}, {"old", "aa"}, {"new", "b"}}),
            "invalid arguments: old occurs 2 times; include more of the surrounding text so it matches once");
  EXPECT_EQ(error("edit_page", {{"path", "Notes/a.md"}, {"old", ""}, {"new", "b"}}), "invalid arguments: old must not be empty");
  EXPECT_EQ(error("edit_page", {{"path", "Notes/a.md"}, {"old", "zzz"}, {"new", "b"}}),
            "invalid arguments: old does not occur in the page; read the section again and copy the text exactly");
  // A value of the wrong type counts as missing, so the number 1 gets the message for an absent
  // argument.
  EXPECT_EQ(error("edit_page", {{"path", "Notes/a.md"}, {"old", 1}, {"new", "b"}}), "invalid arguments: old is required");
  EXPECT_EQ(error("edit_page", {{"path", "Notes"}, {"old", "x"}, {"new", "b"}}),
            "invalid arguments: Notes is a folder; these tools take one file at a time");
  // The passage is given with LF and the page has CRLF. It must match all the same, and the new
  // text must take on the page's line ends.
  ok("edit_page", {{"path", "Notes/a.md"}, {"old", "line one\nline two"}, {"new", "first\nsecond"}});
  EXPECT_EQ(on_disk("Notes/a.md"), "first\r\nsecond\r\naaa\r\n");
  // CRLF in the passage matches as well, and an empty `new` deletes it, line end included.
  ok("edit_page", {{"path", "Notes/a.md"}, {"old", "second\r\n"}, {"new", ""}});
  EXPECT_EQ(on_disk("Notes/a.md"), "first\r\naaa\r\n");
}

TEST_F(WritingTools, AChangeMadeMeanwhileFailsTheWrite) {
  start();
  put("Notes/a.md", "old text\n");
  // The revision is taken before the second put(), so it is out of date by the time of the write.
  // That is the state a run is in when someone saves the page after it looked.
  auto entry = runner.block_on(registry->entry(vault, "Notes/a.md")).value().value();
  put("Notes/a.md", "someone else's text\n");
  // The last argument is the revision the writer believes the file has. value() unwraps the call
  // itself; what is left is the outcome of the write, which must be an error.
  auto stale = runner.block_on(write_vault_file(*context, vault, "Notes/a.md", "mine\n", entry.rev)).value();
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "the file changed while the run was working; read it again");
  EXPECT_EQ(on_disk("Notes/a.md"), "someone else's text\n");
  auto created = runner.block_on(write_vault_file(*context, vault, "Notes/a.md", "mine\n", 0)).value();
  ASSERT_FALSE(created);  // create-only never overwrites
}

TEST_F(WritingTools, WritesOutsideTheWriteSetAreOutOfScope) {
  RunRequest req = request();
  // Reading stays allowed, so the refusals below come from the missing right to write.
  req.vaults[0].write_mode = WriteMode::none;
  start(req);
  const std::string v = vault.to_string();
  EXPECT_EQ(error("write_page", {{"path", "a.md"}, {"content", "x"}}), "out of scope: write " + v + ":a.md");
  // No path was given, yet the message names the log that would have been written.
  EXPECT_EQ(error("append_log", {{"line", "x"}}), "out of scope: write " + v + ":Wiki/log.md");
  // The page has to exist, or edit_page and delete_page could fail for want of it and prove
  // nothing about the scope.
  put("b.md", "b\n");
  EXPECT_EQ(error("edit_page", {{"path", "b.md"}, {"old", "b"}, {"new", "c"}}), "out of scope: write " + v + ":b.md");
  EXPECT_EQ(error("delete_page", {{"path", "b.md"}}), "out of scope: write " + v + ":b.md");
  EXPECT_TRUE(on_disk("b.md"));
}

TEST_F(WritingTools, JobsNeverDeleteAndLogTheirMoves) {
  RunRequest req = request();
  // The first list of patterns is what the job may read, here everything; the second is what it
  // may write.
  req.job = Job{"tidy", {"**"}, {"Team/**", "Wiki/**"}, vault};
  start(req);
  EXPECT_EQ(tools.size(), 13u);
  // A job reaches delete_page only by name: the run loop has no such tool for it.
  EXPECT_EQ(error("delete_page", {{"path", "Team/a.md"}}), "invalid arguments: no such tool: delete_page");
  put("Team/Notes/a.md", "# A\n");
  put("Team/Index.md", "[[a]]\n");
  put("Elsewhere.md", "[[a]]\n");  // readable, not writable
  // Moving a page rewrites the links to it, and a rewrite is a write. Elsewhere.md links to the
  // page and lies outside the write set, so the whole move is refused before a file is touched.
  EXPECT_EQ(error("move_page", {{"from", "Team/Notes/a.md"}, {"to", "Team/Notes/b.md"}}),
            "refused: pages link to Team/Notes/a.md outside this job's write set (Elsewhere.md); nothing was moved");
  put("Elsewhere.md", "no link\n");
  // With the link in Elsewhere.md gone, Team/Index.md is the one page left to relink, which is the
  // 1 in the log line below.
  const std::string moved = ok("move_page", {{"from", "Team/Notes/a.md"}, {"to", "Team/Notes/b.md"}});
  // The log is the one in a Wiki folder beside the moved page, not the vault's own Wiki/log.md. It
  // did not exist, so it begins with a heading.
  EXPECT_NE(moved.find("; logged in Team/Notes/Wiki/log.md"), std::string::npos) << moved;
  const auto log = on_disk("Team/Notes/Wiki/log.md").value_or("");
  EXPECT_TRUE(log.starts_with("# Log\n\n- ")) << log;
  EXPECT_NE(log.find(" move: Team/Notes/a.md \u2192 Team/Notes/b.md (1 page(s) relinked)\n"), std::string::npos) << log;
  EXPECT_EQ(changes().back().origin, contracts::ChangeOrigin::job("tidy"));
  EXPECT_EQ(error("move_page", {{"from", "Team/Notes/b.md"}, {"to", "Team/Index.md"}}),
            "Team/Index.md already exists; move_page never overwrites, pick another name");
  // The target exists here too, but the answer is about the equal paths, so that check has to come
  // before the one for an existing file.
  EXPECT_EQ(error("move_page", {{"from", "Team/Notes/b.md"}, {"to", "Team/Notes/b.md"}}),
            "invalid arguments: from and to are the same path");
}

TEST_F(WritingTools, SaveAttachmentNeverOverwrites) {
  RunRequest req = request();
  req.uploads = {Upload{"u1", "scan.pdf", "application/pdf", {'%', 'P', 'D', 'F', 0, 1, 2}}};
  start(req);
  // With no name given, the upload's own file name is added to the folder.
  EXPECT_EQ(ok("save_attachment", {{"upload", "u1"}, {"folder", "Sources/Health"}}),
            R"({"bytes":7,"path":"Sources/Health/scan.pdf"})");
  // The length is spelled out because the content holds a zero byte, at which a plain C string
  // would end after 4 of the 7 bytes.
  EXPECT_EQ(on_disk("Sources/Health/scan.pdf"), std::string("%PDF\0\1\2", 7));
  EXPECT_EQ(error("save_attachment", {{"upload", "u1"}, {"folder", "Sources/Health"}}),
            "Sources/Health/scan.pdf exists; choose another name");
  // Attachments is taken just as it stands: a folder below it, another case of letters and an
  // unrelated folder are all refused.
  for (const char* folder : {"Attachments/2024", "attachments", "Notes"}) {
    EXPECT_EQ(error("save_attachment", {{"upload", "u1"}, {"folder", folder}}),
              "invalid arguments: folder must be Sources/<Area> or Attachments");
  }
  // Sources/<Area> may also lie below Archive. A name that is not a string is passed over and the
  // upload's own is used, unlike the slash in the next call, which is an error.
  EXPECT_EQ(ok("save_attachment", {{"upload", "u1"}, {"folder", "Archive/Sources/Old"}, {"name", 3}}),
            R"({"bytes":7,"path":"Archive/Sources/Old/scan.pdf"})");
  EXPECT_EQ(error("save_attachment", {{"upload", "u1"}, {"folder", "Attachments"}, {"name", "a/b.pdf"}}),
            "invalid arguments: name must be a file name");
  EXPECT_EQ(error("save_attachment", {{"upload", "zz"}}), "not found: upload zz");
  EXPECT_EQ(error("save_attachment", {{"folder", "Attachments"}}), "invalid arguments: upload is required");
}

TEST_F(WritingTools, CalendarAndContactFilesReadBackInOtherReaders) {
  start();
  // The summary has each character that iCalendar text must escape (comma, semicolon, backslash,
  // line feed) and a lone carriage return, which has no escape.
  const std::string event = ok("calendar_write", {{"calendar", "Work"},
                                                  {"summary", "Plan, review; a\\b\nnext\rline"},
                                                  {"start", "2024-05-01T09:00:00+02:00"},
                                                  {"end", "2024-05-01T10:00:00+02:00"},
                                                  {"location", "Room 1"}});
  const std::string event_path = nlohmann::json::parse(event)["path"];
  EXPECT_TRUE(event_path.starts_with("Calendar/Work/"));
  const std::string ics = on_disk(event_path).value_or("");
  // Times are stored in UTC: 09:00 at +02:00 becomes 070000Z.
  EXPECT_NE(ics.find("\r\nDTSTART:20240501T070000Z\r\nDTEND:20240501T080000Z\r\n"), std::string::npos) << ics;
  // The line feed is written as a backslash and an n; the carriage return is dropped, which joins
  // "next" and "line".
  EXPECT_NE(ics.find("SUMMARY:Plan\\, review\\; a\\\\b\\nnextline\r\n"), std::string::npos) << ics;
  // A start that is a date without a time makes an all-day event. The end must then be a date too,
  // as the next call shows.
  ok("calendar_write", {{"calendar", "Work"}, {"summary", "Holiday"}, {"start", "2024-05-03"}});
  EXPECT_EQ(error("calendar_write", {{"calendar", "Work"}, {"summary", "x"}, {"start", "2024-05-01"}, {"end", "2024-05-02T10:00:00Z"}}),
            "invalid arguments: end must be YYYY-MM-DD for an all-day event");
  EXPECT_EQ(error("calendar_write", {{"calendar", "Work"}}), "invalid arguments: summary is required");
  const auto events = nlohmann::json::parse(ok("calendar_query", {{"vault", vault.to_string()}}))["events"];
  // The two refused calls wrote nothing, so just the timed event and the holiday are found.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["start"], "2024-05-01T07:00:00Z");
  EXPECT_EQ(events[0]["summary"], "Plan, review; a\\b\nnextline");
  EXPECT_EQ(events[1]["start"], "2024-05-03");
  EXPECT_EQ(events[1]["allDay"], true);
  // Month and day need both digits; 5 for 05 is not accepted.
  EXPECT_EQ(error("calendar_query", {{"from", "2024-5-1"}}), "invalid arguments: 2024-5-1 is not YYYY-MM-DD");

  // Among the addresses is a number, which is left out while the rest of the card is still
  // written. The carriage return at the end of the note is dropped, as in the calendar.
  const std::string card = ok("contacts_write", {{"book", "Friends"},
                                                 {"fn", "Ann Lee"},
                                                 {"emails", {"ann@example.org", 5}},
                                                 {"note", "likes tea, coffee; not\nbeer\r"}});
  const std::string card_path = nlohmann::json::parse(card)["path"];
  // The search ignores case: "ANN" finds "Ann Lee".
  const auto found = nlohmann::json::parse(ok("contacts_query", {{"q", "ANN"}}))["contacts"];
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["emails"], nlohmann::json::array({"ann@example.org"}));
  EXPECT_EQ(found[0]["note"], "likes tea, coffee; not\nbeer");
  EXPECT_EQ(nlohmann::json::parse(ok("contacts_query", {{"q", "nobody"}}))["contacts"].size(), 0u);

  // python3-icalendar and python3-vobject read the files as written.
  auto check = nimbrel::testing::run_program(
      {"/usr/bin/python3", "-c",
       "import sys, icalendar, vobject\n"
       "c=icalendar.Calendar.from_ical(open(sys.argv[1],'rb').read())\n"
       "e=[x for x in c.walk('VEVENT')][0]\n"
       "print(str(e['SUMMARY']).replace('\\n','|'), e['DTSTART'].dt.isoformat())\n"
       "v=vobject.readOne(open(sys.argv[2]).read())\n"
       "print(v.fn.value, v.note.value.replace('\\n','|'), len(v.contents.get('email',[])))\n",
       (root() / event_path).string(), (root() / card_path).string()},
      {.error_output = nimbrel::testing::ErrorOutput::discard});
  // The skip comes last, so the checks above have already run and count even where the Python
  // packages are not installed.
  if (!check || check->exit_code != 0) GTEST_SKIP() << "python3-icalendar or python3-vobject is missing";
  // The script prints line feeds as "|", which keeps each file's values on one line. The count at
  // the end is the number of e-mail addresses.
  EXPECT_EQ(check->output, "Plan, review; a\\b|nextline 2024-05-01T07:00:00+00:00\nAnn Lee likes tea, coffee; not|beer 1\n");
}

// Lines of more than 75 octets are folded (RFC 5545 3.1), so readers that keep to the limit
// take the whole value.
void expect_folded(const std::string& text) {
  // Each turn measures one line without its CRLF, then steps over the CRLF. The last line needs
  // one too, or the search fails. An empty text passes unmeasured, so callers parse it afterwards,
  // which would show a file that was not there.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "no CRLF after octet " << at;
    EXPECT_LE(end - at, 75u) << text.substr(at, end - at);
    at = end + 2;
  }
}

TEST_F(WritingTools, WrittenEventsReadBackAsGiven) {
  start();
  // 87 bytes in UTF-8, more than one line can hold even without the property's name, and with
  // accented letters and a dash that must come back whole after folding.
  const std::string long_place = "Salle \u00e9t\u00e9 " + std::string(30, 'x') + " \u2014 " + std::string(40, 'y');
  // `args` is what the tool is given; the fields after it are what the parsed file must say, with
  // times in UTC.
  struct Case {
    const char* name;
    nlohmann::json args;
    const char* start;
    const char* end;
    bool all_day;
    std::optional<std::string> location;
    std::optional<std::string> description;
  };
  // The end of an all-day event is the first day after it: 3 May alone ends on 4 May, and an end
  // equal to the start still gives one day. Timed events are compared as instants: 10:00 at +02:00
  // is 08:00Z and 09:30 at +01:00 is 08:30Z, so that end is later. A timed event without an end
  // gets its start as the end.
  const Case cases[] = {
      {"all day, one day", {{"start", "2024-05-03"}}, "2024-05-03", "2024-05-04", true, std::nullopt, std::nullopt},
      {"all day, three days, located",
       {{"start", "2024-05-03"}, {"end", "2024-05-06"}, {"location", "Hut; north, \\ side"}},
       "2024-05-03", "2024-05-06", true, "Hut; north, \\ side", std::nullopt},
      {"timed, located",
       {{"start", "2024-05-01T09:00:00+02:00"}, {"end", "2024-05-01T10:30:00+02:00"}, {"location", long_place}},
       "2024-05-01T07:00:00Z", "2024-05-01T08:30:00Z", false, long_place, std::nullopt},
      {"timed, no end, no location",
       {{"start", "2024-05-02T23:15:00Z"}, {"description", "one\ntwo, three"}},
       "2024-05-02T23:15:00Z", "2024-05-02T23:15:00Z", false, std::nullopt, "one\ntwo, three"},
      {"all day, ending the day it starts", {{"start", "2026-12-20"}, {"end", "2026-12-20"}}, "2026-12-20", "2026-12-21",
       true, std::nullopt, std::nullopt},
      {"timed, the end earlier by the clock of another offset",
       {{"start", "2026-12-20T10:00:00+02:00"}, {"end", "2026-12-20T09:30:00+01:00"}}, "2026-12-20T08:00:00Z",
       "2026-12-20T08:30:00Z", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json args = c.args;
    args["calendar"] = "Work";
    // The 70 dots push the summary line past 75 octets in every case, so folding is tried even
    // where the other fields are short.
    args["summary"] = std::string(c.name) + std::string(70, '.');
    const auto answer = nlohmann::json::parse(ok("calendar_write", args));
    const std::string text = on_disk(answer["path"]).value_or("");
    expect_folded(text);
    const auto object = ical::parse_calendar_object(text);
    ASSERT_TRUE(object) << object.error().message() << "\n" << text;
    // The window spans all days the library can express, up to the last second of the last one, so
    // no event is missed because of its date.
    const auto occurrences = ical::expand_occurrences(object->calendar.components, ical::DateTime::midnight(ical::min_days),
                                                      ical::DateTime{ical::max_days, 86399, 0}, std::nullopt);
    ASSERT_EQ(occurrences.size(), 1u) << text;
    const ical::Occurrence& o = occurrences[0];
    // The id in the tool's answer must be the UID in the file, or a caller could not find the
    // event again by it.
    EXPECT_EQ(o.uid, answer["id"]);
    EXPECT_EQ(o.summary, args["summary"]);
    EXPECT_EQ(ical::format_event_time(o.display_start), c.start);
    EXPECT_EQ(ical::format_event_time(o.display_end), c.end);
    EXPECT_EQ(o.all_day, c.all_day);
    EXPECT_EQ(o.location, c.location);
    EXPECT_EQ(o.description, c.description);
    // An occurrence does not show the time stamp, so it is looked up in the component itself; RFC
    // 5545 asks for one in each event.
    EXPECT_TRUE(ical::find_property(ical::master_component(object->calendar.components)->properties, "DTSTAMP"));
  }
}

TEST_F(WritingTools, AnEventEndingBeforeItStartsIsRefused) {
  start();
  // The ends are early by an hour, a second, two days and one day. An all-day end on the starting
  // day itself is accepted, so one day earlier is the nearest that must fail.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-20T10:00:00Z", "2026-12-20T09:00:00Z"},
      {"2026-12-20T10:00:00+01:00", "2026-12-20T09:59:59+01:00"},
      {"2026-12-22", "2026-12-20"},
      {"2026-12-22", "2026-12-21"},
  };
  for (const auto& [begin, end] : cases) {
    SCOPED_TRACE(std::string(begin) + " to " + end);
    EXPECT_EQ(error("calendar_write", {{"calendar", "Work"}, {"summary", "x"}, {"start", begin}, {"end", end}}),
              "invalid arguments: the end is before the start");
  }
  // The refusal comes before anything is created: not even the folder may be there.
  EXPECT_FALSE(fs::exists(root() / "Calendar"));
}

// A person's editor writes between the model's read and its whole-page write.
TEST_F(WritingTools, AWholePageWriteKeepsWhatChangedSinceTheRead) {
  start();
  put("Notes/a.md", "first\n");
  // This read is what the later write is measured against: the run now knows the page at this
  // revision, and the put() that follows moves the page past it.
  EXPECT_EQ(ok("read_page", {{"path", "Notes/a.md"}}), "first\n");
  put("Notes/a.md", "# A\nfirst\nthe person's line\n");
  EXPECT_EQ(error("write_page", {{"path", "Notes/a.md"}, {"content", "first\nthe model's line\n"}}),
            "the file changed since you read it; read it again before writing it");
  EXPECT_EQ(on_disk("Notes/a.md"), "# A\nfirst\nthe person's line\n");
  // Read again (a section will do), the page is the model's to replace; its own writes do not
  // stand in its way.
  ok("read_page", {{"path", "Notes/a.md"}, {"heading", "A"}});
  ok("write_page", {{"path", "Notes/a.md"}, {"content", "one\n"}});
  ok("edit_page", {{"path", "Notes/a.md"}, {"old", "one"}, {"new", "two"}});
  ok("append_log", {{"path", "Notes/a.md"}, {"line", "three"}});
  ok("write_page", {{"path", "Notes/a.md"}, {"content", "four\n"}});
  EXPECT_EQ(on_disk("Notes/a.md"), "four\n");
  // An edit keeps a change it never read, and so the page is still not the model's to replace.
  put("Notes/a.md", "four\nthe person's line\n");
  ok("edit_page", {{"path", "Notes/a.md"}, {"old", "four"}, {"new", "five"}});
  EXPECT_EQ(on_disk("Notes/a.md"), "five\nthe person's line\n");
  EXPECT_EQ(error("write_page", {{"path", "Notes/a.md"}, {"content", "five\n"}}),
            "the file changed since you read it; read it again before writing it");
  // A page the run never read is written as it stands, as before.
  put("Notes/b.md", "b\n");
  ok("write_page", {{"path", "Notes/b.md"}, {"content", "new b\n"}});
  EXPECT_EQ(on_disk("Notes/b.md"), "new b\n");
}

TEST_F(WritingTools, EditsAndAppendsChangeOnlyTheirOwnBytes) {
  start();
  struct Case {
    const char* name;
    std::string page;
    const char* tool;
    nlohmann::json args;
    std::string after;
  };
  // \xe9 followed by a space is not valid UTF-8. A tool that decoded the page and encoded it again
  // would change or refuse that byte, though the edit is on another line.
  const std::string latin1 = "caf\xe9 au lait\nsecond\n";
  // New text takes the page's line ends in both directions: LF becomes CRLF in a CRLF page, and
  // CRLF becomes LF in an LF page. Where the last line has no break, the append first adds one, so
  // "- two" and "- three" do not run together.
  const Case cases[] = {
      {"an edit beside bytes that are no UTF-8", latin1, "edit_page", {{"old", "second"}, {"new", "2nd"}},
       "caf\xe9 au lait\n2nd\n"},
      {"an append after bytes that are no UTF-8", latin1, "append_log", {{"line", "third"}}, latin1 + "- third\n"},
      {"two lines for one in a CRLF page", "a1\r\nb1\r\nc1\r\n", "edit_page", {{"old", "b1"}, {"new", "b1\nb2"}},
       "a1\r\nb1\r\nb2\r\nc1\r\n"},
      {"a CRLF passage given in LF", "a1\r\nb1\r\n", "edit_page", {{"old", "a1\nb1"}, {"new", "x\ny\nz"}},
       "x\r\ny\r\nz\r\n"},
      {"CRLF given for an LF page", "a1\nb1\n", "edit_page", {{"old", "b1"}, {"new", "b1\r\nb2"}}, "a1\nb1\nb2\n"},
      {"an append to a CRLF page", "# Log\r\n\r\n- one\r\n", "append_log", {{"line", "two"}},
       "# Log\r\n\r\n- one\r\n- two\r\n"},
      {"an append to a CRLF page without a last line break", "- one\r\n- two", "append_log", {{"line", "three"}},
       "- one\r\n- two\r\n- three\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own page, so nothing carries over from the one before.
    put("Notes/log.md", c.page);
    nlohmann::json args = c.args;
    args["path"] = "Notes/log.md";
    ok(c.tool, args);
    EXPECT_EQ(on_disk("Notes/log.md"), c.after);
  }
  put("Notes/log.md", "- one\n");
  // A carriage return counts as a line break, alone or before a line feed; otherwise one call
  // could add what some readers take for two lines.
  for (const char* line : {"two\rthree", "two\r\nthree"}) {
    EXPECT_EQ(error("append_log", {{"path", "Notes/log.md"}, {"line", line}}),
              "invalid arguments: line must be one non-empty line");
  }
  EXPECT_EQ(on_disk("Notes/log.md"), "- one\n");
}

// Another program's settings are as much outside input's target as the assistant's own.
TEST_F(WritingTools, OtherProgramsFoldersAreControlWrites) {
  start();  // a client that cannot ask
  // Three of these folders belong to other programs, the last two entries to the assistant. The
  // guard covers files inside such folders and also a single file at the vault's root.
  for (const char* path : {".obsidian/app.json", ".stfolder/marker", ".stversions/a.md", ".nimbrel/agent/x.md",
                           ".nimbrelignore"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error("write_page", {{"path", path}, {"content", "{}"}}),
              "changing " + std::string(path) +
                  " needs the user's confirmation and this client cannot ask; tell the user what you would change "
                  "instead");
    // Being unable to ask has to mean no: the file must not exist after the refusal.
    EXPECT_FALSE(on_disk(path));
  }
  // put() goes round the tools and so is not stopped. With the page there and the passage in it,
  // the edit can fail for the missing confirmation alone.
  put(".obsidian/app.json", "{}\n");
  EXPECT_EQ(error("edit_page", {{"path", ".obsidian/app.json"}, {"old", "{}"}, {"new", "{\"a\":1}"}}),
            "changing .obsidian/app.json needs the user's confirmation and this client cannot ask; tell the user what "
            "you would change instead");
  EXPECT_EQ(on_disk(".obsidian/app.json"), "{}\n");
}

TEST_F(WritingTools, WrittenContactsReadBackAsGiven) {
  start();
  struct Case {
    const char* name;
    nlohmann::json args;
    std::vector<std::string> emails, phones;
    std::optional<std::string> org, note;
  };
  // A line feed, accented letters and 90 letters in a row: the note needs escaping and folding at
  // once.
  const std::string long_note = "Met at the \u00e9t\u00e9 fair; likes tea, not coffee\n" + std::string(90, 'n');
  // Fields that were not given must come back absent, not as empty text. In vCard a semicolon
  // separates the parts of ORG, so "Acme; Sales" returns as one name only if it was escaped; the
  // commas in the name and the phone number are tried in the same way.
  const Case cases[] = {
      {"name only", {{"fn", "Cher"}}, {}, {}, std::nullopt, std::nullopt},
      {"every field",
       {{"fn", "Ann Lee, PhD"},
        {"emails", {"ann@example.org", "a.lee@example.com"}},
        {"phones", {"+1 555 0100, ext. 2"}},
        {"org", "Acme; Sales"},
        {"note", long_note}},
       {"ann@example.org", "a.lee@example.com"}, {"+1 555 0100, ext. 2"}, "Acme; Sales", long_note},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json args = c.args;
    args["book"] = "Friends";
    const auto answer = nlohmann::json::parse(ok("contacts_write", args));
    const std::string text = on_disk(answer["path"]).value_or("");
    expect_folded(text);
    const auto card = vcard::parse_vcard(text);
    ASSERT_TRUE(card) << card.error().message() << "\n" << text;
    const auto& properties = card->properties;
    EXPECT_EQ(ical::property_text(properties, "VERSION"), "4.0");
    // As with events, the id in the answer is the UID in the file.
    EXPECT_EQ(ical::property_text(properties, "UID"), answer["id"]);
    EXPECT_EQ(vcard::contact_name(properties), args["fn"]);
    EXPECT_EQ(vcard::vcard_emails(properties), c.emails);
    EXPECT_EQ(vcard::vcard_phones(properties), c.phones);
    EXPECT_EQ(vcard::vcard_org(properties), c.org);
    EXPECT_EQ(ical::property_text(properties, "NOTE"), c.note);
  }
}

}  // namespace
}  // namespace nimbrel::agent::testing
