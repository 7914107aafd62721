// An update installed at quit by the desktop run with its real update hooks: the command
// stages a signed release with `now`, the quit flow swaps it into the AppImage and the loop
// ends with the restart code; then going back puts the old image in place again.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/commands/run_command.h"
#include "app/desktop/run_events.h"
#include "platform/runtime/task.h"
#include "platform/shell/tests/window_fixture.h"
#include "src/desktop/desktop_run.h"
#include "src/program_services.h"
#include "src/desktop/gtk_desktop_handle.h"
#include "testing/fakeserver/update_routes.h"
#include "testing/minisign_tool.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::program {
namespace {

using nimbrel::testing::read_text_file;
using nimbrel::testing::write_text_file;

// The version is the script's only output, so running a file tells which release it holds:
// script("0.2.0") prints 0.2.0 and a newline. The same text serves as the exact bytes to sign,
// hash, measure and compare.
std::string script(std::string_view version) { return "#!/bin/sh\necho " + std::string(version) + "\n"; }

// Executes the file itself, so a lost execute bit shows up as well as wrong content. The fallback
// text equals no version line, so an image that fails to run fails the comparison.
std::string run_image(const std::filesystem::path& image) {
  return nimbrel::testing::program_output({image.string()}).value_or("(did not run)");
}

// The parameters live in the coroutine's frame, unlike a lambda's captures.
runtime::asio::awaitable<void> install_now(app::SharedState state, std::shared_ptr<std::promise<std::string>> answer) {
  const std::string name = "updates_install";
  nlohmann::json args = {{"now", true}};
  auto result = co_await app::commands::run_command(std::move(state), name, std::move(args));
  // Success and error both reach the promise as text, so a refused command shows its message in
  // the test's comparison instead of leaving the future without a value.
  answer->set_value(result ? result->dump() : "error: " + result.error().message());
}

// The order matters throughout: the signed release and the settings must exist before the
// environment is read, and the environment before the loop starts. The second half runs the
// command-line program on the files that the desktop run left behind.
TEST(DesktopUpdate, InstallsAtQuitRestartsAndGoesBack) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a display and a session bus: run under xvfb-run -a dbus-run-session";
  }
  if (!nimbrel::testing::program_available("minisign")) GTEST_SKIP() << "minisign is not installed";
  // A key pair made for this run: it signs the release below, and its public half reaches the
  // program through NIMBREL_UPDATE_KEY.
  nimbrel::testing::MinisignKey key;
  ASSERT_TRUE(key.ok());
  nimbrel::testing::TempDir home;
  const auto data = home.path() / "data";
  const auto image = home.path() / "Nimbrel.AppImage";
  write_text_file(image, script("0.1.1"));
  ::chmod(image.c_str(), 0755);

  fakeserver::FakeServer server;
  const std::string release = script("0.2.0");
  // The text signed along with the bytes names the same version and target under which the release
  // is listed and served below.
  const std::string signature = key.sign(release, "version:0.2.0\ttarget:linux-x86_64");
  write_text_file(home.path() / "release", release);
  // sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
  // digest. If the tool fails, substr(0, 64) of the empty fallback is still valid and does not
  // throw.
  const std::string sha = nimbrel::testing::program_output({"sha256sum", (home.path() / "release").string()})
                              .value_or("")
                              .substr(0, 64);
  fakeserver::set_update_answers(server, [&](fakeserver::UpdateAnswers& a) {
    // The version numbers fit together: the server's 2.3.0 meets the release's minimum of 2.0, and
    // both 0.1.1 and 0.2.0 lie between 0.1 and 0.9.
    a.version_body = R"({"version":"2.3.0","channel":"stable","appSupport":{"min":"0.1","max":"0.9"}})";
    // The brace depth decides the JSON shape. A list of string-led pairs becomes an object, and
    // one more pair of braces makes an array, so "targets" is an array holding one object.
    a.releases_body = nlohmann::json::array({{{"version", "0.2.0"},
                                              {"channel", "stable"},
                                              {"date", "2026-12-01"},
                                              {"notes", "second"},
                                              {"appSupportsServers", {{"min", "2.0"}}},
                                              {"targets",
                                               {{{"target", "linux-x86_64"},
                                                 {"size", release.size()},
                                                 {"sha256", sha},
                                                 {"signature", signature}}}}}})
                          .dump();
    a.files["0.2.0/linux-x86_64"] = release;
  });
  std::filesystem::create_directories(data);
  write_text_file(data / "prefs.json",
                  nlohmann::json{{"servers",
                                  {{{"url", server.url()},
                                    {"serverId", "01J" + std::string(22, '0') + "1"},
                                    {"name", "A"},
                                    {"username", "ada"}}}}}
                      .dump());

  // These variables must be set before read_process_environment() is called below, or the run
  // would work with the caller's own settings and not with this directory.
  nimbrel::testing::ScopedEnv app_data("NIMBREL_APP_DATA", data.string());
  nimbrel::testing::ScopedEnv keychain("NIMBREL_KEYCHAIN", "memory");
  nimbrel::testing::ScopedEnv update_key("NIMBREL_UPDATE_KEY", key.public_base64());
  nimbrel::testing::ScopedEnv appimage("APPIMAGE", image.string());
  nimbrel::testing::ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
  nimbrel::testing::ScopedEnv fixture("NIMBREL_FIXTURE", std::nullopt);

  ProgramServices services = program_services(desktop_blocking_pool(), app::read_process_environment());
  DesktopRunOptions options{.hooks = std::move(services.desktop), .startup = std::move(services.startup), .after_setup = {}};
  // A std::promise cannot be copied, so the callback, the coroutine and this test share one
  // through the pointer. It stays alive until the last of them lets go.
  auto answer = std::make_shared<std::promise<std::string>>();
  options.after_setup = [answer](GtkDesktopHandle& handle) {
    // The command runs on the runtime and starts the quit flow before it answers.
    runtime::spawn_detached(handle.executor(), install_now(handle.state(), answer));
  };
  auto answered = answer->get_future();
  char program[] = "nimbrel-desktop";
  // Follows the convention of main: argv ends with a null pointer that the count of 1 leaves out,
  // and the name is a writable array because the elements are char*.
  char* argv[] = {program, nullptr};
  // Blocks until the quit flow ends the loop. The restart code tells a quit that installed an
  // update from an ordinary exit.
  EXPECT_EQ(run_desktop_loop(1, argv, std::move(options)), app::desktop::restart_exit_code);
  // The command starts the quit before it answers, so the loop can return first. The bounded wait,
  // with ASSERT, keeps get() from blocking forever if no answer comes.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answered.get(), "{}");

  EXPECT_EQ(run_image(image), "0.2.0\n");
  struct stat info {};
  ::stat(image.c_str(), &info);
  // The mask drops the file type bits and keeps the permission bits. The release was served as
  // bare bytes, so the 0755 has to be put on the new image during the install.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  const auto kept = data / "updates" / "previous" / "Nimbrel-0.1.1.AppImage";
  EXPECT_EQ(read_text_file(kept), script("0.1.1"));
  // The auto copy matters: the subscript refers into a temporary document that is gone after this
  // statement.
  const auto state = nlohmann::json::parse(read_text_file(data / "prefs.json"))["updateState"];
  // Compares the whole object, so an extra member fails as well as a wrong one. The notes come
  // from the release list, and "from" is the version that was replaced.
  EXPECT_EQ(state["installed"], (nlohmann::json{{"from", "0.1.1"}, {"version", "0.2.0"}, {"notes", "second"}}));
  EXPECT_EQ(state["previous"]["version"], "0.1.1");
  EXPECT_FALSE(state.contains("pending"));

  // 8. Going back, headless: the old image returns and the records go.
  const auto back = [&](const std::string& command) {
    nimbrel::testing::RunOptions run;
    // Error output is merged so that the error JSON checked at the end is captured whichever
    // stream carries it.
    run.error_output = nimbrel::testing::ErrorOutput::merge;
    run.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home.path().string(), "NIMBREL_LOG=",
                                               "NIMBREL_APP_DATA=" + data.string(), "NIMBREL_KEYCHAIN=memory",
                                               "APPIMAGE=" + image.string()};
    auto result = nimbrel::testing::run_program({NIMBREL_NIMBREL_PROGRAM, "--cmd", command, "{}"}, run);
    return result ? result->output : std::string();
  };
  // The status gives the previous version as a plain string, while the settings file keeps an
  // object with a "version" member. If the program did not run, parse throws on the empty output
  // and the test fails.
  EXPECT_EQ(nlohmann::json::parse(back("updates_status"))["previous"], "0.1.1");
  EXPECT_EQ(back("updates_back"), "{}\n");
  EXPECT_EQ(run_image(image), "0.1.1\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Nimbrel.back"));
  // Going back may remove "updateState" altogether, so a missing member is read as an empty object
  // and both checks below still hold.
  const auto after = nlohmann::json::parse(read_text_file(data / "prefs.json")).value("updateState", nlohmann::json::object());
  EXPECT_FALSE(after.contains("previous"));
  EXPECT_FALSE(after.contains("installed"));
  // The first going back used up the kept copy, so a second one must be refused and not swap
  // anything.
  EXPECT_EQ(back("updates_back"),
            R"({"error":{"code":"bad_request","message":"no previous version is kept on this device","details":{}}})"
            "\n");
}

}  // namespace
}  // namespace nimbrel::program

