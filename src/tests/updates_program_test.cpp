// The update commands end to end: the nimbrel program with --cmd against two fake servers
// publishing releases signed by minisign, with an AppImage stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/updates/first_start.h"
#include "testing/fakeserver/update_routes.h"
#include "testing/minisign_tool.h"
#include "testing/headless_program.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

using nimbrel::testing::read_text_file;
using nimbrel::testing::write_text_file;

// Launches the program once per command and checks its answers, the preferences it saved and the
// update file it kept. Server A publishes two signed shell scripts as releases 0.2.0 and 0.3.0,
// while B's version and app range hold the second one back. The steps of the main test share one
// data folder and build on each other, so their order matters. A separate test starts the program
// through the first-start watcher with a prepared record and reads what is left of that record.
std::string script(std::string_view version) { return "#!/bin/sh\necho " + std::string(version) + "\n"; }

// sha256sum prints 64 hex digits followed by the file name; the cut keeps the digits. The result
// is empty when the tool cannot be run.
std::string sha256_of(const std::filesystem::path& file) {
  auto out = nimbrel::testing::program_output({"sha256sum", file.string()});
  return out ? out->substr(0, 64) : std::string();
}

// Gives each test its own key pair, two servers, and a home with preferences and keychain already
// in place, so the program finds both servers at its first launch.
class UpdatesProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without minisign no release can be signed, so the rest of the setup and the test body are
    // skipped.
    if (!nimbrel::testing::program_available("minisign")) GTEST_SKIP() << "minisign is not installed";
    ASSERT_TRUE(key_.ok());
    std::filesystem::create_directories(data_);
    image_ = temp_.path() / "Nimbrel.AppImage";
    write_text_file(image_, script("0.1.1"));
    ::chmod(image_.c_str(), 0755);

    using nimbrel::fakeserver::UpdateAnswers;
    nimbrel::fakeserver::set_update_answers(a_, [](UpdateAnswers& x) {
      x.version_body = R"({"version":"2.3.0","channel":"stable","appSupport":{"min":"0.1","max":"0.9"}})";
    });
    // B is at 2.1.0 and takes apps up to 0.2, so it fits release 0.2.0 but not 0.3.0, which needs
    // a server of 2.3 or later.
    nimbrel::fakeserver::set_update_answers(b_, [](UpdateAnswers& x) {
      x.version_body = R"({"version":"2.1.0","channel":"stable","appSupport":{"min":"0.1","max":"0.2"}})";
    });
    publish_a();

    const auto server = [](const std::string& url, const std::string& name, char id) {
      // The ids have 26 characters and differ only in the last one.
      return nlohmann::json{{"url", url}, {"serverId", "01J" + std::string(22, '0') + id}, {"name", name},
                            {"username", "ada"}};
    };
    write_text_file(data_ / "prefs.json",
                    nlohmann::json{{"servers", {server(a_.url(), "A", '1'), server(b_.url(), "B", '2')}}}.dump(2));
    // A token for A is stored so that the later check for requests without a token has something
    // to catch.
    write_text_file(keychain_, nlohmann::json{{"token:" + a_.url(), "secret-of-a"}}.dump());
  }

  // A non-empty argument replaces just the bytes served for 0.3.0. The list still announces the
  // size, hash and signature of the unchanged script, which is how the refusals are provoked.
  void publish_a(const std::string& changed_file_3 = {}) {
    const std::string v2 = script("0.2.0");
    const std::string v3 = script("0.3.0");
    const auto comment = [](std::string_view v) { return "version:" + std::string(v) + "\ttarget:linux-x86_64"; };
    const std::string sig2 = key_.sign(v2, comment("0.2.0"));
    const std::string sig3 = key_.sign(v3, comment("0.3.0"), true);
    write_text_file(temp_.path() / "v2", v2);
    std::string upper = sha256_of(temp_.path() / "v2");
    // The first release announces its hash in capitals, so installing it shows that letter case
    // does not matter. The cast is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The signature of 0.2.0 is announced as one unwrapped base64 line and that of 0.3.0 just as
    // the signing helper returned it, so the two installs cover both forms.
    const std::string sig2_base64 = nimbrel::testing::program_output({"base64", "-w0"}, {.input = sig2}).value_or("");
    write_text_file(temp_.path() / "v3", v3);
    const auto target = [](std::size_t size, std::string sha, std::string sig) {
      return nlohmann::json::array(
          {{{"target", "linux-x86_64"}, {"size", size}, {"sha256", std::move(sha)}, {"signature", std::move(sig)}}});
    };
    const nlohmann::json list = {
        {{"version", "0.2.0"}, {"channel", "stable"}, {"date", "2026-12-01"}, {"notes", "second"},
         {"appSupportsServers", {{"min", "2.0"}}}, {"targets", target(v2.size(), upper, sig2_base64)}},
        {{"version", "0.3.0"}, {"channel", "stable"}, {"date", "2026-12-10"}, {"notes", "third"},
         {"appSupportsServers", {{"min", "2.3"}}},
         {"targets", target(v3.size(), sha256_of(temp_.path() / "v3"), sig3)}},
    };
    nimbrel::fakeserver::set_update_answers(a_, [&](nimbrel::fakeserver::UpdateAnswers& x) {
      x.releases_body = list.dump();
      x.files["0.2.0/linux-x86_64"] = v2;
      x.files["0.3.0/linux-x86_64"] = changed_file_3.empty() ? v3 : changed_file_3;
    });
  }

  // One --cmd run; the last line of its standard output and error.
  std::string run(const std::string& command, const std::string& args, bool with_image = true) {
    // The program is given this fixture's public key; the releases are signed with the matching
    // key.
    nimbrel::testing::HeadlessProgram program{.program = NIMBREL_PROGRAM, .home = temp_.path(), .data = data_,
                                              .keychain_file = keychain_,
                                              .more_environment = {"NIMBREL_UPDATE_KEY=" + key_.public_base64()}};
    // This variable decides how the program sees its install: status says "updater" with it and
    // "manual" without it.
    if (with_image) program.more_environment.push_back("APPIMAGE=" + image_.string());
    // Events come first, each on a line of its own; the answer is the last line.
    std::string out = program.launch(command, args).output;
    // The search starts before the final line end. For "ev\n{}\n", 6 characters long, it starts at
    // 4, finds the break at 2 and returns "{}\n". Output of a single line has no earlier break and
    // is returned whole.
    const std::size_t start = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
    return start == std::string::npos || out.size() < 2 ? out : out.substr(start + 1);
  }
  nlohmann::json run_json(const std::string& command, const std::string& args, bool with_image = true) {
    const std::string out = run(command, args, with_image);
    // Parsing without exceptions lets a bad answer be reported together with the command and its
    // raw output.
    auto value = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << command << ": " << out;
    return value.is_discarded() ? nlohmann::json::object() : value;
  }
  // Reads what the last run saved to disk, not what it answered; the object is empty when nothing
  // was saved yet.
  nlohmann::json update_state() {
    auto prefs = nlohmann::json::parse(read_text_file(data_ / "prefs.json"), nullptr, false);
    return prefs.value("updateState", nlohmann::json::object());
  }
  // Sums both logs, so 0 means neither server was contacted since the logs were last cleared.
  std::size_t requests() const { return a_.requests().size() + b_.requests().size(); }

  nimbrel::testing::MinisignKey key_;
  nimbrel::testing::TempDir temp_;
  // Built from temp_, so temp_ has to stay declared above it; members are initialised in
  // declaration order.
  std::filesystem::path data_ = temp_.path() / "data";
  std::filesystem::path keychain_ = temp_.path() / "keychain.json";
  std::filesystem::path image_;
  nimbrel::fakeserver::FakeServer a_;
  nimbrel::fakeserver::FakeServer b_;
};

