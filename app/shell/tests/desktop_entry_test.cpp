/*
 * Checks the desktop entry texts, the quoting of their Exec lines, the choice of folders from the
 * environment, and the installing and removing of entries. Most expectations are exact texts. Two
 * tests hand the generated entries to outside programs, desktop-file-validate and gio, and are
 * skipped where those are not installed. Tests that write files do so under a TempDir of their
 * own.
 */
#include "app/shell/desktop_entry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::app {
namespace {

using nimbrel::testing::program_available;
using nimbrel::testing::run_program;
using nimbrel::testing::TempDir;

// Binary mode keeps the bytes as written, so comparisons are exact. A file that cannot be opened
// reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before anything reads it.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ExecQuoting, ReservedCharactersPercentAndBackslash) {
  struct Case {
    // `quoted` is the argument after Exec quoting; `value` is that text after the further escaping
    // of backslashes that string values in a desktop file need.
    std::string argument, quoted, value;
  };
  // For $HOME, quoting gives "\$HOME" and the value doubles the backslash to "\\$HOME". A percent
  // sign is doubled without adding quotes, because a single one starts a field code. An empty
  // argument becomes a pair of quotes, or it would vanish from the command line.
  const Case cases[] = {
      {"/usr/bin/nimbrel", "/usr/bin/nimbrel", "/usr/bin/nimbrel"},
      {"--hidden", "--hidden", "--hidden"},
      {"nimbrel://today", "nimbrel://today", "nimbrel://today"},
      {"", "\"\"", "\"\""},
      {"/opt/My Apps/nimbrel", "\"/opt/My Apps/nimbrel\"", "\"/opt/My Apps/nimbrel\""},
      {"50%", "50%%", "50%%"},
      {"$HOME", "\"\\$HOME\"", "\"\\\\$HOME\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\\\"hi\\\\\"\""},
      {"a\\b", "\"a\\\\b\"", "\"a\\\\\\\\b\""},  // four backslashes in the file for one
      {"it's", "\"it's\"", "\"it's\""},
      {"a;b", "\"a;b\"", "\"a;b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_exec_argument(c.argument), c.quoted) << c.argument;
    EXPECT_EQ(exec_value({c.argument}), c.value) << c.argument;
  }
  // The second parameter is a field code and is appended as it stands; passed as an argument, its
  // percent sign would be doubled to "%%u".
  EXPECT_EQ(exec_value({"/bin/app", "x y"}, "%u"), "/bin/app \"x y\" %u");
}

TEST(DesktopEntry, TextNamesTheSchemeAndOneActionPerTask) {
  const std::string text = desktop_entry_text("/usr/bin/nimbrel");
  // The newlines at both ends make the search match a whole line, so extra text on either side
  // fails it.
  EXPECT_NE(text.find("\nExec=/usr/bin/nimbrel %u\n"), std::string::npos);
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/nimbrel;\n"), std::string::npos);
  EXPECT_NE(text.find("\nActions=calendar;graph;capture;today;chat;\n"), std::string::npos);
  EXPECT_NE(text.find("[Desktop Action chat]\nName=Helper\nExec=/usr/bin/nimbrel nimbrel://chat\n"), std::string::npos);
  EXPECT_NE(text.find("[Desktop Action today]\nName=Today's note\nExec=/usr/bin/nimbrel nimbrel://today\n"),
            std::string::npos);
  EXPECT_NE(autostart_entry_text("/usr/bin/nimbrel").find("\nExec=/usr/bin/nimbrel --hidden\n"), std::string::npos);
}

TEST(DesktopEntry, DesktopFileValidateAcceptsBoth) {
  if (!program_available("desktop-file-validate")) {
    GTEST_SKIP() << "desktop-file-validate not installed (Debian package desktop-file-utils)";
  }
  TempDir dir;
  // A space, dollar sign, quotes, percent sign and backslash in one path put both layers of
  // escaping to work.
  const std::filesystem::path exe = "/opt/odd $dir \"q\" 100%/nim\\brel";
  write_file(dir / "app.nimbrel.Nimbrel.desktop", desktop_entry_text(exe));
  write_file(dir / "nimbrel.desktop", autostart_entry_text(exe));
  for (const char* name : {"app.nimbrel.Nimbrel.desktop", "nimbrel.desktop"}) {
    auto run = run_program({"desktop-file-validate", (dir / name).string()}, {.error_output = nimbrel::testing::ErrorOutput::merge});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 0) << name << "\n" << run->output;
    // The validator can print warnings and still exit with 0, so the output must be empty too.
    // Error output is merged into it for that reason.
    EXPECT_EQ(run->output, "") << name;
  }
}

// The Exec lines of a text, in order.
std::vector<std::string> exec_values(const std::string& text) {
  std::vector<std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The prefix is five characters long and must start the line, so a key such as TryExec is not
    // picked up.
    if (line.starts_with("Exec=")) values.push_back(line.substr(5));
  }
  return values;
}

