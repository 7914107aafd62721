// The answers to held deletes and to a missing copy folder, through the real program: two
// devices of one user, "alpha" (A) and "beta" (B), each with its data folder and keychain,
// one program run per step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/keychain/map_keychain.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::program::answers {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Runs the program as two devices of one user against one fake server, to check what each answer
// to held deletes or a missing copy folder does to the files on both sides. The fixture seeds the
// devices, launches commands and turns the last line of output into JSON, expecting exit code 0
// for an answer and 1 for an error. The vault id is set by the step that puts forty pages on both
// devices, so that step must come before the sync, answer and server-listing helpers.
std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders and replaces any earlier content. The stream is a temporary, closed
// at the end of its statement, so the bytes are written out before the next run starts.
void write_text(const stdfs::path& path, std::string_view text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Page 7 is "pages/p7.md" with the text "page 7". Each page has its own text, so a restore that
// mixed up files would show.
std::string page(int i) { return "pages/p" + std::to_string(i) + ".md"; }
std::string page_text(int i) { return "page " + std::to_string(i) + "\n"; }

// Only the name is given up front; seeding fills in the rest and uses the name for the device's
// folders.
struct Device {
  std::string name;
  stdfs::path data{};
  stdfs::path keychain{};
  stdfs::path copy{};
  std::string id{};
};

class AnswerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<fakeserver::FakeServer>();
    std::string ada;
    server->with_model([&](fakeserver::Model& m) { ada = m.add_user("ada"); });
    // Goes through pointers so that the fixture's own members are filled in, not copies of them.
    for (Device* device : {&alpha, &beta}) seed(*device, ada);
  }

  // A device of ada's with its settings and its token, as the sign-in leaves them.
  void seed(Device& device, const std::string& user) {
    std::string token;
    server->with_model([&](fakeserver::Model& m) {
      device.id = m.add_device(user, device.name);
      token = m.issue_token(device.id);
    });
    device.data = temp / device.name / "data";
    device.keychain = temp / device.name / "keychain";
    device.copy = temp / device.name / "Plans";
    stdfs::create_directories(device.data);
    // The copy folder exists but is empty when the vault is later added to it.
    stdfs::create_directories(device.copy);
    const json prefs = {{"deviceName", device.name},
                        {"servers",
                         {{{"url", server->url()},
                           {"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"},
                           {"name", "home"},
                           {"username", "ada"},
                           {"deviceId", device.id}}}}};
    std::ofstream(device.data / "prefs.json") << prefs.dump();
    auto keychain = keychain::FileKeychain::open(device.keychain);
    // The key joins a fixed prefix and the server's URL, and a keychain that did not open is never
    // written to.
    ASSERT_TRUE(keychain && keychain->set("token:" + server->url(), token));
  }

  // The two devices differ in their data and keychain paths and share one HOME inside the
  // temporary folder. The arguments travel as a single JSON string on the command line.
  nimbrel::testing::RunResult launch(const Device& device, const std::string& name, const json& args) {
    nimbrel::testing::RunOptions options;
    options.error_output = nimbrel::testing::ErrorOutput::merge;
    options.environment = {"PATH=/usr/bin:/bin",
                           "HOME=" + temp.path().string(),
                           "NIMBREL_KEYCHAIN=file:" + device.keychain.string(),
                           "NIMBREL_LOG=",
                           "NIMBREL_APP_DATA=" + device.data.string(),
                           "TZ=UTC"};
    auto result = nimbrel::testing::run_program({NIMBREL_PROGRAM, "--cmd", name, args.dump()}, options);
    EXPECT_TRUE(result) << name << " did not start";
    // A program that did not start has already failed the test; the empty result just lets the
    // caller carry on.
    return result ? std::move(*result) : nimbrel::testing::RunResult{};
  }
  // The last line of a run: its answer or its error document.
  static json last_line(std::string_view text) {
    while (text.ends_with('\n')) text.remove_suffix(1);
    // After trailing newlines are cut, "note\n{}\n" is "note\n{}": the newline is at 4, so parsing
    // starts at 5 with "{}". Text without a newline is parsed whole, and invalid JSON gives a
    // discarded value instead of throwing.
    const auto start = text.rfind('\n');
    return json::parse(start == std::string_view::npos ? text : text.substr(start + 1), nullptr, false);
  }
  // Any exit code but 0 fails the test and yields null, so output of a failed run is never taken
  // for an answer.
  json run(const Device& device, const std::string& name, const json& args) {
    auto result = launch(device, name, args);
    EXPECT_EQ(result.exit_code, 0) << device.name << " " << name << ": " << result.output;
    return result.exit_code == 0 ? last_line(result.output) : json();
  }
  // Returns the inside of the error document. Output without an error member gives an empty
  // object, so a comparison of its code then fails as well.
  json failure(const Device& device, const std::string& name, const json& args) {
    auto result = launch(device, name, args);
    EXPECT_EQ(result.exit_code, 1) << device.name << " " << name << ": " << result.output;
    const json document = last_line(result.output);
    return document.contains("error") ? document["error"] : json::object();
  }

  // A makes the vault with 40 pages and syncs it; B takes a copy of it too.
  void forty_pages_on_both() {
    // The id in this answer is what later commands and model lookups use to find the vault.
    const json created = run(alpha, "vault_create", {{"server", server->url()}, {"name", "Plans"}});
    ASSERT_TRUE(created.is_object());
    vault = created["id"];
    ASSERT_EQ(run(alpha, "vault_add_copy", {{"vault", vault}, {"path", alpha.copy.string()}})["mode"], "copy");
    for (int i = 0; i < 40; ++i) write_text(alpha.copy / page(i), page_text(i));
    ASSERT_EQ(sync_now(alpha)["state"], "synced");
    (void)run(beta, "vaults_list", json::object());
    ASSERT_EQ(run(beta, "vault_add_copy", {{"vault", vault}, {"path", beta.copy.string()}})["mode"], "copy");
    // No sync has been run on B by now, so the last page being there shows that adding the copy
    // downloads the content.
    ASSERT_EQ(read_text(beta.copy / page(39)), page_text(39));
  }

  json sync_now(const Device& device) { return run(device, "sync_now", {{"vault", vault}}); }
  json answer_deletes(const Device& device, std::string_view choice) {
    return run(device, "sync_answer_deletes", {{"vault", vault}, {"choice", choice}});
  }
  json answer_folder(const Device& device, json args) {
    args["vault"] = vault;
    return run(device, "sync_answer_folder", args);
  }
  // Reads the model directly and counts only what lies under the pages folder, so other files in
  // the vault do not disturb the totals.
  std::set<std::string> server_pages() {
    return server->with_model([&](fakeserver::Model& m) {
      std::set<std::string> out;
      for (const auto& [path, file] : m.vault(vault).files) {
        if (path.starts_with("pages/")) out.insert(path);
      }
      return out;
    });
  }

  std::unique_ptr<fakeserver::FakeServer> server;
  nimbrel::testing::TempDir temp;
  Device alpha{.name = "alpha"};
  Device beta{.name = "beta"};
  std::string vault;
};

