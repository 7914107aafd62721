// The task list and ticking tasks on open copies; the server's task list is asked of the fake
// server in task_server_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/commands/tasks_commands.h"
#include "app/commands/tests/vault_fixture.h"
#include "testing/run_program.h"

namespace nimbrel::app::testing {
namespace {

// `props` must end each of its lines with CRLF, since END:VTODO is joined on directly.
std::string todo(std::string_view props) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VTODO\r\nUID:todo-1\r\n" + std::string(props) +
         "END:VTODO\r\nEND:VCALENDAR\r\n";
}

class TaskCommands : public VaultFixture {
 protected:
  void SetUp() override { start({copy_record(vault_a), copy_record(vault_b)}); }

  // "vault-suffix:path:line text" per task, in answer order.
  std::vector<std::string> listed(nlohmann::json args = nlohmann::json::object()) {
    std::vector<std::string> out;
    for (const auto& item : ok("tasks_list", args)) {
      // An id has 26 characters, so substr(24) keeps the last two: "AB" stands for vault_a and
      // "AD" for vault_b in the expected lists.
      out.push_back(item["vault"].get<std::string>().substr(24) + ":" + item["path"].get<std::string>() + ":" +
                    std::to_string(item["line"].get<std::uint64_t>()) + " " + item["text"].get<std::string>());
    }
    return out;
  }
  // Arguments for task_set on vault_a. `text` is the line the caller believes to be there, and
  // page lines count from 1.
  nlohmann::json set(std::string_view path, std::uint64_t line, std::string_view text, bool done,
                     nlohmann::json today = "2024-05-01") {
    return {{"vault", vault_a}, {"path", path}, {"line", line}, {"text", text}, {"done", done}, {"today", today}};
  }
  std::string read(std::string_view path) {
    return ok("fs_read", {{"vault", vault_a}, {"path", path}})["text"].get<std::string>();
  }
};

TEST_F(TaskCommands, ListsOrderedAcrossVaultsWithStatesAndLimit) {
  write(vault_a, "Projects/a.md",
        "---\ntags: [WORK]\n---\n# Plan\n- [ ] later\n- [ ] soon 📅 2024-02-01\n- [x] shipped ✅ 2024-05-01\n"
        "- [-] dropped\n");
  write(vault_b, "b.md", "- [ ] first 📅 2024-01-01\n- [ ] urgent ⏫\n- [x] older ✅ 2024-04-01\n- [ ] low 🔽 #work\n");
  write(vault_b, "Calendar/home/c.ics", todo("SUMMARY:Call mum\r\nPRIORITY:5\r\n"));

  EXPECT_EQ(listed(), (std::vector<std::string>{"AD:b.md:1 first", "AB:Projects/a.md:6 soon", "AD:b.md:2 urgent",
                                                "AD:Calendar/home/c.ics:0 Call mum", "AB:Projects/a.md:5 later",
                                                "AD:b.md:4 low"}));
  // Finished tasks run the other way, latest completion first. The cancelled "[-]" task counts as
  // done and, having no date, comes last.
  EXPECT_EQ(listed({{"state", "done"}}), (std::vector<std::string>{"AB:Projects/a.md:7 shipped",
                                                                   "AD:b.md:3 older", "AB:Projects/a.md:8 dropped"}));
  EXPECT_EQ(listed({{"state", "all"}, {"limit", 3}}),
            (std::vector<std::string>{"AD:b.md:1 first", "AB:Projects/a.md:6 soon", "AD:b.md:2 urgent"}));
  EXPECT_EQ(listed({{"limit", 0}}), std::vector<std::string>{});
  // The leading "#" and the case of the tag do not matter: "#Work" finds both WORK in the front
  // matter and the inline #work.
  EXPECT_EQ(listed({{"tag", "#Work"}}), (std::vector<std::string>{"AB:Projects/a.md:6 soon",
                                                                  "AB:Projects/a.md:5 later", "AD:b.md:4 low"}));
  // "none" selects tasks without a priority; the other three open tasks in this vault each carry
  // one.
  EXPECT_EQ(listed({{"priority", "none"}, {"vaults", {vault_b}}}), (std::vector<std::string>{"AD:b.md:1 first"}));
  // An empty list means no vault at all, whereas leaving `vaults` out, as in the first call, means
  // all of them. Ids that are malformed or unknown are passed over without an error.
  EXPECT_EQ(listed({{"vaults", nlohmann::json::array()}}), std::vector<std::string>{});
  EXPECT_EQ(listed({{"vaults", {"not an id", "01HZX3Q7N7B0V5Y8K4W2C6M9ZZ"}}}), std::vector<std::string>{});

  const auto first = ok("tasks_list", {{"vaults", {vault_b}}, {"limit", 1}});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["raw"], "- [ ] first 📅 2024-01-01");
  EXPECT_EQ(first[0]["due"], "2024-01-01");
  EXPECT_EQ(first[0]["kind"], "line");
  // Every kind of task (dates, priorities, a heading, a to-do's uid) is as its record describes it.
  EXPECT_EQ(commands::described_by<std::vector<TaskItem>>(ok("tasks_list", {{"state", "all"}})), std::nullopt);
}