// One long run through the life of an update: refused, offered, installed, forced, rejected and
// turned off. Each step relies on the state the earlier ones left in the data folder.
TEST_F(UpdatesProgram, ChecksInstallsAndTurnsOff) {
  // 1. Not an AppImage: a copy that cannot update itself, refused before any request.
  EXPECT_EQ(run_json("updates_status", "{}", false)["install"], "manual");
  // Compares the raw line, so the wording, the field order and the closing line end are all fixed.
  EXPECT_EQ(run("updates_install", "{}", false),
            R"({"error":{"code":"bad_request","message":"this install is not updated by the app: This copy cannot )"
            R"(update itself; install the new version the way you installed this one.","details":{}}})"
            "\n");
  EXPECT_EQ(requests(), 0u);

  // 2. On the AppImage.
  EXPECT_EQ(run_json("updates_status", "{}"),
            (nlohmann::json{{"channel", "stable"}, {"current", "0.1.1"}, {"install", "updater"}, {"mode", "ask"}}));

  // 3. The check: 0.2.0 from A; 0.3.0 held back by B.
  const auto checked = run_json("updates_check", "{}");
  // 0.3.0 is newer and fits A at 2.3.0 but not B at 2.1.0, so the offer falls back to 0.2.0, which
  // needs 2.0.
  EXPECT_EQ(checked["available"]["version"], "0.2.0");
  EXPECT_EQ(checked["source"], a_.url());
  EXPECT_EQ(checked["heldBackBy"], nlohmann::json::array({"B"}));
  EXPECT_EQ(checked["heldBackVersion"], "0.3.0");
  EXPECT_TRUE(checked["lastCheck"].get<std::string>().ends_with("+00:00")) << checked;
  // Update requests must carry no token, although one for A is in the keychain.
  for (const auto* server : {&a_, &b_}) {
    for (const auto& request : server->requests()) EXPECT_EQ(request.token, "") << request.path;
  }

  // 4. The install keeps A's file as the pending update.
  EXPECT_EQ(run("updates_install", "{}"), "{}\n");
  const auto pending_file = data_ / "updates" / "pending" / "0.2.0-linux-x86_64";
  EXPECT_EQ(read_text_file(pending_file), script("0.2.0"));
  EXPECT_EQ(run_json("updates_status", "{}")["ready"], "0.2.0");

  // 5. Forced: the held-back 0.3.0; a changed file is refused and the pending update stays.
  EXPECT_EQ(run("updates_install", R"({"force":true})"), "{}\n");
  EXPECT_EQ(update_state()["pending"]["version"], "0.3.0");
  // The script for 0.3.0 is 21 bytes long and the added line makes it 31, so the size check
  // refuses it.
  publish_a(script("0.3.0") + "# changed\n");
  const auto refused = run_json("updates_install", R"({"force":true})");
  EXPECT_EQ(refused["error"]["message"], "release 0.3.0 refused: size mismatch: more than 21 bytes, 21 announced");
  // This script is also 21 bytes long, so it passes the size check and has to be caught by the
  // hash.
  publish_a(script("0.3.1"));
  const auto mismatch = run_json("updates_install", R"({"force":true})");
  EXPECT_TRUE(mismatch["error"]["message"].get<std::string>().starts_with("release 0.3.0 refused: hash mismatch: "))
      << mismatch;
  // Neither refused download may touch the update that was already waiting.
  EXPECT_EQ(update_state()["pending"]["version"], "0.3.0");
  EXPECT_EQ(read_text_file(data_ / "updates" / "pending" / "0.3.0-linux-x86_64"), script("0.3.0"));

  // 6. Off: the offer goes, the waiting update stays, nothing is asked.
  EXPECT_EQ(run("updates_set", R"(["off","stable"])"), "{}\n");
  const auto off = run_json("updates_status", "{}");
  EXPECT_FALSE(off.contains("available"));
  EXPECT_EQ(off["ready"], "0.3.0");
  // Cleared so that the zero below speaks for the check made while updates are off.
  a_.clear_log();
  b_.clear_log();
  EXPECT_EQ(run_json("updates_check", "{}")["mode"], "off");
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(run_json("updates_install", "{}")["error"]["message"], "updates are off (Settings → About)");
  EXPECT_EQ(run("updates_set", R"({"mode":"ask","channel":"stable"})"), "{}\n");
  EXPECT_EQ(run_json("updates_status", "{}")["mode"], "ask");
}

}  // namespace