TEST_F(AnswerProgram, HeldDeletesAreBroughtBackDeletedEverywhereAndKeptOnTheOtherDevice) {
  forty_pages_on_both();
  // Used twice: the first answer restores the 25 files, so the same ones can be deleted again for
  // the second.
  const auto delete_25_on_a = [&] {
    for (int i = 0; i < 25; ++i) stdfs::remove(alpha.copy / page(i));
    const json held = sync_now(alpha);
    // The sync reports the deletes instead of sending them, and waits for an answer.
    EXPECT_EQ(held["deletesHeld"]["count"], 25) << held;
  };

  delete_25_on_a();
  const json back = answer_deletes(alpha, "bringBack");
  EXPECT_FALSE(back.contains("deletesHeld")) << back;
  for (int i = 0; i < 25; ++i) EXPECT_EQ(read_text(alpha.copy / page(i)), page_text(i)) << i;
  // Bringing the pages back leaves the server with all 40, so none of the deletes had reached it.
  EXPECT_EQ(server_pages().size(), 40u);

  delete_25_on_a();
  const json everywhere = answer_deletes(alpha, "deleteEverywhere");
  EXPECT_FALSE(everywhere.contains("deletesHeld")) << everywhere;
  // Now the deletes do go through: 40 less 25 leaves 15.
  EXPECT_EQ(server_pages().size(), 15u);

  // B's pull holds the 25 deletes; keeping them leaves the pages on B alone.
  const json held = sync_now(beta);
  // B has not synced since it took its copy, so all 25 deletes arrive in this one pull.
  ASSERT_EQ(held["incomingDeletesHeld"]["count"], 25) << held;
  // The held deletes name the device they came from, which is A.
  EXPECT_EQ(held["incomingDeletesHeld"]["by"][0]["origin"], (json{{"device", alpha.id}})) << held;
  const json kept = answer_deletes(beta, "keepHere");
  EXPECT_FALSE(kept.contains("incomingDeletesHeld")) << kept;
  EXPECT_EQ(kept["keptLocal"], 25);
  const std::string ignored = read_text(beta.copy / ".nimbrel" / "ignore.local");
  for (int i = 0; i < 25; ++i) {
    // Kept pages are listed in the copy's local ignore file. The search cannot confuse pages:
    // "pages/p1.md" does not occur within "pages/p10.md", as the extension follows the number.
    EXPECT_NE(ignored.find(page(i)), std::string::npos) << i;
    EXPECT_EQ(read_text(beta.copy / page(i)), page_text(i)) << i;
  }
  // Keeping the pages on B must not send them back, so the server stays at 15.
  EXPECT_EQ(server_pages().size(), 15u);
  // The answer lasts: a further sync does not hold the same deletes again.
  const json again = sync_now(beta);
  EXPECT_FALSE(again.contains("incomingDeletesHeld")) << again;

  // Choices are case-sensitive, so a capital first letter makes this one unknown.
  const json wrong = failure(beta, "sync_answer_deletes", {{"vault", vault}, {"choice", "KeepHere"}});
  EXPECT_EQ(wrong["code"], "bad_request");
}

