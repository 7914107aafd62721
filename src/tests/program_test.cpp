// The nimbrel program run as a user or a script runs it: command line in, lines and exit
// status out.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/data_folder_lock.h"
#include "testing/headless_program.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::program {
namespace {

using nimbrel::testing::ErrorOutput;
using nimbrel::testing::RunOptions;
using nimbrel::testing::RunResult;
using nimbrel::testing::TempDir;

// Each check launches the built program as a separate process and compares its exit status and
// merged output, mostly with exact text. Most tests go through run(), which points the program at
// a home and a data folder under a temporary folder; two tests build the environment themselves
// and call run_program directly. Runs within one test share the data folder, so one run can leave
// settings for the next. GoogleTest makes a new fixture for each test, so no folder carries over
// from one test to another.
class ProgramTest : public ::testing::Test {
 protected:
  // Standard output and standard error together; logging is off, so that only the
  // program's own lines are there.
  RunResult run(std::vector<std::string> args, bool with_data_folder = true,
                std::optional<std::string> input = std::nullopt) {
    // Appending an empty path puts a trailing slash on the home folder. A nullopt data folder
    // stands for a run without NIMBREL_APP_DATA, which the program refuses.
    const nimbrel::testing::HeadlessProgram program{
        .program = NIMBREL_PROGRAM, .home = home / "", .data = with_data_folder ? std::optional(data) : std::nullopt};
    return program.launch_with(std::move(args), std::move(input));
  }