TEST_F(TaskCommands, OnlyTaskFilesInTheFolderCount) {
  for (const char* path : {"Templates/t.md", "Upper.MD", "calendar/c.ics", "Projects2/c.md",
                           "Projects/x/b.md", "Projects/a.md", "Notes/Templates/n.md", "Projects/empty.md"}) {
    // Each task names its own path, so a wrong entry in a list shows which file it came from.
    write(vault_a, path, std::string_view(path) == "Projects/empty.md" ? "" : "- [ ] in " + std::string(path));
  }
  write(vault_a, "Calendar/c.ics", todo("SUMMARY:Todo\r\n"));
  // Five of the nine files count. Templates is skipped at the top of the vault but not inside
  // Notes, and Upper.MD and calendar/c.ics stay out, their names differing only in case from ones
  // that would count.
  EXPECT_EQ(listed({{"vaults", {vault_a}}}),
            (std::vector<std::string>{"AB:Calendar/c.ics:0 Todo", "AB:Notes/Templates/n.md:1 in Notes/Templates/n.md",
                                      "AB:Projects/a.md:1 in Projects/a.md", "AB:Projects/x/b.md:1 in Projects/x/b.md",
                                      "AB:Projects2/c.md:1 in Projects2/c.md"}));
  const std::vector<std::string> projects{"AB:Projects/a.md:1 in Projects/a.md",
                                          "AB:Projects/x/b.md:1 in Projects/x/b.md"};
  // The folder is matched by whole path segments, so Projects2 is not inside Projects. Blanks
  // around the name are trimmed, and a name of blanks alone sets no filter.
  EXPECT_EQ(listed({{"folder", "Projects"}}), projects);
  EXPECT_EQ(listed({{"folder", "  Projects "}}), projects);
  EXPECT_EQ(listed({{"folder", "  "}}).size(), 5u);
  EXPECT_EQ(error("tasks_list", {{"folder", "../x"}}), "invalid_path: dot segment");
}

TEST_F(TaskCommands, AnUnchangedFileIsNotReadAgain) {
  write(vault_a, "a.md", "- [ ] one\n");
  EXPECT_EQ(listed({{"vaults", {vault_a}}}), std::vector<std::string>{"AB:a.md:1 one"});
  // Changed behind the store's back: the listing's hash stays, so the cached scan answers.
  const auto file = dir / ("copy-" + std::string(vault_a)) / "a.md";
  std::ofstream(file, std::ios::trunc) << "- [ ] two\n";
  EXPECT_EQ(listed({{"vaults", {vault_a}}}), std::vector<std::string>{"AB:a.md:1 one"});
  // A write through the command gives the file a new hash, so the cached scan no longer applies.
  write(vault_a, "a.md", "- [ ] three\n");
  EXPECT_EQ(listed({{"vaults", {vault_a}}}), std::vector<std::string>{"AB:a.md:1 three"});
}

