#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/shell/clipboard.h"
#include "platform/shell/dropped_files.h"
#include "platform/shell/invoke_reply.h"
#include "platform/shell/page_script.h"

namespace nimbrel::shell {
namespace {

// Whatever the text, the quoted form parses back to it, so an event payload cannot
// leave its string literal.
TEST(JsonQuote, ParsesBackToTheText) {
  const std::string texts[] = {
      "", "plain", "quote \" and backslash \\", "\"); alert(1); (\"", "line\nbreak\r\ttab",
      std::string("nul\0byte", 8), "\x01\x1f\x7f", "sep\u2028par\u2029", "ünïcødé 😀", "</script>",
  };
  for (const std::string& t : texts) {
    const std::string quoted = json_quote(t);
    EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), t) << quoted;
    EXPECT_EQ(quoted.find('\n'), std::string::npos);
    EXPECT_EQ(quoted.find("\u2028"), std::string::npos);
  }
}

TEST(PageScript, DispatchStatementQuotesBothTexts) {
  EXPECT_EQ(dispatch_statement("nimbrel://event", R"({"a":"x\"y"})"),
            R"(window.nimbrel && window.nimbrel.__dispatch("nimbrel://event", "{\"a\":\"x\\\"y\"}");)");
}

TEST(DroppedFiles, LocalFilesInOrder) {
  EXPECT_EQ(paths_from_uri_list("file:///tmp/a%20b.md\r\n# comment\r\nfile:///home/u/n%C3%B6te.txt\r\n"),
            (std::vector<std::string>{"/tmp/a b.md", "/home/u/nöte.txt"}));
  EXPECT_EQ(paths_from_uri_list("file:///x\nhttps://example.com/y\nfile://other-host/z\nfile://localhost/w\n"),
            (std::vector<std::string>{"/x", "/w"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

// The web view fetches a drag's list once, as the pointer first moves over the window; a drop
// after that must still be reported, as must one whose list comes only after it.
TEST(DroppedFiles, EachDropReportedOnceWhicheverCameFirst) {
  int first = 0, second = 0, third = 0;
  DropTracker drops;
  EXPECT_EQ(drops.list_arrived(&first, "file:///a\r\n"), std::nullopt);  // hovering
  EXPECT_EQ(drops.dropped(&first), (std::vector<std::string>{"/a"}));
  EXPECT_EQ(drops.dropped(&first), std::nullopt);
  EXPECT_EQ(drops.list_arrived(&first, "file:///a\r\n"), std::nullopt);

  EXPECT_EQ(drops.dropped(&second), std::nullopt);  // let go before its list came
  EXPECT_EQ(drops.list_arrived(&second, "file:///b\r\n"), (std::vector<std::string>{"/b"}));

  // A drag that only passed over the window leaves nothing for the next one.
  EXPECT_EQ(drops.list_arrived(&first, "file:///passed\r\n"), std::nullopt);
  EXPECT_EQ(drops.list_arrived(&third, "file:///c\r\n"), std::nullopt);
  EXPECT_EQ(drops.dropped(&third), (std::vector<std::string>{"/c"}));
}

struct Folder {
  Folder() {
    std::string name = (std::filesystem::temp_directory_path() / "nimbrel-clipboard-XXXXXX").string();
    path = ::mkdtemp(name.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name, std::string_view bytes) const {
    const auto at = path / name;
    std::ofstream(at, std::ios::binary) << bytes;
    return at.string();
  }
  std::filesystem::path path;
};

std::string uri(const std::string& path) {
  gchar* text = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string answer = text;
  g_free(text);
  return answer;
}

TEST(ClipboardFiles, ReadInOrderEachCheckedByItsSize) {
  Folder folder;
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string list = uri(folder.file("map.png", png)) + "\r\n" + uri(folder.file("over.bin", std::string(17, 'x'))) +
                           "\r\nhttps://example.com/x\r\n" + uri(folder.path.string()) + "\r\n" +
                           uri((folder.path / "gone.txt").string()) + "\r\n" + uri(folder.file("note.txt", "a note")) + "\r\n";
  const ClipboardContents got = read_listed_files(list, 16);
  ASSERT_EQ(got.files.size(), 2u);
  EXPECT_EQ(got.files[0].name, "map.png");
  EXPECT_EQ(got.files[0].mime, "image/png");
  EXPECT_EQ(got.files[0].bytes, png);
  EXPECT_EQ(got.files[1].name, "note.txt");
  EXPECT_EQ(got.files[1].mime, "text/plain");
  EXPECT_EQ(got.files[1].bytes, "a note");
  ASSERT_EQ(got.refused.size(), 3u);
  EXPECT_EQ(got.refused[0].name, "over.bin");
  EXPECT_EQ(got.refused[1].reason, "it is a folder, not a file");
  EXPECT_EQ(got.refused[2].name, "gone.txt");

  // Refused from its size alone: a sparse file of 3 GiB is answered without reading it.
  const std::string huge = folder.file("huge.iso", "");
  ASSERT_EQ(::truncate(huge.c_str(), off_t{3} << 30), 0);
  const ClipboardContents large = read_listed_files(uri(huge) + "\n", clipboard_file_limit);
  EXPECT_TRUE(large.files.empty());
  ASSERT_EQ(large.refused.size(), 1u);
  EXPECT_EQ(large.refused[0].name, "huge.iso");
  EXPECT_EQ(large.refused[0].reason, "it is larger than 256 MiB");
}

// The question before attaching names where each file comes from, the home folder as "~".
TEST(ClipboardFiles, EachListedFileSaysItsFolder) {
  Folder outside;
  std::string name = (std::filesystem::path(g_get_home_dir()) / "Downloads-XXXXXX").string();
  const std::filesystem::path home_folder = ::mkdtemp(name.data());
  std::ofstream(home_folder / "key") << "k";
  const ClipboardContents got =
      read_listed_files(uri(outside.file("a.txt", "a")) + "\n" + uri((home_folder / "key").string()) + "\n", 16);
  std::filesystem::remove_all(home_folder);
  ASSERT_EQ(got.files.size(), 2u);
  if (!outside.path.string().starts_with(std::string(g_get_home_dir()) + "/")) {
    EXPECT_EQ(got.files[0].folder, outside.path.string());
  }
  EXPECT_EQ(got.files[1].folder, "~/" + home_folder.filename().string());
  EXPECT_EQ(nlohmann::json::parse(clipboard_json(got))["files"][1]["folder"], got.files[1].folder);
}

TEST(ClipboardFiles, AnswerCarriesTheBytesAsBase64) {
  ClipboardContents contents;
  contents.files.push_back({"", "image/png", std::string("\0\xff\x10", 3)});
  contents.files.push_back({"n\"ote.txt", "text/plain", ""});
  contents.refused.push_back({"big.bin", "it is larger than 256 MiB"});
  const auto json = nlohmann::json::parse(clipboard_json(contents));
  EXPECT_EQ(json, nlohmann::json::parse(R"({"files": [{"name": "", "type": "image/png", "bytesBase64": "AP8Q"},
      {"name": "n\"ote.txt", "type": "text/plain", "bytesBase64": ""}],
      "refused": [{"name": "big.bin", "reason": "it is larger than 256 MiB"}], "listed": false})"));
  EXPECT_EQ(nlohmann::json::parse(clipboard_json(read_listed_files("", 16)))["listed"], true);
}

// Whoever owns the clipboard names the files: none that a link, a FIFO, a device or the
// system's folders would make the program read for it is taken, and none blocks the paste.
TEST(ClipboardFiles, OnlyRegularFilesOfTheUsersOwn) {
  Folder folder;
  const std::string note = folder.file("note.txt", "mine");
  const auto at = [&](const char* name) { return (folder.path / name).string(); };
  std::filesystem::create_symlink(note, at("link.txt"));
  std::filesystem::create_directory_symlink("/proc/self", at("self"));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string reason;
  } refused[] = {
      {at("link.txt"), "it is a link, not a file"},
      {at("pipe"), "it is not a regular file"},
      {"/proc/self/environ", "it is one of the system's own files"},
      {"/proc/self/../self/status", "it is one of the system's own files"},
      {at("self") + "/environ", "it is one of the system's own files"},
      {"/sys/kernel/mm/transparent_hugepage/enabled", "it is one of the system's own files"},
      {"/dev/null", "it is one of the system's own files"},
      {"/dev/../dev/zero", "it is one of the system's own files"},
  };
  std::string list = uri(note) + "\n";
  for (const auto& r : refused) list += uri(r.path) + "\n";
  const ClipboardContents got = read_listed_files(list, clipboard_file_limit);
  ASSERT_EQ(got.files.size(), 1u);
  EXPECT_EQ(got.files[0].bytes, "mine");
  ASSERT_EQ(got.refused.size(), std::size(refused));
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_EQ(got.refused[i].reason, refused[i].reason) << refused[i].path;
  }
}

// The limit holds for the paste as a whole: the same file listed again and again is taken
// while the files together fit, and a smaller one after them still is.
TEST(ClipboardFiles, ThePasteAsAWholeIsHeldToItsLimit) {
  Folder folder;
  const std::string six = uri(folder.file("six.bin", std::string(6, 'x')));
  const std::string two = uri(folder.file("two.bin", "xy"));
  const ClipboardContents got = read_listed_files(six + "\n" + six + "\n" + six + "\n" + two + "\n", 8, 14);
  ASSERT_EQ(got.files.size(), 3u);
  EXPECT_EQ(got.files[2].name, "two.bin");
  ASSERT_EQ(got.refused.size(), 1u);
  EXPECT_EQ(got.refused[0].name, "six.bin");
  EXPECT_EQ(got.refused[0].reason, "the files together are larger than 0 MiB");
}

// A drop's files go to the page that claims them, or to the intake once the grace ran out,
// whichever of the drop, its list and the claim came first; each drop goes one way only.
TEST(DroppedFiles, ClaimedByThePageOrTakenInOnce) {
  const auto said = [](const DropHandoff::Handed& h) {
    std::string text = h.to == DropHandoff::To::page ? "page:" : h.to == DropHandoff::To::intake ? "intake:" : "none";
    for (const auto& p : h.paths) text += p;
    return text + (h.start_grace ? "+grace" : "");
  };
  // A, B: a drop's files known; C: the page claims; W: it claims while the list is pending;
  // E: the grace runs out.
  const struct {
    std::string steps;
    std::vector<std::string> expected;
  } cases[] = {
      {"ACE", {"none+grace", "page:/a", "none"}},
      {"AEC", {"none+grace", "intake:/a", "page:"}},
      {"WAE", {"none+grace", "page:/a", "none"}},
      {"WEAE", {"none+grace", "page:", "none+grace", "intake:/a"}},
      {"ABE", {"none+grace", "intake:/a then none+grace", "intake:/b"}},
      {"C", {"page:"}},
  };
  for (const auto& c : cases) {
    DropHandoff handoff;
    std::vector<std::string> got;
    for (const char step : c.steps) {
      DropHandoff::Handed earlier;
      switch (step) {
        case 'A':
        case 'B': {
          const auto h = handoff.arrived({step == 'A' ? "/a" : "/b"}, earlier);
          got.push_back((earlier.to != DropHandoff::To::none ? said(earlier) + " then " : "") + said(h));
          break;
        }
        case 'C': got.push_back(said(handoff.claimed(false))); break;
        case 'W': got.push_back(said(handoff.claimed(true))); break;
        default: got.push_back(said(handoff.expired()));
      }
    }
    EXPECT_EQ(got, c.expected) << c.steps;
  }
}

}  // namespace
}  // namespace nimbrel::shell