// GLib's launcher is the outside reader of Exec: a script at an awkward path writes
// the arguments it receives, one per line.
TEST(DesktopEntry, GioLaunchDeliversTheArguments) {
  if (!program_available("gio")) GTEST_SKIP() << "gio not installed (Debian package libglib2.0-bin)";
  TempDir dir;
  // No '%' here: GLib looks for the program before it undoes "%%".
  const auto folder = dir / "odd $dir \"q\" 'x' \\ `b` (c)";
  std::filesystem::create_directories(folder);
  const auto exe = folder / "print args";
  const auto out = dir / "args.txt";
  // The script writes to a ".part" file and renames it when done. The wait below looks for the
  // final name, so it cannot read a half-written answer.
  write_file(exe, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() + ".part'\nmv '" +
                      out.string() + ".part' '" + out.string() + "'\n");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);

  auto launch = [&](const std::string& exec, std::vector<std::string> uris) {
    // Without this, a launch that writes nothing would be judged by the answer of the launch
    // before it.
    std::filesystem::remove(out);
    write_file(dir / "t.desktop", "[Desktop Entry]\nType=Application\nName=T\nExec=" + exec + "\n");
    std::vector<std::string> argv{"gio", "launch", (dir / "t.desktop").string()};
    argv.insert(argv.end(), uris.begin(), uris.end());
    auto run = run_program(argv, {.error_output = nimbrel::testing::ErrorOutput::merge});
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->output : "");
    // gio starts the program and returns; wait (bounded) for its answer.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // 500 waits of 20 ms bound the wait at about ten seconds. If no file came, this reads as empty
    // and the caller's comparison fails.
    return read_file(out);
  };

  const auto execs = exec_values(desktop_entry_text(exe));
  // The main entry's Exec comes first and the tasks follow in order, so task i is at execs[i + 1].
  // This is an assertion because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(execs.size(), 1 + jump_tasks.size());
  EXPECT_EQ(launch(execs[0], {"nimbrel://open?x=1"}), "nimbrel://open?x=1\n");
  for (std::size_t i = 0; i < jump_tasks.size(); ++i) {
    EXPECT_EQ(launch(execs[i + 1], {}), jump_task_argument(jump_tasks[i]) + "\n");
  }
  EXPECT_EQ(launch(exec_values(autostart_entry_text(exe)).at(0), {}), "--hidden\n");
}

TEST(DesktopDirsTest, FromTheEnvironment) {
  auto opt = [](const char* v) { return v != nullptr ? std::optional<std::string>(v) : std::nullopt; };
  struct Case {
    const char *data, *config, *home;  // null: unset
    const char *applications, *autostart;  // null: fails
  };
  // A relative data path and an empty config value count as unset, so both fall back to the home
  // folder. The last two rows fail because a folder without its own variable needs a home, and
  // there is none.
  const Case cases[] = {
      {"/d", "/c", "/h", "/d/applications", "/c/autostart"},
      {nullptr, nullptr, "/h", "/h/.local/share/applications", "/h/.config/autostart"},
      {"relative", "", "/h", "/h/.local/share/applications", "/h/.config/autostart"},
      {"/d", nullptr, nullptr, nullptr, nullptr},
      {nullptr, "/c", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto dirs = resolve_desktop_dirs({opt(c.data), opt(c.config), opt(c.home)});
    ASSERT_EQ(dirs.has_value(), c.applications != nullptr);
    if (dirs) {
      EXPECT_EQ(dirs->applications, c.applications);
      EXPECT_EQ(dirs->autostart, c.autostart);
    }
  }
}

TEST(DesktopDirsTest, InstallAndRemove) {
  TempDir dir;
  // Neither folder exists yet, so the installs below must create them as well.
  const DesktopDirs dirs{dir / "data/applications", dir / "config/autostart"};
  EXPECT_FALSE(autostart_entry_installed(dirs));
  ASSERT_TRUE(install_desktop_entry(dirs, "/usr/bin/nimbrel"));
  ASSERT_TRUE(install_autostart_entry(dirs, "/usr/bin/nimbrel"));
  ASSERT_TRUE(install_autostart_entry(dirs, "/usr/bin/nimbrel"));  // again: replaced in place
  EXPECT_TRUE(autostart_entry_installed(dirs));
  EXPECT_EQ(read_file(dirs.applications / "app.nimbrel.Nimbrel.desktop"), desktop_entry_text("/usr/bin/nimbrel"));
  EXPECT_EQ(read_file(dirs.autostart / "nimbrel.desktop"), autostart_entry_text("/usr/bin/nimbrel"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dirs.autostart), {}), 1);  // no temporary left

  ASSERT_TRUE(remove_autostart_entry(dirs));
  ASSERT_TRUE(remove_autostart_entry(dirs));  // already gone
  ASSERT_TRUE(remove_desktop_entry(dirs));
  EXPECT_FALSE(autostart_entry_installed(dirs));
  EXPECT_FALSE(std::filesystem::exists(dirs.applications / "app.nimbrel.Nimbrel.desktop"));

  // A plain file in the parent's place stops folder creation even for a privileged user, which
  // removing write permission would not.
  write_file(dir / "blocked", "a file where a folder should be");
  auto failed = install_autostart_entry({dir / "blocked/applications", dir / "blocked/autostart"}, "/usr/bin/nimbrel");
  ASSERT_FALSE(failed);
  // The search is for the common parent, so it holds whether the message names the folder or the
  // entry inside it.
  EXPECT_NE(failed.error().find((dir / "blocked").string()), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace nimbrel::app
