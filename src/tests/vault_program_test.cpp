// A local vault copy worked on by one program run per step, as a script would: what one run
// writes, the next one reads, lists and finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/tests/own_mounts.h"
#include "testing/headless_program.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::program {
namespace {

constexpr const char* vault = "01HZX3Q7N7B0V5Y8K4W2C6M9AB";

class VaultProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data);
    std::ofstream(data / "prefs.json") << R"({"servers":[{"url":"http://127.0.0.1:9","serverId":"01HZX3Q7N7B0V5Y8K4W2C6M9AC","name":"s","username":"u"}]})";
    const nlohmann::json registry = {
        {"vaults",
         {{{"id", vault},
           {"server", "http://127.0.0.1:9"},
           {"localPath", (temp / "copy").string()},
           {"summary", {{"role", "owner"}, {"via", "owner"}, {"name", "Notes"}, {"home", {{"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"}}}}}}}}};
    std::ofstream(data / "vaults.json") << registry.dump();
  }

  // The answer of one run, which must succeed.
  nlohmann::json run(const std::string& name, const nlohmann::json& args) {
    const nimbrel::testing::HeadlessProgram program{.program = NIMBREL_PROGRAM, .home = temp.path(), .data = data,
                                                    .error_output = nimbrel::testing::ErrorOutput::discard};
    return program.run(name, args);
  }
  nlohmann::json on(const std::string& name, nlohmann::json args) {
    args["vault"] = vault;
    return run(name, args);
  }

  // `script` run by sh in a user and mount namespace of its own, with the program's
  // environment and `args` as $1…; none where this system makes no such namespace.
  std::optional<nimbrel::testing::RunResult> in_own_mounts(const std::string& script, std::vector<std::string> args) {
    const nimbrel::testing::HeadlessProgram program{.program = NIMBREL_PROGRAM, .home = temp.path(), .data = data};
    return testing::in_own_mounts(program.environment(), script, std::move(args));
  }

  nimbrel::testing::TempDir temp;
  std::filesystem::path data = temp / "data";
};

TEST_F(VaultProgram, EachRunSeesWhatTheLastOneWrote) {
  EXPECT_EQ(run("vaults_list", nlohmann::json::object())[0]["mode"], "copy");
  on("fs_mkdir", {{"path", "notes"}});
  on("fs_write", {{"path", "notes/milk.md"}, {"text", "- [ ] Buy milk \xF0\x9F\x93\x85 2024-05-02"}});
  on("fs_write", {{"path", "notes/list.md"}, {"text", "see [[milk]]"}});
  EXPECT_EQ(run("search", {{"q", "milk"}})[0]["path"], "notes/milk.md");
  on("fs_rename", {{"from", "notes/milk.md"}, {"to", "notes/dairy.md"}});
  EXPECT_EQ(on("fs_read", {{"path", "notes/list.md"}})["text"], "see [[dairy]]");
  EXPECT_EQ(run("search", {{"q", "milk"}})[0]["path"], "notes/dairy.md");
  on("fs_delete", {{"path", "notes/dairy.md"}});
  EXPECT_EQ(run("search", {{"q", "milk"}}), nlohmann::json::array());
  std::vector<std::string> listed;
  for (const auto& entry : on("fs_tree", nlohmann::json::object())) listed.push_back(entry["path"]);
  EXPECT_EQ(listed, (std::vector<std::string>{"notes", "notes/.keep", "notes/list.md"}));
  EXPECT_EQ(on("fs_changes", {{"sinceRev", 0}})["latestRev"], 6);
  EXPECT_EQ(on("fs_os_path", {{"path", "notes/list.md"}})["path"], (temp / "copy" / "notes" / "list.md").string());
  run("pins_put", {{"pins", {{"pinned", {"notes/list.md"}}}}});
  EXPECT_TRUE(std::filesystem::exists(temp / "copy" / ".nimbrel" / "pins.yaml"));
  EXPECT_EQ(run("vault_forget", {{"vault", vault}}), nlohmann::json::object());
  EXPECT_EQ(run("vaults_list", nlohmann::json::object())[0]["mode"], "remote");
  EXPECT_FALSE(std::filesystem::exists(data / "vaults" / vault / "index.db"));
}