TEST_F(TaskCommands, TicksAndReopensPageTasks) {
  // The page mixes what an edit could damage: CRLF line ends, an empty line, an indented task with
  // trailing blanks, and a last line without a newline.
  const auto first = write(vault_a, "shop.md", "# Shop\r\n\r\n- [ ] Buy milk\r\n  - [ ] Indented task  \r\n- [-] Skip");
  const auto ticked = ok("task_set", set("shop.md", 3, "- [ ] Buy milk", true));
  EXPECT_EQ(ticked["changed"], true);
  EXPECT_GT(ticked["entry"]["rev"], first["rev"]);
  EXPECT_EQ(ticked["entry"]["path"], "shop.md");
  EXPECT_EQ(read("shop.md"), "# Shop\r\n\r\n- [x] Buy milk ✅ 2024-05-01\r\n  - [ ] Indented task  \r\n- [-] Skip");

  // Ticking a finished task writes nothing: the entry, with its revision, equals the one from the
  // first tick.
  const auto again = ok("task_set", set("shop.md", 3, "- [x] Buy milk ✅ 2024-05-01", true));
  EXPECT_EQ(again, (nlohmann::json{{"changed", false}, {"entry", ticked["entry"]}}));
  EXPECT_EQ(ok("task_set", set("shop.md", 5, "- [-] Skip", false))["changed"], false);

  // Blanks at the end of the given text are ignored, and so are those at the end of the line in
  // the next call, where ticking also drops them from the file. The date is checked for shape and
  // not against the calendar, so 2024-99-99 is stored as given.
  ok("task_set", set("shop.md", 3, "- [x] Buy milk ✅ 2024-05-01  ", false));
  ok("task_set", set("shop.md", 4, "  - [ ] Indented task", true, "2024-99-99"));
  EXPECT_EQ(read("shop.md"), "# Shop\r\n\r\n- [ ] Buy milk\r\n  - [x] Indented task ✅ 2024-99-99\r\n- [-] Skip");

  // A date of the wrong shape gives way to today's.
  ok("task_set", set("shop.md", 3, "- [ ] Buy milk", true, "2024-5-1"));
  const std::string text = read("shop.md");
  const auto mark = text.find("✅ ");
  ASSERT_NE(mark, std::string::npos);
  // The check mark takes three bytes in UTF-8 and the space one, so the date starts at mark + 4.
  // Had "2024-5-1" been stored, these ten characters would be its eight plus CRLF. Below, the
  // character after a four-digit year must be a dash.
  EXPECT_NE(text.substr(mark + 4, 10), "2024-5-1\r\n");
  EXPECT_EQ(text.substr(mark + 4 + 4, 1), "-");
}

