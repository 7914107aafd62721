// prefs.json on disk: the durable write, and loading at start with a damaged file kept aside.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "app/settings/data_paths.h"
#include "app/settings/prefs_file.h"
#include "platform/log/log.h"
#include "platform/log/log_writer.h"

namespace nimbrel::app {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a fresh folder of its own. data_ is named here but not created, so a test can
// tell whether the code under test makes it; a test that needs it beforehand calls put or creates
// it.
class PrefsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string, and
    // it holds the real folder name afterwards.
    std::string pattern = (stdfs::temp_directory_path() / "nimbrel-prefs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // A file that cannot be opened reads as an empty string, so comparing it with expected text
  // fails the test without throwing.
  static std::string read(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Creates missing parent folders and truncates an existing file. The stream is a temporary,
  // closed at the end of its statement, so the bytes are in the file on return.
  static void put(const stdfs::path& path, std::string_view bytes) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Sorted because a directory is listed in no fixed order. Throws when data_ does not exist.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : stdfs::directory_iterator(data_)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  stdfs::path root_;
  stdfs::path data_;
};

// 03:04:05.678 UTC on 2 January 2025, handed to load_prefs in place of a clock. kept_name is this
// moment cut to whole seconds: the 678 ms do not show in it.
const auto at_time = std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + 3h + 4min + 5s + 678ms;
constexpr std::string_view kept_name = "prefs.json.broken-20250102T030405Z";

TEST_F(PrefsFile, WriteCreatesTheFolderAndLeavesOnlyTheFile) {
  Prefs prefs;
  prefs.theme = "light";
  ASSERT_TRUE(write_prefs(prefs_path(data_), prefs));
  EXPECT_EQ(read(prefs_path(data_)), prefs.serialize().value());
  EXPECT_EQ(names(), std::vector<std::string>{"prefs.json"});

  // The mask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(prefs_path(data_).c_str(), &st), 0);
  // With a mask of 022 this expects 0600; a mask of 0277 would leave 0400.
  EXPECT_EQ(st.st_mode & 0777, 0600u & ~mask);  // the owner's alone
}

TEST_F(PrefsFile, WriteReplacesTheFileAndALeftoverTemporary) {
  // The old text is long so that writing over it without truncating would leave a tail behind the
  // new object, and the deserialize below would refuse it.
  put(prefs_path(data_), "{\"theme\": \"old and much longer than the new content\"}");
  put(data_ / "prefs.json.tmp", "left over from a failed write");
  ::chmod((data_ / "prefs.json.tmp").c_str(), 0600);
  Prefs prefs;
  prefs.onboarded = true;
  ASSERT_TRUE(write_prefs(prefs_path(data_), prefs));
  EXPECT_EQ(Prefs::deserialize(read(prefs_path(data_))).value(), prefs);
  EXPECT_EQ(names(), std::vector<std::string>{"prefs.json"});
}

TEST_F(PrefsFile, FailedWritesLeaveTheOldFile) {
  const std::string old = R"({"theme": "kept"})";
  put(prefs_path(data_), old);
  stdfs::create_directory(data_ / "prefs.json.tmp");  // the temporary file cannot be created
  auto written = write_prefs(prefs_path(data_), Prefs{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ErrorCode::internal);
  // The system's text for opening a directory for writing, caused by the folder that stands at the
  // temporary name.
  EXPECT_EQ(written.error().message(), "io: Is a directory");
  EXPECT_EQ(read(prefs_path(data_)), old);

  // An ordinary file stands where the parent folder should be, so that folder can be neither
  // created nor entered.
  put(root_ / "file", "");
  written = write_prefs(root_ / "file" / "prefs.json", Prefs{});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("io: ")) << written.error().message();

  Prefs unwritable;
  // The byte 0xff cannot stand in a JSON string. The folder at the temporary name is still there,
  // so getting the json error and not the io one shows that serializing comes before the temporary
  // file is opened.
  unwritable.update_state.previous = Previous{"1", "/tmp/\xff"};
  written = write_prefs(prefs_path(data_), unwritable);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "json: path contains invalid UTF-8 characters");
  EXPECT_EQ(read(prefs_path(data_)), old);
}

TEST_F(PrefsFile, MissingFileGivesTheDefaultsAndCreatesNothing) {
  auto loaded = load_prefs(data_, at_time);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->prefs, Prefs{});
  EXPECT_FALSE(loaded->broken);
  EXPECT_FALSE(stdfs::exists(data_));
}

TEST_F(PrefsFile, ReadableFileIsReadAndLeftAlone) {
  const std::string text = R"({"theme": "light", "kept": [1]})";
  put(prefs_path(data_), text);
  auto loaded = load_prefs(data_, at_time);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->prefs.theme, "light");
  EXPECT_EQ(loaded->prefs.extra.at("kept"), nlohmann::json::parse("[1]"));
  EXPECT_FALSE(loaded->broken);
  EXPECT_EQ(read(prefs_path(data_)), text);
}

