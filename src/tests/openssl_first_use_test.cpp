// OpenSSL in the real program: loaded by the run that first calls it, not by every start.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/headless_program.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::program {
namespace {

#ifdef NIMBREL_OPENSSL_AT_FIRST_USE

struct LoaderRun {
  nlohmann::json answer;
  bool loaded_crypto = false;
  bool loaded_ssl = false;
};

// One run with the loader reporting every library it opens.
LoaderRun loader_run(const nimbrel::testing::HeadlessProgram& program, const std::string& name,
                     const nlohmann::json& args) {
  const auto result = program.launch_with({"--cmd", name, args.dump()});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  LoaderRun run;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("{")) run.answer = nlohmann::json::parse(line);
    if (line.find("file=libcrypto.so.3") != std::string::npos) run.loaded_crypto = true;
    if (line.find("file=libssl.so.3") != std::string::npos) run.loaded_ssl = true;
  }
  return run;
}

TEST(OpenSslAtFirstUse, OnlyARunThatCallsItLoadsTheLibrary) {
  nimbrel::testing::TempDir temp;
  const nimbrel::testing::HeadlessProgram program{.program = NIMBREL_PROGRAM,
                                                  .home = temp / "home",
                                                  .data = temp / "data",
                                                  .more_environment = {"LD_DEBUG=files"}};
  const LoaderRun info = loader_run(program, "app_info", nlohmann::json::object());
  EXPECT_EQ(info.answer.value("platform", ""), "linux");
  EXPECT_FALSE(info.loaded_crypto);
  EXPECT_FALSE(info.loaded_ssl);

  // The identity's keys come from its phrase through libcrypto's derivations.
  const LoaderRun created = loader_run(program, "identity_create", {{"deviceName", "alpha"}, {"profileName", "alice"}});
  EXPECT_EQ(created.answer["profile"].value("name", ""), "alice");
  EXPECT_FALSE(created.answer.value("phrase", "").empty());
  EXPECT_TRUE(created.loaded_crypto);
  EXPECT_FALSE(created.loaded_ssl);
}

#endif

}  // namespace
}  // namespace nimbrel::program