TEST_F(AnswerProgram, AMissingFolderIsRelocatedDownloadedAgainOrStopped) {
  forty_pages_on_both();

  // Moved: pointed at its new place, the copy syncs from there in the next run.
  const stdfs::path moved = temp / "alpha" / "Plans moved";
  stdfs::rename(alpha.copy, moved);
  // With the folder gone from its recorded place, a sync is refused rather than taking the missing
  // pages for deletes.
  EXPECT_EQ(failure(alpha, "sync_now", {{"vault", vault}})["code"], "unavailable");
  const json relocated = answer_folder(alpha, {{"choice", "relocate"}, {"path", moved.string()}});
  EXPECT_EQ(relocated["folderMissing"], false) << relocated;
  // Written only after the relocation, so its arrival on the server proves that the new folder is
  // the one being read.
  write_text(moved / "after-the-move.md", "written in the new place\n");
  EXPECT_EQ(sync_now(alpha)["state"], "synced");
  EXPECT_EQ(server->with_model([&](fakeserver::Model& m) { return m.vault(vault).files.count("after-the-move.md"); }),
            1u);

  // Gone: made again where it was, from the server.
  stdfs::remove_all(beta.copy);
  EXPECT_EQ(failure(beta, "sync_now", {{"vault", vault}})["code"], "unavailable");
  // No path is given, since the folder is made again at the place already recorded.
  const json downloaded = answer_folder(beta, {{"choice", "download"}});
  EXPECT_EQ(downloaded["folderMissing"], false) << downloaded;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(read_text(beta.copy / page(i)), page_text(i)) << i;
  EXPECT_EQ(sync_now(beta)["state"], "synced");
  // A added this page after B took its copy, so B has it only by way of the server.
  EXPECT_EQ(read_text(beta.copy / "after-the-move.md"), "written in the new place\n");

  // Stopped: the vault is no longer synced on B.
  const json stopped = answer_folder(beta, {{"choice", "stop"}});
  EXPECT_EQ(stopped["state"], "offline");
  EXPECT_FALSE(stopped.contains("lastOk"));
  // The stop carries over to later runs: asking for the status is now an error, as there is no
  // copy to report on.
  EXPECT_EQ(failure(beta, "sync_status", {{"vault", vault}})["message"], "this vault has no local copy");
}

}  // namespace
}  // namespace nimbrel::program::answers