// Inside the data folder, every database and folder is this user's alone, as the JSON files
// and logs are.
TEST_F(VaultProgram, TheDataFolderIsForThisUserAlone) {
  for (const char* written_here : {"prefs.json", "vaults.json"}) {
    std::filesystem::permissions(data / written_here, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  on("fs_write", {{"path", "a.md"}, {"text", "a"}});
  run("chat_list", nlohmann::json::object());
  std::vector<std::string> open_to_others;
  std::size_t databases = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    const auto kind = entry.symlink_status().type();
    const auto name = entry.path().filename().string();
    if (name.ends_with(".db")) ++databases;
    using std::filesystem::perms;
    const bool wide = (entry.symlink_status().permissions() & (perms::group_all | perms::others_all)) != perms::none;
    if ((kind == std::filesystem::file_type::regular || kind == std::filesystem::file_type::directory) && wide) {
      open_to_others.push_back(std::filesystem::relative(entry.path(), data).string());
    }
  }
  EXPECT_GE(databases, 2u);
  EXPECT_EQ(open_to_others, std::vector<std::string>{});
}

TEST_F(VaultProgram, TasksAreListedTickedAndStillFound) {
  const std::string line = "- [ ] Buy milk \xF0\x9F\x93\x85 2024-05-02";
  on("fs_write", {{"path", "shop.md"}, {"text", "# Shop\n" + line + "\n"}});
  const auto open = run("tasks_list", nlohmann::json::object());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["text"], "Buy milk");
  EXPECT_EQ(open[0]["due"], "2024-05-02");
  EXPECT_EQ(open[0]["heading"], "Shop");
  const auto set = on("task_set", {{"path", open[0]["path"]}, {"line", open[0]["line"]}, {"text", open[0]["raw"]},
                                   {"done", true}, {"today", "2024-05-03"}});
  EXPECT_EQ(set["changed"], true);
  EXPECT_EQ(on("fs_read", {{"path", "shop.md"}})["text"], "# Shop\n- [x] Buy milk \xF0\x9F\x93\x85 2024-05-02 \xE2\x9C\x85 2024-05-03\n");
  EXPECT_EQ(run("tasks_list", nlohmann::json::object()), nlohmann::json::array());
  EXPECT_EQ(run("tasks_list", {{"state", "done"}})[0]["doneDate"], "2024-05-03");
  EXPECT_EQ(run("search", {{"q", "milk"}})[0]["path"], "shop.md");
}