namespace nimbrel::program {
namespace {

// The desktop run's part after the quit that installed an update: the image's first start,
// watched, and the kept copy put back where it does not come up. (Not a DesktopUpdate test:
// it starts no toolkit.)
TEST(DesktopUpdateWatch, PutsTheKeptCopyBackUnlessTheNewImageComesUp) {
  struct Case {
    std::string name;
    std::string image;
    // A limit on the wait, not a delay: the script that exits has 60 seconds but should be noticed
    // at once, while the one that hangs gets 1 second to keep the test short.
    std::chrono::milliseconds deadline;
    std::optional<int> ended;  // none: this process goes on to start the image
  };
  // In the hanging case, exec makes sleep replace the shell, so the started process is the sleeper
  // itself and ending it leaves no child behind. The last script reports its start by writing to
  // the descriptor numbered in NIMBREL_STARTED_FD.
  const std::vector<Case> cases = {
      {"exits", "#!/bin/sh\nexit 1\n", std::chrono::seconds(60), std::nullopt},
      {"hangs", "#!/bin/sh\nexec sleep 600\n", std::chrono::seconds(1), std::nullopt},
      {"comes up", "#!/bin/sh\nprintf 'up\\n' > \"/dev/fd/$NIMBREL_STARTED_FD\"\n", std::chrono::seconds(60), 0},
  };
  for (const Case& c : cases) {
    nimbrel::testing::TempDir home;
    const auto data = home.path() / "data";
    const auto image = home.path() / "Nimbrel.AppImage";
    const auto kept = data / "updates" / "previous" / "Nimbrel-0.1.1.AppImage";
    // Also creates the data directory above it, which prefs.json needs further down.
    std::filesystem::create_directories(kept.parent_path());
    write_text_file(kept, script("0.1.1"));
    write_text_file(image, c.image);
    ::chmod(image.c_str(), 0755);
    // The records as they stand between the swap and the first start: 0.2.0 installed over 0.1.1,
    // the kept file's path, and a first start still to be judged.
    write_text_file(data / "prefs.json",
                    nlohmann::json{{"updateState",
                                    {{"installed", {{"from", "0.1.1"}, {"version", "0.2.0"}, {"notes", ""}}},
                                     {"previous", {{"version", "0.1.1"}, {"file", kept.string()}}},
                                     {"firstStart", {{"version", "0.2.0"}, {"from", "0.1.1"}}}}}}
                        .dump());
    nimbrel::testing::ScopedEnv app_data("NIMBREL_APP_DATA", data.string());
    nimbrel::testing::ScopedEnv appimage("APPIMAGE", image.string());
    const auto ended = watch_update_start(app::read_process_environment(), {image.string()}, c.deadline, true);
    EXPECT_EQ(ended, c.ended) << c.name;
    const auto state = nlohmann::json::parse(read_text_file(data / "prefs.json"))["updateState"];
    // An image that came up must stay byte for byte as it was. The remaining checks concern only
    // the cases where the kept copy returns.
    if (c.ended) {
      EXPECT_EQ(read_text_file(image), c.image) << c.name;
      continue;
    }
    EXPECT_EQ(run_image(image), "0.1.1\n") << c.name;
    // The failed version is listed as refused, and the pair from "firstStart" moves to
    // "notStarted". The three records checked last must go, since they describe an image and a
    // kept copy that are no longer in those places.
    EXPECT_EQ(state["refused"], nlohmann::json::array({"0.2.0"})) << c.name;
    EXPECT_EQ(state["notStarted"], (nlohmann::json{{"version", "0.2.0"}, {"from", "0.1.1"}})) << c.name;
    EXPECT_FALSE(state.contains("firstStart") || state.contains("installed") || state.contains("previous")) << state;
  }
}

}  // namespace
}  // namespace nimbrel::program
