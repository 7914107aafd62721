// capture_source, capture_save and import_run on a local copy, through the command table.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "app/capture/text_rules.h"
#include "app/commands/tests/vault_fixture.h"
#include "app/settings/data_paths.h"

namespace nimbrel::app::testing {
namespace {

namespace fs = std::filesystem;

class CaptureCommands : public VaultFixture {
 protected:
  void SetUp() override { start({copy_record(vault_a)}); }

  // Reads through fs_read, so the tests see what a client would. The fallback text shows up when
  // the answer has no text key, as opposed to the command failing.
  std::string read(std::string_view path) {
    auto answer = ok("fs_read", {{"vault", vault_a}, {"path", path}});
    return answer.value("text", std::string("<missing>"));
  }
  // Taken once per test object and used in the expected paths and pages, which therefore hold as
  // long as the commands see the same local date.
  const std::string today = capture::local_date_text();
};

// The first line of the text gives both the title and the file name. In the tags "#ideas" loses
// its hash and the blank one is dropped, and the note goes above the full text.
TEST_F(CaptureCommands, TextItemBecomesASourcePageAndADailyEntry) {
  auto answer = ok("capture_source", {{"vault", vault_a},
                                      {"item", {{"kind", "text"}, {"text", "Buy milk\nand bread"}}},
                                      {"note", "read later"},
                                      {"tags", {"#ideas", " "}}});
  const std::string page = "Sources/" + today + " Buy milk.md";
  EXPECT_EQ(answer, nlohmann::json({{"path", page}}));
  EXPECT_EQ(read(page), "---\ntitle: \"Buy milk\"\ntags: [\"ideas\"]\ncaptured: " + today +
                            "\nlinks: []\n---\nread later\n\nBuy milk\nand bread\n");
  // The daily link leaves out the .md ending and shows the title as its label. The page made here
  // has no front matter, unlike the one capture_save makes.
  EXPECT_EQ(read("Daily/" + today + ".md"),
            "# " + today + "\n\n## Captured\n\n- [[Sources/" + today + " Buy milk|Buy milk]]\n");
  // The same stem again takes the next number.
  auto second = ok("capture_source", {{"vault", vault_a}, {"item", {{"kind", "text"}, {"text", "Buy milk"}}}});
  EXPECT_EQ(second["path"], "Sources/" + today + " Buy milk 2.md");
}

// With no title given, the name comes from the last part of the URL: my-first_post.html loses its
// ending, and the dash and underscore become spaces, giving "my first post".
TEST_F(CaptureCommands, LinkedPageGetsItsBackReference) {
  write(vault_a, "Projects/Plan.md", "Plan\n");
  ok("capture_source", {{"vault", vault_a}, {"item", {{"kind", "url"}, {"url", "https://example.org/my-first_post.html"}}},
                        {"link", "Projects/Plan.md"}, {"daily", false}});
  // The back reference is added after a blank line, and the text that was on the page stays in
  // front of it.
  EXPECT_EQ(read("Projects/Plan.md"), "Plan\n\nSources: [[Sources/" + today + " my first post]]\n");
  const std::string page = read("Sources/" + today + " my first post.md");
  EXPECT_TRUE(page.starts_with("---\nsource: https://example.org/my-first_post.html\n")) << page;
  // With daily set to false no daily page may appear, so the read has to fail. It goes through run
  // because a failure is the expected answer here.
  EXPECT_EQ(run("fs_read", {{"vault", vault_a}, {"path", "Daily/" + today + ".md"}}).has_value(), false);
}

// A linked page that is not UTF-8 is left alone, as a missing one is: rewriting it as text
// would replace its bytes.
TEST_F(CaptureCommands, ALinkedPageThatIsNotUtf8StaysAsItWas) {
  ok("fs_write", {{"vault", vault_a}, {"path", "Projects/Old.md"}, {"bytesBase64", "UGxhbv8K"}});  // "Plan\xFF\n"
  auto answer = ok("capture_source", {{"vault", vault_a}, {"item", {{"kind", "text"}, {"text", "t"}}}, {"link", "Projects/Old.md"}});
  // The capture itself succeeds; only the back reference is left out.
  EXPECT_TRUE(answer.contains("path"));
  EXPECT_EQ(ok("fs_read", {{"vault", vault_a}, {"path", "Projects/Old.md"}})["bytesBase64"], "UGxhbv8K");
}

TEST_F(CaptureCommands, FileItemsComeFromIntakeOnly) {
  const fs::path intake = app::intake_dir(state->data_dir);
  fs::create_directories(intake);
  std::ofstream(intake / "01ABC-report.pdf") << "%PDF-1.4";
  auto answer = ok("capture_source", {{"vault", vault_a},
                                      {"item", {{"kind", "file"}, {"path", (intake / "01ABC-report.pdf").string()},
                                                {"name", "report.pdf"}}}});
  EXPECT_EQ(answer["path"], "Sources/report.pdf.md");
  EXPECT_NE(read("Sources/report.pdf.md").find("\nattachment: \"report.pdf\"\n"), std::string::npos);
  EXPECT_EQ(ok("fs_read", {{"vault", vault_a}, {"path", "Sources/report.pdf"}})["bytesBase64"], "JVBERi0xLjQ=");
  // A successful capture uses up the intake entry. A refused one leaves it in place, which
  // HostileNamesAndIntakeEntries checks.
  EXPECT_FALSE(fs::exists(intake / "01ABC-report.pdf"));
  // A path outside the intake folder is refused even if the file exists, so a caller cannot pull
  // other local files into a vault.
  EXPECT_EQ(error("capture_source", {{"vault", vault_a}, {"item", {{"kind", "file"}, {"path", "/etc/passwd"}}}}),
            "bad_request: a file item must come from the shell's intake");
}

// Without an area, capture_save adds a line to the daily page instead of making a source page, so
// the answer names the daily page.
TEST_F(CaptureCommands, QuickCaptureNewestFirst) {
  EXPECT_EQ(ok("capture_save", {{"vault", vault_a}, {"item", {{"kind", "text"}, {"text", "first"}}}}),
            nlohmann::json({{"path", "Daily/" + today + ".md"}}));
  // The line feed in the note becomes a space, which keeps the entry on one list line. The new
  // entry goes directly under the heading, above "first".
  ok("capture_save", {{"vault", vault_a}, {"item", {{"kind", "url"}, {"url", "https://x.org"}}}, {"note", "a\nb"}});
  EXPECT_EQ(read("Daily/" + today + ".md"), "---\ntype: daily\ncreated: " + today + "\n---\n# " + today +
                                                "\n\n## Captured\n\n- a b  https://x.org\n- first\n");
  // An area turns the same command into one that writes a page below Sources. The URL's line
  // feeds, slashes and colons become single spaces in the file name, while in the front matter the
  // URL is quoted with its line feeds escaped, so its "---" cannot close the block.
  auto page = ok("capture_save", {{"vault", vault_a}, {"area", "Projects"},
                                  {"item", {{"kind", "url"}, {"url", "https://x.org/a\n---\nevil: 1"}}}});
  EXPECT_EQ(page["path"], "Sources/Projects/" + today + " https x.org a --- evil 1.md");
  EXPECT_NE(read(page["path"].get<std::string>()).find("source: \"https://x.org/a\\n---\\nevil: 1\"\n"), std::string::npos);
  EXPECT_EQ(error("capture_save", {{"vault", vault_a}, {"area", ".x"}, {"item", "t"}}),
            "bad_request: an area is one folder name");
}

// Three one-byte files count as importable: a.md, b.md and a/z.md. The rest of the tree is there
// to be skipped, each entry with its own reason.
TEST_F(CaptureCommands, FolderImport) {
  const fs::path source = dir / "outside";
  fs::create_directories(source / "a");
  fs::create_directories(source / ".obsidian");
  fs::create_directories(source / "a" / ".git");
  std::ofstream(source / "b.md") << "b";
  std::ofstream(source / "a.md") << "a";
  std::ofstream(source / "a" / "z.md") << "z";
  fs::create_symlink(source / "b.md", source / "link.md");
  // Opening a FIFO for reading blocks until a writer comes, so the scan has to judge it by its
  // type.
  ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);
  const nlohmann::json args = {{"source", "folder"}, {"path", source.string()}, {"vault", vault_a}};
  // A dry run needs no vault and still fills in "written", as the number a real run would write.
  // The same call without dryRun is refused further down.
  auto dry = ok("import_run", {{"source", "folder"}, {"path", source.string()}, {"dryRun", true}});
  EXPECT_EQ(dry["collections"][0]["written"], 3);
  // The order is part of the check: entries of the top folder come first, then those found in a.
  // Skipped folders are shown with a closing slash.
  EXPECT_EQ(dry["skipped"], nlohmann::json::parse(R"J([
      {"item": ".obsidian/", "reason": "Obsidian's settings stay in the original folder"},
      {"item": "link.md", "reason": "a symbolic link; links are not followed"},
      {"item": "pipe", "reason": "not a regular file"},
      {"item": "a/.git/", "reason": "not a vault path (hidden segment: .git)"}])J"));
  // The real run still writes 3 and finds 0 unchanged, so the dry run left nothing behind.
  auto real = ok("import_run", args);
  EXPECT_EQ(real["collections"][0],
            nlohmann::json({{"source", "outside"}, {"target", ""}, {"found", 3}, {"bytes", 3}, {"written", 3},
                            {"unchanged", 0}, {"failed", nlohmann::json::array()}}));
  EXPECT_EQ(read("a/z.md"), "z");
  // Changing one file in the vault makes the second run meet both cases: b.md and a/z.md are
  // unchanged, and a.md fails because an import does not overwrite other content.
  write(vault_a, "a.md", "changed");
  auto again = ok("import_run", args);
  EXPECT_EQ(again["collections"][0]["unchanged"], 2);
  EXPECT_EQ(again["collections"][0]["failed"],
            nlohmann::json::parse(R"J([{"item": "a.md", "reason": "a.md is already in the vault with other content"}])J"));
  EXPECT_EQ(read("a.md"), "changed");
  // Source names are compared with their case, so "Folder" is unknown although "folder" works.
  EXPECT_EQ(error("import_run", {{"source", "Folder"}, {"path", "x"}}), "bad_request: unknown import source Folder");
  EXPECT_EQ(error("import_run", {{"source", "folder"}, {"path", source.string()}}), "bad_request: an import needs a vault");
  EXPECT_EQ(error("import_run", {{"source", "folder"}, {"path", (dir / "none").string()}, {"vault", vault_a}}),
            "bad_request: that folder does not exist");
}

}  // namespace
}  // namespace nimbrel::app::testing

