#pragma once
// The program tests' one launcher: `nimbrel --cmd NAME JSON` run as a user runs it, in an
// environment of its own (no proxy, no log, its own home, data folder and keychain), with
// what it prints read back. Events come first, a line each; the answer or the error document
// is the last line.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/run_environment.h"
#include "testing/run_program.h"

namespace nimbrel::testing {

struct HeadlessProgram {
  std::string program;                 // the program's path
  std::filesystem::path home;          // HOME
  std::optional<std::filesystem::path> data = std::nullopt;           // NIMBREL_APP_DATA; none: unset
  std::optional<std::filesystem::path> keychain_file = std::nullopt;  // none: secrets in memory
  std::vector<std::string> more_environment = {};                     // "NAME=value" entries
  ErrorOutput error_output = ErrorOutput::merge;

  std::vector<std::string> environment() const {
    std::vector<std::string> out{"PATH=/usr/bin:/bin", "HOME=" + home.string(), "NIMBREL_LOG=",
                                 "NO_PROXY=127.0.0.1", "no_proxy=127.0.0.1"};
    out.push_back(keychain_file ? "NIMBREL_KEYCHAIN=file:" + keychain_file->string() : "NIMBREL_KEYCHAIN=memory");
    if (data) out.push_back("NIMBREL_APP_DATA=" + data->string());
    out.insert(out.end(), more_environment.begin(), more_environment.end());
    return with_run_environment(std::move(out));
  }
  std::vector<std::string> command(const std::string& name, const std::string& args) const {
    return {program, "--cmd", name, args};
  }

  // One run with these arguments, waited for; a run that could not start fails the test.
  RunResult launch_with(std::vector<std::string> arguments, std::optional<std::string> input = {}) const {
    RunOptions options;
    options.input = std::move(input);
    options.error_output = error_output;
    options.environment = environment();
    arguments.insert(arguments.begin(), program);
    auto result = run_program(std::move(arguments), options);
    EXPECT_TRUE(result) << "the program did not start";
    return result ? std::move(*result) : RunResult{};
  }
  RunResult launch(const std::string& name, const std::string& args, std::optional<std::string> input = {}) const {
    return launch_with({"--cmd", name, args}, std::move(input));
  }
  RunResult launch(const std::string& name, const nlohmann::json& args) const { return launch(name, args.dump()); }

  // The last line of a run's output as JSON; discarded when it is none.
  static nlohmann::json last_line(std::string_view output) {
    while (output.ends_with('\n')) output.remove_suffix(1);
    const auto start = output.rfind('\n');
    return nlohmann::json::parse(start == std::string_view::npos ? output : output.substr(start + 1), nullptr, false);
  }
  // The answer of a run that must succeed; null when it did not.
  nlohmann::json run(const std::string& name, const nlohmann::json& args) const {
    const RunResult result = launch(name, args);
    EXPECT_EQ(result.exit_code, 0) << name << ": " << result.output;
    return result.exit_code == 0 ? last_line(result.output) : nlohmann::json();
  }
  // The error object of a run that must fail (exit status 1); empty when there is none.
  nlohmann::json failure(const std::string& name, const nlohmann::json& args) const {
    const RunResult result = launch(name, args);
    EXPECT_EQ(result.exit_code, 1) << name << ": " << result.output;
    const nlohmann::json document = last_line(result.output);
    return document.contains("error") ? document["error"] : nlohmann::json::object();
  }
};

}  // namespace nimbrel::testing