// A copy that cannot open, its search index damaged or its folder gone: a command that reads no
// copy prints its answer alone and leaves the copy as it was; one that reads the copy finds it
// closed.
TEST_F(VaultProgram, ACopyThatCannotOpenLeavesACommandThatReadsNoneAsItIs) {
  on("fs_write", {{"path", "a.md"}, {"text", "milk"}});
  const std::filesystem::path index = data / "vaults" / vault / "index.db";
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(index.string() + suffix);
  std::ofstream(index, std::ios::trunc) << "not a database";
  const nimbrel::testing::HeadlessProgram program{.program = NIMBREL_PROGRAM, .home = temp.path(), .data = data};

  const auto checked = program.launch("path_check", nlohmann::json{{"path", "notes/a.md"}});
  EXPECT_EQ(checked.exit_code, 0);
  EXPECT_EQ(checked.output, "{\"path\":\"notes/a.md\"}\n");
  const auto info = program.launch("app_info", nlohmann::json::object());
  EXPECT_EQ(info.exit_code, 0);
  EXPECT_EQ(std::count(info.output.begin(), info.output.end(), '\n'), 1) << info.output;
  std::ifstream kept(index);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a database");

  // The copy that did not open is not passed over for the server, nor taken for none: the
  // open's reason is the answer of every command that reads it.
  const std::pair<const char*, nlohmann::json> readers[] = {
      {"fs_read", {{"vault", vault}, {"path", "a.md"}}},
      {"search", {{"q", "milk"}}},
      {"sync_now", {{"vault", vault}}},
      {"sync_status", {{"vault", vault}}},
  };
  for (const auto& [name, args] : readers) {
    const auto read = program.launch(name, args);
    EXPECT_EQ(read.exit_code, 1) << name;
    const auto refused = nimbrel::testing::HeadlessProgram::last_line(read.output)["error"];
    EXPECT_EQ(refused["code"], "unavailable") << name << ": " << read.output;
    EXPECT_TRUE(refused["message"].get<std::string>().starts_with("the local copy could not be opened: "))
        << name << ": " << read.output;
  }

  std::filesystem::rename(temp / "copy", temp / "moved");
  const auto moved = program.launch("path_check", nlohmann::json{{"path", "a.md"}});
  EXPECT_EQ(moved.exit_code, 0);
  EXPECT_EQ(moved.output, "{\"path\":\"a.md\"}\n");
  EXPECT_FALSE(std::filesystem::exists(temp / "copy"));
}

// The store's "local copy opened" line counts the copy's files where it is written; the count
// is left out of a run whose log does not show it, and the answer is the same either way.
TEST_F(VaultProgram, TheOpenedLineCountsTheFilesWhereItIsLogged) {
  on("fs_write", {{"path", "a.md"}, {"text", "milk"}});
  on("fs_write", {{"path", "b.md"}, {"text", "bread"}});
  const nlohmann::json args = {{"vault", vault}, {"path", "a.md"}};
  const nimbrel::testing::HeadlessProgram program{.program = NIMBREL_PROGRAM, .home = temp.path(), .data = data};
  std::vector<std::string> environment = program.environment();
  std::replace(environment.begin(), environment.end(), std::string("NIMBREL_LOG="), std::string("NIMBREL_LOG=info"));
  nimbrel::testing::RunOptions options;
  options.environment = std::move(environment);
  options.error_output = nimbrel::testing::ErrorOutput::merge;
  auto ran = nimbrel::testing::run_program(program.command("fs_read", args.dump()), options);
  ASSERT_TRUE(ran);
  const auto& shown = *ran;
  ASSERT_EQ(shown.exit_code, 0) << shown.output;
  std::optional<nlohmann::json> opened;
  std::istringstream lines(shown.output);
  for (std::string line; std::getline(lines, line);) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object() && record.value("fields", nlohmann::json::object()).value("message", "") == "local copy opened")
      opened = record["fields"];
  }
  ASSERT_TRUE(opened) << shown.output;
  EXPECT_EQ((*opened)["vault"], vault);
  EXPECT_EQ((*opened)["files"], 2);
  EXPECT_EQ(nimbrel::testing::HeadlessProgram::last_line(shown.output), on("fs_read", {{"path", "a.md"}}));
}