namespace nimbrel::app::testing {
namespace {

// File names and areas from outside: what the path rules refuse fails, nothing leaves the
// area's folder, and an intake entry that is not a regular file is never read.
TEST_F(CaptureCommands, HostileNamesAndIntakeEntries) {
  // The intake folder is created by the test, because the entries are placed there directly and
  // not through the shell.
  const fs::path intake = app::intake_dir(state->data_dir);
  fs::create_directories(intake);
  struct Case {
    std::string name;
    std::string error;  // "ok" when saved
  };
  // The first three names must fail under the vault's path rules. The last one shows that a slash
  // alone is allowed as long as the path stays below the area.
  const Case names[] = {
      {"..", "invalid_path"},
      {"a\x01.png", "invalid_path"},
      {"../../escape.png", "invalid_path"},
      {"sub/inner.txt", "ok"},  // a folder below the area, as the path says
  };
  for (const auto& c : names) {
    // The index of the case, 0 to 3, ends the file name, so a refused entry that stays in intake
    // cannot be mistaken for a later case.
    const fs::path file = intake / ("01HZX3Q7N7B0V5Y8K4W2C6M9AB-" + std::to_string(&c - names));
    std::ofstream(file) << "bytes";
    const std::string got = error("capture_save", {{"vault", vault_a}, {"item", {{"kind", "file"}, {"path", file.string()}, {"name", c.name}}}});
    // Cuts the answer at the first colon to leave the error code. A success is the bare "ok" with
    // no colon, where find gives npos and substr keeps the whole string.
    EXPECT_EQ(got.substr(0, got.find(':')), c.error) << c.name << ": " << got;
  }
  // With no area given, a file goes to the Inbox area, and the folder in its name is created below
  // that.
  EXPECT_EQ(read("Sources/Inbox/sub/inner.txt"), "bytes");
  // An empty area is refused and does not count as an absent one.
  for (const char* area : {"", "a/b", ".x"}) {
    EXPECT_EQ(error("capture_save", {{"vault", vault_a}, {"area", area}, {"item", "t"}}), "bad_request: an area is one folder name") << area;
  }
  // A link and a FIFO in intake, and a file above the cap: refused, nothing written.
  fs::create_symlink("/etc/hostname", intake / "01HZX3Q7N7B0V5Y8K4W2C6M9AB-link");
  ASSERT_EQ(::mkfifo((intake / "01HZX3Q7N7B0V5Y8K4W2C6M9AB-pipe").c_str(), 0600), 0);
  {
    std::ofstream big(intake / "01HZX3Q7N7B0V5Y8K4W2C6M9AB-big.bin");
    // Seeking to 256 * 2^20 = 268435456 and writing one byte gives a file of 268435457 bytes.
    // Where the file system supports holes, hardly any disk space is used.
    big.seekp((std::streamoff{256} << 20));
    big.put('x');  // 256 MiB + 1, sparse
  }
  const std::pair<const char*, std::string> entries[] = {
      {"01HZX3Q7N7B0V5Y8K4W2C6M9AB-link", "internal: io: "},
      {"01HZX3Q7N7B0V5Y8K4W2C6M9AB-pipe", "bad_request: only a regular file can be captured"},
      {"01HZX3Q7N7B0V5Y8K4W2C6M9AB-big.bin", "bad_request: the file is too large to capture here"},
  };
  // Only the start of the message is compared, since the text after "internal: io: " is not fixed
  // by this test.
  for (const auto& [entry, expected] : entries) {
    const std::string got = error("capture_source", {{"vault", vault_a}, {"item", {{"kind", "file"}, {"path", (intake / entry).string()}}}});
    EXPECT_TRUE(got.starts_with(expected)) << entry << ": " << got;
    // symlink_status looks at the link itself. Following it would test /etc/hostname, which says
    // nothing about the intake entry.
    EXPECT_TRUE(fs::exists(fs::symlink_status(intake / entry))) << entry;  // the intake entry stays
  }
  // The size has to be refused before a page or attachment is stored, so not even a partial file
  // may be found.
  EXPECT_EQ(run("fs_read", {{"vault", vault_a}, {"path", "Sources/big.bin"}}).has_value(), false);
}

// Every front matter a capture writes reads back as YAML, with the values as given, also when
// they hold line feeds and "---".
TEST_F(CaptureCommands, FrontMatterReadsBackAsYaml) {
  // If this URL were written raw, its second line would close the front matter, or its last line
  // would add a key named evil.
  const std::string hostile = "https://x.org/a\n---\nevil: 1";
  std::vector<std::string> pages;
  // The three captures cover the different writers: a source page with tags and a link, an area
  // page for a URL, and a page for a file. The tags hold a quote, a backslash and a leading dash,
  // which mean something in YAML unless quoted.
  pages.push_back(ok("capture_source", {{"vault", vault_a}, {"item", {{"kind", "url"}, {"url", hostile}}}, {"tags", {"a\"b", "c\\d", "-x"}},
                                        {"link", "Projects/Plan #1 [draft].md"}})["path"]);
  pages.push_back(ok("capture_save", {{"vault", vault_a}, {"area", "Inbox"}, {"item", {{"kind", "url"}, {"url", hostile}}}})["path"]);
  const fs::path intake = app::intake_dir(state->data_dir);
  fs::create_directories(intake);
  std::ofstream(intake / "01HZX3Q7N7B0V5Y8K4W2C6M9AB-x") << "x";
  // The name starts with "#", which begins a comment in YAML when it stands unquoted after a
  // space. The page path is added by hand below, because without an area it is known to be in
  // Inbox.
  ok("capture_save", {{"vault", vault_a}, {"note", "n"}, {"item", {{"kind", "file"}, {"path", (intake / "01HZX3Q7N7B0V5Y8K4W2C6M9AB-x").string()},
                                                                   {"name", "#a -b.txt"}}}});
  pages.push_back("Sources/Inbox/#a -b.txt.md");
  for (const auto& page : pages) {
    const std::string text = read(page);
    ASSERT_TRUE(text.starts_with("---\n")) << page;
    // Skips the 4 bytes of the opening "---" line and stops before the closing one. For "---\na:
    // 1\n---\n" the search from 4 finds index 8, so 8 - 4 = 4 characters remain: "a: 1".
    const std::string front = text.substr(4, text.find("\n---\n", 4) - 4);
    const fs::path file = dir / "front.yaml";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before Python opens it.
    std::ofstream(file, std::ios::binary) << front;
    // A separate YAML parser judges the text, so a mistake in the app's own quoting cannot hide
    // itself. YAML turns the captured day into a date object, which JSON cannot hold; default=str
    // writes it as text. The machine needs python3 with the yaml module.
    const std::string script = "/usr/bin/python3 -c \"import sys, yaml, json; print(json.dumps(yaml.safe_load(open(sys.argv[1])), default=str))\" '" +
                               file.string() + "' > '" + (dir / "front.json").string() + "'";
    ASSERT_EQ(std::system(script.c_str()), 0) << page << ":\n" << front;
    std::ifstream in(dir / "front.json");
    const auto values = nlohmann::json::parse(in);
    // The pages carry different keys, a URL page a source and a file page an attachment, so a key
    // is compared only where it is present.
    if (values.contains("source")) {
      EXPECT_EQ(values["source"], hostile) << page;
    }
    if (values.contains("attachment")) {
      EXPECT_EQ(values["attachment"], "#a -b.txt") << page;
    }
    if (values.contains("tags")) {
      EXPECT_EQ(values["tags"], nlohmann::json({"a\"b", "c\\d", "-x"})) << page;
    }
    EXPECT_FALSE(values.contains("evil")) << page;
  }
}

}  // namespace
}  // namespace nimbrel::app::testing

