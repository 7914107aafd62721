// OpenSSL and SQLite in the real program: loaded by a run that calls them, not by every start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/headless_program.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::program {
namespace {

#ifdef NIMBREL_LIBRARIES_AT_FIRST_USE

struct LoaderRun {
  nlohmann::json answer;
  bool loaded_crypto = false;
  bool loaded_ssl = false;
  bool loaded_sqlite = false;
};

// One run with the loader reporting every library it opens.
LoaderRun loader_run(const nimbrel::testing::HeadlessProgram& program, const std::string& name,
                     const nlohmann::json& args) {
  const auto result = program.launch_with({"--cmd", name, args.dump()});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  LoaderRun run;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    // The answer is the program's last line; the loader's lines start with its process id.
    if (line.starts_with("{") || line.starts_with("[")) run.answer = nlohmann::json::parse(line);
    if (line.find("file=libcrypto.so.3") != std::string::npos) run.loaded_crypto = true;
    if (line.find("file=libssl.so.3") != std::string::npos) run.loaded_ssl = true;
    if (line.find("file=libsqlite3.so.0") != std::string::npos) run.loaded_sqlite = true;
  }
  return run;
}

TEST(LibrariesAtFirstUse, OnlyARunThatCallsOneLoadsIt) {
  nimbrel::testing::TempDir temp;
  const nimbrel::testing::HeadlessProgram program{.program = NIMBREL_PROGRAM,
                                                  .home = temp / "home",
                                                  .data = temp / "data",
                                                  .more_environment = {"LD_DEBUG=files"}};
  const LoaderRun info = loader_run(program, "app_info", nlohmann::json::object());
  EXPECT_EQ(info.answer.value("platform", ""), "linux");
  // Loaded at start: the program calls a function of the library that
  // src/libraries_at_first_use.inc does not list.
  EXPECT_FALSE(info.loaded_crypto);
  EXPECT_FALSE(info.loaded_ssl);
  EXPECT_FALSE(info.loaded_sqlite);

  // The identity's keys come from its phrase through libcrypto's derivations.
  const LoaderRun created = loader_run(program, "identity_create", {{"deviceName", "alpha"}, {"profileName", "alice"}});
  EXPECT_EQ(created.answer["profile"].value("name", ""), "alice");
  EXPECT_FALSE(created.answer.value("phrase", "").empty());
  EXPECT_TRUE(created.loaded_crypto);
  EXPECT_FALSE(created.loaded_ssl);
}

TEST(LibrariesAtFirstUse, ALocalCopyIsWrittenAndSearchedThroughSqlite) {
  nimbrel::testing::TempDir temp;
  const auto data = temp / "data";
  const auto copy = temp / "copy";
  std::filesystem::create_directories(data);
  // A server that is never reached: the copy's store and index answer alone.
  std::ofstream(data / "prefs.json") << nlohmann::json{{"servers",
                                                        {{{"url", "http://127.0.0.1:9"},
                                                          {"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"},
                                                          {"name", "s"},
                                                          {"username", "u"}}}}}
                                            .dump();
  const std::string vault = "01HZX3Q7N7B0V5Y8K4W2C6M9AB";
  std::ofstream(data / "vaults.json") << nlohmann::json{
      {"vaults",
       {{{"id", vault},
         {"server", "http://127.0.0.1:9"},
         {"localPath", copy.string()},
         {"summary",
          {{"role", "owner"}, {"via", "owner"}, {"name", "Notes"}, {"home", {{"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"}}}}}}}}}
                                             .dump();
  const nimbrel::testing::HeadlessProgram program{
      .program = NIMBREL_PROGRAM, .home = temp / "home", .data = data, .more_environment = {"LD_DEBUG=files"}};

  const LoaderRun wrote =
      loader_run(program, "fs_write", {{"vault", vault}, {"path", "notes/a.md"}, {"text", "a quokka here\n"}});
  EXPECT_TRUE(wrote.loaded_sqlite);
  EXPECT_EQ(wrote.answer.value("path", ""), "notes/a.md");
  EXPECT_EQ(wrote.answer.value("size", 0), 14);
  const LoaderRun found = loader_run(program, "search", {{"q", "quokka"}});
  ASSERT_TRUE(found.answer.is_array() && found.answer.size() == 1) << found.answer;
  EXPECT_EQ(found.answer[0].value("path", ""), "notes/a.md");
  EXPECT_EQ(found.answer[0].value("snippet", ""), "a quokka here");
}

#endif

}  // namespace
}  // namespace nimbrel::program