TEST_F(PrefsFile, BrokenFileIsKeptAsideIntactAndTheDefaultsUsed) {
  const struct {
    std::string content;
    const char* reason;
  } cases[] = {
      {"", "json: EOF while parsing a value at line 1 column 0"},
      {" \n", "json: EOF while parsing a value at line 2 column 0"},
      {"[]", "json: invalid type: sequence, expected struct Prefs at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "json: expected value at line 1 column 1"},
      {"{} {}", "json: trailing characters at line 1 column 4"},
      {R"({"fontSize": -1})", "json: invalid value: integer `-1`, expected u32 at line 1 column 15"},
      {"{\"theme\": \"\xC3\x28\"}", "io: stream did not contain valid UTF-8"},
  };
  // Loading succeeds in each of these cases: the damage is reported in broken, next to default
  // preferences, and not as an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    put(prefs_path(data_), c.content);
    auto loaded = load_prefs(data_, at_time);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->prefs, Prefs{});
    ASSERT_TRUE(loaded->broken);
    EXPECT_EQ(loaded->broken->reason, c.reason);
    EXPECT_EQ(loaded->broken->kept_as, data_ / kept_name);
    EXPECT_EQ(read(data_ / kept_name), c.content);
    // The damaged file is moved, not copied: prefs.json itself is gone.
    EXPECT_EQ(names(), std::vector<std::string>{std::string(kept_name)});
    // All cases use the same time, so a copy left here would push the next one to the name ending
    // in "-2".
    stdfs::remove(data_ / kept_name);
  }
}

// Two damaged files within one second share a time stamp, and the second gets "-2" appended. One
// second later the stamp differs and needs no suffix.
TEST_F(PrefsFile, EarlierKeptCopiesAreNeverOverwritten) {
  put(prefs_path(data_), "first");
  ASSERT_TRUE(load_prefs(data_, at_time));
  put(prefs_path(data_), "second");
  auto second = load_prefs(data_, at_time);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->broken->kept_as, data_ / (std::string(kept_name) + "-2"));
  put(prefs_path(data_), "third");
  ASSERT_TRUE(load_prefs(data_, at_time + 1s));
  EXPECT_EQ(read(data_ / kept_name), "first");
  EXPECT_EQ(read(data_ / (std::string(kept_name) + "-2")), "second");
  EXPECT_EQ(read(data_ / "prefs.json.broken-20250102T030406Z"), "third");

  // The next change writes a fresh file and leaves the kept copies alone.
  ASSERT_TRUE(write_prefs(prefs_path(data_), Prefs{}));
  EXPECT_EQ(read(prefs_path(data_)), Prefs{}.serialize().value());
  // The three kept copies and the new prefs.json.
  EXPECT_EQ(names().size(), 4u);
}

TEST_F(PrefsFile, UnreadableFileIsKeptAsideToo) {
  // A folder in place of the file makes the read fail. It is renamed whole, with its content, like
  // a damaged file.
  stdfs::create_directories(prefs_path(data_) / "inside");
  auto loaded = load_prefs(data_, at_time);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->broken);
  EXPECT_EQ(loaded->broken->reason, "io: Is a directory");
  EXPECT_TRUE(stdfs::exists(data_ / kept_name / "inside"));
  EXPECT_FALSE(stdfs::exists(prefs_path(data_)));
}

TEST_F(PrefsFile, KeepingAsideIsLoggedAsAWarning) {
  // Set only when absent, so a filter given from outside stands and may lead to the skip below.
  if (std::getenv("NIMBREL_LOG") == nullptr) ::setenv("NIMBREL_LOG", "info", 1);
  log::init_logging();
  if (!log::enabled(log::Level::warn, prefs_log_target)) GTEST_SKIP() << "warnings are filtered out";
  const auto log_folder = root_ / "logs";
  stdfs::create_directories(log_folder);
  auto file = log::open_for_append(log::log_file_path(log_folder, 0));
  ASSERT_TRUE(file);
  log::install_log_file(log_folder, std::move(*file), 0);
  put(prefs_path(data_), "{");
  ASSERT_TRUE(load_prefs(data_, at_time));
  // Takes the log file away from the logger before it is read back and before TearDown removes its
  // folder.
  log::install_log_file(log_folder, log::FileDescriptor(), 0);
  const std::string logged = read(log::log_file_path(log_folder, 0));
  EXPECT_NE(logged.find("nimbrel_lib::prefs"), std::string::npos) << logged;
  EXPECT_NE(logged.find(std::string(kept_name)), std::string::npos) << logged;
  EXPECT_NE(logged.find("EOF while parsing an object"), std::string::npos) << logged;
}

}  // namespace
}  // namespace nimbrel::app