// The program's own part of a watched first start: it says it is up on the channel it was
// given, and settles the first start on record, its own (confirmed, what is new in it kept)
// or one whose swap never completed (forgotten).
TEST(UpdatesFirstStart, TheProgramSaysItIsUpAndSettlesTheRecord) {
  struct Case {
    std::string name;
    nlohmann::json first_start;
    nlohmann::json installed;
    bool installed_kept;
  };
  // The running program is 0.1.1. The first record names that version and is confirmed; the second
  // names 0.2.0, which is not what started, so its notes are dropped.
  const std::vector<Case> cases = {
      {"its own", {{"version", "0.1.1"}, {"from", "0.1.0"}}, {{"from", "0.1.0"}, {"version", "0.1.1"}, {"notes", "n"}},
       true},
      {"a swap that never completed", {{"version", "0.2.0"}, {"from", "0.1.1"}},
       {{"from", "0.1.1"}, {"version", "0.2.0"}, {"notes", "n"}}, false},
  };
  for (const Case& c : cases) {
    nimbrel::testing::TempDir temp;
    const auto data = temp.path() / "data";
    std::filesystem::create_directories(data);
    // The record must be on disk before the launch, as the program settles it while starting.
    write_text_file(data / "prefs.json",
                    nlohmann::json{{"updateState", {{"installed", c.installed}, {"firstStart", c.first_start}}}}.dump());
    // Set before the watcher runs, because the program it starts finds its data folder through the
    // environment.
    nimbrel::testing::ScopedEnv app_data("NIMBREL_APP_DATA", data.string());
    nimbrel::testing::ScopedEnv keychain("NIMBREL_KEYCHAIN", "memory");
    // The outcome is "up" when the started program reports itself within 120 seconds.
    const auto outcome = nimbrel::app::updates::watch_first_start({NIMBREL_PROGRAM, "--cmd", "app_info", "{}"},
                                                                  std::chrono::seconds(120), true);
    EXPECT_EQ(outcome, nimbrel::app::updates::StartOutcome::up) << c.name;
    const auto state = nlohmann::json::parse(read_text_file(data / "prefs.json")).value("updateState", nlohmann::json::object());
    // The pending first start goes in both cases; whether the installed entry stays is what tells
    // them apart.
    EXPECT_FALSE(state.contains("firstStart")) << c.name << ": " << state;
    EXPECT_EQ(state.contains("installed"), c.installed_kept) << c.name << ": " << state;
  }
}