namespace nimbrel::app::testing {
namespace {

// Creates the parent folders first, because an output stream does not make them and would fail
// without a message. Binary mode keeps the bytes as given.
void put_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Builds a calendar file with one event and the CRLF line ends iCalendar asks for. The UID is the
// only part that varies, so two files with the same uid hold identical bytes.
std::string event(std::string_view uid) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:" + std::string(uid) +
         "\r\nDTSTAMP:20240401T000000Z\r\nDTSTART:20240501T080000Z\r\nSUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Folders that fight back: a link loop, a name that is not UTF-8, a file swapped for a link
// after the scan; Radicale storage with two users, unreadable properties and a UID twice.
TEST_F(CaptureCommands, HostileImports) {
  const fs::path source = dir / "hostile";
  put_file(source / "a.md", "a");
  fs::create_directories(source / "loop");
  // The link points from loop back to the source folder, so a scan that followed it would go round
  // without end.
  fs::create_directory_symlink("..", source / "loop" / "up");
  put_file(source / "bad\xFF.md", "x");
  auto report = ok("import_run", {{"source", "folder"}, {"path", source.string()}, {"vault", vault_a}});
  // The two are a.md and the file with the odd name. The link is skipped, not failed, and the loop
  // folder itself is not listed.
  EXPECT_EQ(report["collections"][0]["written"], 2) << report;
  EXPECT_EQ(report["skipped"], nlohmann::json::parse(R"([{"item": "loop/up", "reason": "a symbolic link; links are not followed"}])"))
      << report;
  // Read as windows-1252, where 0xFF is "\u00ff".
  EXPECT_EQ(read("bad\xC3\xBF.md"), "x");

  // The layout is a root folder, then one folder per user, then one per collection with its
  // properties file and its events.
  const fs::path storage = dir / "storage" / "collection-root";
  put_file(storage / "ada" / "work" / ".Radicale.props", R"({"D:displayname": "Work", "tag": "VCALENDAR"})");
  put_file(storage / "ada" / "work" / "one.ics", event("same"));
  // The same UID as one.ics in the same collection: a conflict although the file name differs.
  put_file(storage / "ada" / "work" / "two.ics", event("same"));
  put_file(storage / "bob" / "home" / ".Radicale.props", R"({"D:displayname": "Home", "tag": "VCALENDAR"})");
  put_file(storage / "bob" / "home" / "three.ics", event("same"));
  put_file(storage / "bob" / "broken" / ".Radicale.props", "not json");
  put_file(storage / "bob" / "broken" / "x.ics", event("x"));
  const auto storage_args = [&](const fs::path& path) {
    return nlohmann::json{{"source", "calendars"}, {"path", path.string()}, {"vault", vault_a}};
  };
  // The path given is the one above collection-root, so the users are found through that folder.
  // With two of them the import stops and names both.
  EXPECT_EQ(error("import_run", storage_args(dir / "storage")),
            "bad_request: that folder holds several Radicale users (ada, bob); pick one user's folder");
  auto ada = ok("import_run", storage_args(storage / "ada"));
  ASSERT_EQ(ada["collections"].size(), 1u) << ada;
  EXPECT_EQ(ada["collections"][0]["source"], "work");
  // one.ics goes in and two.ics then fails on the UID that is already taken. The failure is listed
  // under its file and does not stop the collection.
  EXPECT_EQ(ada["collections"][0]["written"], 1) << ada;
  ASSERT_EQ(ada["collections"][0]["failed"].size(), 1u) << ada;
  EXPECT_EQ(ada["collections"][0]["failed"][0]["item"], "two.ics") << ada;
  // The readable calendar comes in; the one without readable properties is left out.
  auto bob = ok("import_run", storage_args(storage / "bob"));
  std::vector<std::string> sources;
  for (const auto& c : bob["collections"]) sources.push_back(c["source"]);
  EXPECT_EQ(sources, std::vector<std::string>{"home"}) << bob;
  // The second run finds one.ics as it was stored, so it counts as unchanged and not as a clash
  // with its own UID.
  auto again = ok("import_run", storage_args(storage / "ada"));
  EXPECT_EQ(again["collections"][0]["written"], 0) << again;
  EXPECT_EQ(again["collections"][0]["unchanged"], 1) << again;
  // ada's only collection is tagged as a calendar, so a contacts import has nothing to take. That
  // gives an empty list, not an error.
  EXPECT_EQ(ok("import_run", {{"source", "contacts"}, {"path", (storage / "ada").string()}, {"vault", vault_a}})["collections"],
            nlohmann::json::array());
}

}  // namespace
}  // namespace nimbrel::app::testing