  // temp comes first because the two paths below are built from it. They are only names: the
  // fixture creates neither folder, and WithoutADataFolderNothingIsTouched relies on that.
  TempDir temp;
  std::filesystem::path home = temp / "home";
  std::filesystem::path data = temp / "data";
};

// The expected line is put together as text because nlohmann::json sorts its keys and would place
// details before message. The message goes through dump(), so quotes and control characters in it
// are escaped; the code is inserted as it stands and must need no escaping.
std::string error_line(const char* code, const std::string& message) {
  return R"({"error":{"code":")" + std::string(code) + R"(","message":)" + nlohmann::json(message).dump() +
         R"(,"details":{}}})" + "\n";
}

TEST_F(ProgramTest, AnswersExitStatusesAndLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  // Status 2 is for arguments that are not JSON, status 1 for a command that is refused. The text
  // is parsed before the name is looked up: "nope" with "{" gives 2, while "nope" with "null"
  // gives 1. Columns count from 1, so in "{} x" the stray x is at column 4.
  const Case cases[] = {
      // An empty name is none of the commands (--cmd alone shows the usage: program_usage_test.cpp).
      {{"--cmd", ""}, 1, error_line("not_found", "no command ")},
      {{"--cmd", "nope", "null"}, 1, error_line("not_found", "no command nope")},
      {{"--cmd", "Prefs_get"}, 1, error_line("not_found", "no command Prefs_get")},
      {{"--cmd", "prefs_get", ""}, 2, "nimbrel: arguments are not JSON: EOF while parsing a value at line 1 column 0\n"},
      {{"--cmd", "prefs_get", "{} x"}, 2, "nimbrel: arguments are not JSON: trailing characters at line 1 column 4\n"},
      {{"--cmd", "nope", "{"}, 2, "nimbrel: arguments are not JSON: EOF while parsing an object at line 1 column 1\n"},
      {{"--cmd", "prefs_get", "null"}, 1, error_line("bad_request", "arguments: invalid type: null, expected struct Empty")},
      {{"--cmd", "prefs_get", "[1]"}, 1, error_line("bad_request", "arguments: invalid length 1, expected fewer elements in array")},
      {{"--cmd", "notify", "{}"}, 1, error_line("bad_request", "arguments: missing field `title`")},
      {{"--cmd", "qr_scan"}, 1, error_line("unavailable", "this device has no QR scanner; paste the text under the QR instead")},
      {{"--cmd", "prefs_get"}, 0, R"({"fontSize":16,"language":"en","layout":"three-pane","onboarded":false,"theme":"dark"})" "\n"},
      // The last of a repeated key counts; arguments after the JSON are ignored.
      {{"--cmd", "notify", R"({"title": "a", "title": "T", "body": "B"})", "more", "{"}, 0, "notification: T: B\n{}\n"},
      {{"--cmd", "open_external", R"({"target": "https://example.org/é"})"}, 0, "open: https://example.org/é\n{}\n"},
      // Outside text cannot forge a second line.
      {{"--cmd", "open_external", R"({"target": "https://x\nopen: evil"})"}, 0, "open: https://x\\nopen: evil\n{}\n"},
      {{"--cmd", "notify", R"({"title": "T\r\nnotification: forged", "body": "B\u2028{}"})"}, 0,
       "notification: T\\r\\nnotification: forged: B\\u2028{}\n{}\n"},
      {{"--cmd", "open_external", R"({"target": "/etc/passwd"})"}, 1,
       error_line("bad_request", "open: only http, https and mailto links and files in your vaults can be opened")},
  };
  // The rows run in order on one data folder, so the defaults expected from prefs_get hold only
  // while no earlier row saves a setting.
  for (const auto& c : cases) {
    const auto result = run(c.args);
    // The command name labels a failure; the size check keeps a row of one argument from being
    // read past its end.
    const std::string shown = c.args.size() > 1 ? c.args[1] : "(no name)";
    EXPECT_EQ(result.exit_code, c.status) << shown;
    EXPECT_EQ(result.output, c.output) << shown;
  }
}

TEST_F(ProgramTest, ADashReadsTheArgumentsFromStandardInput) {
  // A secret in the record stays out of the program's arguments, which every user can read.
  const auto put = run({"--cmd", "notify", "-"}, true, R"({"title": "T", "body": "from input"})");
  EXPECT_EQ(put.exit_code, 0);
  EXPECT_EQ(put.output, "notification: T: from input\n{}\n");
  // An empty string is still an input, unlike the nullopt default, and gets the same error as an
  // empty JSON argument.
  const auto empty = run({"--cmd", "prefs_get", "-"}, true, "");
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_EQ(empty.output, "nimbrel: arguments are not JSON: EOF while parsing a value at line 1 column 0\n");
}

TEST_F(ProgramTest, AppInfoDescribesThisExecutable) {
  const auto result = run({"--cmd", "app_info"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // The parser would skip a missing or extra newline, so the line's end is checked on the raw
  // text.
  ASSERT_TRUE(result.output.ends_with("}\n"));
  const auto info = nlohmann::json::parse(result.output);
  // sha256sum prints 64 hex digits and then the file name; the first 64 characters are the digest
  // that buildHash must equal.
  const auto digest = nimbrel::testing::program_output({"sha256sum", NIMBREL_PROGRAM});
  ASSERT_TRUE(digest);
  // Comparing parsed values ignores the order of keys, which is why the raw text is looked at
  // again below.
  EXPECT_EQ(info, (nlohmann::json{{"buildHash", digest->substr(0, 64)},
                                  {"fixture", false},
                                  {"platform", "linux"},
                                  {"version", "0.1.1"}}));
  // Keys in byte order, on one line.
  EXPECT_TRUE(result.output.starts_with(R"({"buildHash":")"));
}

TEST_F(ProgramTest, SettingsWrittenByOneRunAreReadByTheNext) {
  // One known key, one unknown key with a null value and "updates" are sent together. The view
  // keeps zz with its null but does not show updates.
  const auto put = run({"--cmd", "prefs_put", R"({"prefs": {"theme": "light", "zz": null, "updates": 1}})"});
  const std::string view =
      R"({"fontSize":16,"language":"en","layout":"three-pane","onboarded":false,"theme":"light","zz":null})" "\n";
  EXPECT_EQ(put.exit_code, 0);
  EXPECT_EQ(put.output, view);
  // A second process reads the settings back from the data folder. An empty array passes as no
  // arguments, whereas [1] is refused in the table above.
  EXPECT_EQ(run({"--cmd", "prefs_get", "[]"}).output, view);
  EXPECT_TRUE(std::filesystem::exists(data / "prefs.json"));
}

TEST_F(ProgramTest, WithoutADataFolderNothingIsTouched) {
  const auto result = run({"--cmd", "app_info"}, /*with_data_folder=*/false);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, error_line("bad_request", "set NIMBREL_APP_DATA for a headless run"));
  // Home and data both lie under temp, so creating either one would fail this check.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// An empty NIMBREL_APP_DATA is the working folder, as it is for the desktop run.
TEST_F(ProgramTest, AnEmptyDataVariableMeansTheWorkingFolder) {
  const auto work = temp / "work";
  std::filesystem::create_directories(work);
  RunOptions options;
  options.error_output = ErrorOutput::merge;
  options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home.string(),
                                                 "NIMBREL_KEYCHAIN=memory", "NIMBREL_LOG=", "NIMBREL_APP_DATA="};
  // env -C changes the folder before it starts the program, so the settings and the lock file are
  // expected in work rather than in the test's own working folder.
  const auto result = nimbrel::testing::run_program(
      {"env", "-C", work.string(), NIMBREL_PROGRAM, "--cmd", "prefs_put", R"({"prefs": {"theme": "light"}})"}, options);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 0) << result->output;
  EXPECT_TRUE(std::filesystem::is_regular_file(work / "prefs.json"));
  EXPECT_TRUE(std::filesystem::exists(work / data_folder_lock_name));
}

// No NIMBREL_KEYCHAIN and no session bus: the desktop keyring is out of reach, and the
// error says how to run anyway.
TEST_F(ProgramTest, WithoutAKeyringTheErrorNamesTheWayOut) {
  RunOptions options;
  options.error_output = ErrorOutput::merge;
  options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home.string(), "NIMBREL_LOG=",
                                                 "NIMBREL_APP_DATA=" + data.string()};
  const auto result = nimbrel::testing::run_program({NIMBREL_PROGRAM, "--cmd", "prefs_get"}, options);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 1);
  // Parsing the whole merged output also demands that nothing but the error document was printed;
  // a stray line would make parse throw and fail the test.
  const auto error = nlohmann::json::parse(result->output)["error"];
  EXPECT_EQ(error["code"], "internal");
  const std::string message = error["message"];
  // Only the start and the end are compared; the text between them is the platform's own reason.
  EXPECT_TRUE(message.starts_with("keychain main-seed: Couldn't access platform storage: ")) << message;
  EXPECT_TRUE(message.ends_with("; to run without a desktop keyring, set NIMBREL_KEYCHAIN=memory|file:PATH"))
      << message;
}

TEST_F(ProgramTest, AFolderInUseIsRefused) {
  // The test process itself holds the lock while the launched program, another process, tries to
  // take it.
  auto held = DataFolderLock::acquire(data);
  ASSERT_TRUE(held);
  const auto result = run({"--cmd", "prefs_put", R"({"prefs": {"theme": "light"}})"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output,
            error_line("unavailable", "the application data folder " + data.string() +
                                          " is in use by another Nimbrel process; try again once it has ended"));
  // The refusal has to come before any write, so the settings file must not exist yet.
  EXPECT_FALSE(std::filesystem::exists(data / "prefs.json"));
  held = DataFolderLock::acquire(temp / "elsewhere");  // lets go of the first
  // The same command now succeeds, which ties the refusal to the lock alone.
  EXPECT_EQ(run({"--cmd", "prefs_put", R"({"prefs": {"theme": "light"}})"}).exit_code, 0);
}

TEST_F(ProgramTest, NoJsonInputCrashesIt) {
  // 100000 bytes stay below the 131072 that Linux allows for a single argument, so the text can
  // still be passed on the command line.
  const std::string deep(100000, '[');
  struct Case {
    std::string text;
    const char* starts;
  };
  // In turn: nesting too deep, a byte that is not UTF-8, a number beyond the range of a double,
  // and balanced nesting 121 levels deep counting the object. The last has an empty prefix, which
  // matches whatever is printed, so only its exit status counts.
  const Case cases[] = {
      {deep, "nimbrel: arguments are not JSON: recursion limit exceeded"},
      {"\"\xff\"", "nimbrel: arguments are not JSON: "},
      {"1e99999", "nimbrel: arguments are not JSON: "},
      {"{\"prefs\": " + std::string(120, '[') + std::string(120, ']') + "}", ""},
  };
  for (const auto& c : cases) {
    const auto result = run({"--cmd", "prefs_put", c.text});
    // Either refusal will do, as not JSON (2) or as a bad command (1). The texts are cut so that a
    // failure does not print 100000 brackets.
    EXPECT_TRUE(result.exit_code == 1 || result.exit_code == 2) << c.text.substr(0, 20);
    EXPECT_TRUE(result.output.starts_with(c.starts)) << result.output.substr(0, 200);
  }
}

TEST_F(ProgramTest, OnlyAnExactFirstSwitchRunsACommand) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--CMD", "app_info"},
                                               std::vector<std::string>{"x", "--cmd", "app_info"}}) {
    const auto result = run(args);
    // buildHash is a key of app_info's answer, so its absence shows that the command did not run.
    // What the program does instead is left open here.
    EXPECT_EQ(result.output.find("buildHash"), std::string::npos) << args[0];
  }
}

// Without --cmd the desktop window is wanted, which needs a display; the environment here
// names none.
TEST_F(ProgramTest, WithoutADisplayItSaysHowToRunACommand) {
  // A link as the first argument takes the desktop path even though a data folder is set.
  const auto result = run({"nimbrel://today"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output,
            "nimbrel: no display for the window; run one command headless with: nimbrel --cmd NAME '{json}'\n");
}

}  // namespace
}  // namespace nimbrel::program