TEST_F(TaskCommands, Refusals) {
  write(vault_a, "a.md", "- [ ] task\n");
  write(vault_a, "Notes/a.txt", "- [ ] task\n");
  write(vault_a, "Other/a.ics", todo("SUMMARY:x\r\n"));
  write(vault_a, "Calendar/event.ics",
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:e\r\nSUMMARY:x\r\nDTSTART:20240101T100000Z\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n");
  // The name ends in .md, so this file passes the check on names and is refused for its content.
  ok("fs_write", {{"vault", vault_a}, {"path", "bin.md"}, {"bytesBase64", "/wA="}});
  const struct {
    nlohmann::json args;
    std::string expected;
  } cases[] = {
      {set("a.md", 0, "- [ ] task", true), "conflict: this task changed"},
      {set("a.md", 2, "- [ ] task", true), "conflict: this task changed"},
      {set("a.md", 1, "- [ ] tusk", true), "conflict: this task changed"},
      {set("a.md", 1, " - [ ] task", true), "conflict: this task changed"},
      {set("Notes/a.txt", 1, "- [ ] task", true), "bad_request: Notes/a.txt"},
      {set("Other/a.ics", 0, "x", true), "bad_request: Other/a.ics"},
      {set("Calendar/event.ics", 0, "x", true), "bad_request: no to-do in this file"},
      {set("bin.md", 1, "", true), "bad_request: not a text file"},
      {set("gone.md", 1, "- [ ] task", true), "not_found: no such file"},
      {set("../a.md", 1, "- [ ] task", true), "invalid_path: dot segment"},
  };
  for (const auto& c : cases) EXPECT_EQ(error("task_set", c.args), c.expected) << c.args.dump();
  EXPECT_EQ(read("a.md"), "- [ ] task\n");

  // Turns the open copy's membership into a view-only one. Reopening a task that is already open
  // is still answered, because nothing would be written.
  register_vault_access(*state, copy_record(vault_a, membership("view", "member")));
  EXPECT_EQ(error("task_set", set("a.md", 1, "- [ ] task", true)), "forbidden: this vault is read-only for you");
  EXPECT_EQ(ok("task_set", set("a.md", 1, "- [ ] task", false))["changed"], false);
}

TEST_F(TaskCommands, CompletesACalendarTodoThatAnotherReaderAccepts) {
  // The blank after the summary is deliberate: the caller's text is matched without it, yet the
  // list and the file keep it.
  write(vault_a, "Calendar/t.ics", todo("SUMMARY:Renew passport \r\nSTATUS:NEEDS-ACTION\r\nPRIORITY:1\r\n"));
  const auto done = ok("task_set", {{"vault", vault_a}, {"path", "Calendar/t.ics"}, {"line", 0},
                                    {"text", "Renew passport"}, {"done", true}});
  EXPECT_EQ(done["changed"], true);
  EXPECT_EQ(listed({{"state", "done"}}), std::vector<std::string>{"AB:Calendar/t.ics:0 Renew passport "});
  const std::string text = read("Calendar/t.ics");

  // The checks above need no Python and have already run. GTEST_SKIP returns from the test here,
  // so the rest runs only where the interpreter is present.
  if (!nimbrel::testing::program_available("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  // Prints one line from an independent parser. The completion time must carry a time zone and
  // equal both DTSTAMP and LAST-MODIFIED.
  const std::string script =
      "import sys\n"
      "try:\n  import icalendar\nexcept ImportError:\n  print('missing'); sys.exit(0)\n"
      "cal = icalendar.Calendar.from_ical(sys.stdin.read())\n"
      "t = [c for c in cal.walk('VTODO')][0]\n"
      "stamp = t.decoded('COMPLETED')\n"
      "print(t['SUMMARY'], '|', t['STATUS'], '|', t['PERCENT-COMPLETE'], '|', t['PRIORITY'], '|',\n"
      "      stamp.tzinfo is not None, stamp == t.decoded('DTSTAMP') == t.decoded('LAST-MODIFIED'))\n";
  auto out = nimbrel::testing::program_output({"/usr/bin/python3", "-c", script}, {.input = text});
  ASSERT_TRUE(out);
  if (*out == "missing\n") GTEST_SKIP() << "python3-icalendar is not installed (scripts/install-deps)";
  // Two blanks before the first bar: one is the summary's own, the other is print's separator. The
  // priority came through the edit untouched.
  EXPECT_EQ(*out, "Renew passport  | COMPLETED | 100 | 1 | True True\n");

  ok("task_set", {{"vault", vault_a}, {"path", "Calendar/t.ics"}, {"line", 9}, {"text", "Renew passport"},
                  {"done", false}});
  const std::string reopened = read("Calendar/t.ics");
  // With the colon the search finds only the property; the value in STATUS:COMPLETED is followed
  // by a line end.
  EXPECT_EQ(reopened.find("COMPLETED:"), std::string::npos);
  EXPECT_NE(reopened.find("STATUS:NEEDS-ACTION\r\n"), std::string::npos);
}

TEST(TaskQuery, BuiltFromTheFilter) {
  using commands::tasks_args::TaskFilter;
  using commands::tasks_args::TaskStateFilter;
  // The default state is written out, while unset fields are left out.
  EXPECT_EQ(build_task_query(commands::task_query(TaskFilter{})), "state=open");
  EXPECT_EQ(build_task_query(commands::task_query(TaskFilter{TaskStateFilter::done, {}, "#a b", {}, 5})),
            "state=done&tag=%23a%20b&limit=5");
  // An empty tag counts as unset. The folder's leading blank is kept as %20, "é" becomes its two
  // UTF-8 bytes %C3%A9, and the slash is escaped too.
  EXPECT_EQ(build_task_query(commands::task_query(TaskFilter{TaskStateFilter::all, " Caf\u00e9/x", "", "high", {}})),
            "state=all&folder=%20Caf%C3%A9%2Fx&priority=high");
}

}  // namespace
}  // namespace nimbrel::app::testing