namespace nimbrel::app::testing {
namespace {

// An import larger than one commit of the store: every file lands once, in the order of the
// scan, a path that holds other content is the one failure, and a second run finds them all.
TEST_F(CaptureCommands, FolderImportOverSeveralCommits) {
  const fs::path source = dir / "many";
  constexpr int files = 1300;
  // Spreads the files over d0, d1 and d2. Adding 1000 keeps the numbers at four digits, so text
  // order equals number order: n = 1 gives d1/n1001.md and n = 1299 gives d0/n2299.md.
  const auto name = [](int n) { return "d" + std::to_string(n % 3) + "/n" + std::to_string(1000 + n) + ".md"; };
  for (int n = 0; n < files; ++n) put_file(source / name(n), "note " + std::to_string(n));
  // Takes one of the import's paths beforehand with other content. This one clash leaves 1299 of
  // the 1300 files to be written.
  write(vault_a, "d1/n1001.md", "already here");
  const nlohmann::json args = {{"source", "folder"}, {"path", source.string()}, {"vault", vault_a}};
  auto report = ok("import_run", args)["collections"][0];
  EXPECT_EQ(report["written"], files - 1);
  EXPECT_EQ(report["failed"], nlohmann::json::parse(
                                  R"J([{"item": "d1/n1001.md", "reason": "d1/n1001.md is already in the vault with other content"}])J"));
  // The file with the highest number must have arrived with its own text, so a dropped tail or
  // mixed-up contents would show here.
  EXPECT_EQ(read("d0/n2299.md"), "note 1299");
  EXPECT_EQ(read("d1/n1001.md"), "already here");
  // Starting after revision 1 leaves out the page written beforehand, and a limit of 2000 is
  // enough to get the 1299 changes in one answer.
  auto journal = ok("fs_changes", {{"vault", vault_a}, {"sinceRev", 1}, {"limit", 2000}})["changes"];
  ASSERT_EQ(journal.size(), static_cast<std::size_t>(files - 1));
  // Strictly rising paths prove two things at once: the files were stored in scan order, and no
  // path was written twice across the commits.
  for (std::size_t i = 1; i < journal.size(); ++i)
    ASSERT_LT(journal[i - 1]["path"].get<std::string>(), journal[i]["path"].get<std::string>()) << i;
  auto again = ok("import_run", args)["collections"][0];
  // The clash is still there on the second run, so the unchanged count is again one less than the
  // number of files.
  EXPECT_EQ(again["unchanged"], files - 1);
  EXPECT_EQ(again["written"], 0);
}

}  // namespace
}  // namespace nimbrel::app::testing