// A copy on a full disk cannot open: a write answers that the disk is full, reaches no server,
// and leaves the page as it was. The disk is a small memory file system of a mount namespace
// of its own, filled up before the run.
TEST_F(VaultProgram, ACopyOnAFullDiskAnswersSoAndSendsNothingElsewhere) {
  on("fs_write", {{"path", "a.md"}, {"text", "milk"}});
  const std::filesystem::path copy = temp / "copy", stash = temp / "stash";
  std::filesystem::copy(copy, stash, std::filesystem::copy_options::recursive);
  const std::string args = nlohmann::json{{"vault", vault}, {"path", "a.md"}, {"text", "bread"}}.dump();
  const std::string script =
      "mount -t tmpfs -o size=32m tmpfs \"$1\" || exit 77\n"
      "cp -a \"$2/.\" \"$1/\"\n"
      "dd if=/dev/zero of=\"$1/filler\" bs=4k 2>/dev/null\n"
      "\"$3\" --cmd fs_write \"$4\"\n"
      "echo\n"
      "cat \"$1/a.md\"\n";
  auto ran = in_own_mounts(script, {copy.string(), stash.string(), NIMBREL_PROGRAM, args});
  if (!ran) GTEST_SKIP() << "no mount namespace here";
  const std::string& shown = ran->output;
  ASSERT_TRUE(shown.ends_with("\nmilk")) << shown;
  const auto error = nimbrel::testing::HeadlessProgram::last_line(shown.substr(0, shown.size() - 4))["error"];
  EXPECT_EQ(error["code"], "unavailable") << shown;
  EXPECT_EQ(error["message"], "The disk is full: free some space and try again.") << shown;
}

// A copy added onto a folder of a medium mounted read-only is refused as unavailable, saying
// why, and no folder is recorded for it. The medium is a memory file system of a mount
// namespace of its own, mounted read-only before the run.
TEST_F(VaultProgram, ACopyOnAReadOnlyFolderIsRefusedSayingSo) {
  ASSERT_EQ(run("vault_forget", {{"vault", vault}}), nlohmann::json::object());
  const std::filesystem::path chosen = temp / "medium";
  std::filesystem::create_directories(chosen);
  const std::string args = nlohmann::json{{"vault", vault}, {"path", chosen.string()}}.dump();
  const std::string script =
      "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 77\n"
      "mount -o remount,ro \"$1\" || exit 77\n"
      "\"$2\" --cmd vault_add_copy \"$3\"\n";
  auto ran = in_own_mounts(script, {chosen.string(), NIMBREL_PROGRAM, args});
  if (!ran) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(ran->exit_code, 1) << ran->output;
  const auto error = nimbrel::testing::HeadlessProgram::last_line(ran->output)["error"];
  EXPECT_EQ(error["code"], "unavailable") << ran->output;
  EXPECT_EQ(error["message"], "the copy's folder is read-only") << ran->output;
  EXPECT_EQ(run("vaults_list", nlohmann::json::object())[0]["mode"], "remote");
}

// A copy folder inside another data folder, or holding one, is refused before anything is
// made: its databases and sealed state would go to the server.
TEST_F(VaultProgram, AFolderInsideOrAroundADataFolderIsRefused) {
  ASSERT_EQ(run("vault_forget", {{"vault", vault}}), nlohmann::json::object());
  struct Case {
    const char* name;
    std::filesystem::path marker;  // the data folder's file
    std::filesystem::path chosen;
  };
  const Case cases[] = {
      {"inside a running one", temp / "other" / "nimbrel.lock", temp / "other" / "vaults" / "notes"},
      {"inside a stopped one", temp / "stopped" / "local.db", temp / "stopped" / "notes"},
      {"holding one", temp / "around" / "deep" / "data" / "nimbrel.lock", temp / "around"},
  };
  const nimbrel::testing::HeadlessProgram program{.program = NIMBREL_PROGRAM, .home = temp.path(), .data = data};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(c.marker.parent_path());
    std::filesystem::create_directories(c.chosen);
    std::ofstream(c.marker) << "";
    const auto added = program.launch("vault_add_copy", nlohmann::json{{"vault", vault}, {"path", c.chosen.string()}});
    EXPECT_EQ(added.exit_code, 1);
    EXPECT_EQ(nimbrel::testing::HeadlessProgram::last_line(added.output)["error"]["message"],
              "that folder overlaps another copy or the application's data")
        << added.output;
    EXPECT_FALSE(std::filesystem::exists(c.chosen / ".nimbrel"));
  }
  EXPECT_EQ(run("vaults_list", nlohmann::json::object())[0]["mode"], "remote");
}

}  // namespace
}  // namespace nimbrel::program
