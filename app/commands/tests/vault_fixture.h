#pragma once
// The copy fixture with the commands run through the command table as both dispatchers run them.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands/run_command.h"
#include "app/vaults/tests/copy_fixture.h"

namespace nimbrel::app::testing {

struct VaultFixture : CopyFixture {
  CommandResult run(std::string_view name, nlohmann::json args) {
    return wait(commands::run_command(state, name, std::move(args)));
  }
  nlohmann::json ok(std::string_view name, nlohmann::json args) {
    auto answer = run(name, args);
    EXPECT_TRUE(answer.has_value()) << name << " " << args.dump() << ": "
                                    << (answer ? "" : answer.error().message);
    return answer ? *answer : nlohmann::json();
  }
  // "code: message" of a failed command; "ok" when it succeeded.
  std::string error(std::string_view name, nlohmann::json args) {
    auto answer = run(name, std::move(args));
    if (answer) return "ok";
    return std::string(to_text(answer.error().code)) + ": " + answer.error().message;
  }

  nlohmann::json write(std::string_view vault, std::string_view path, std::string_view text) {
    return ok("fs_write", {{"vault", vault}, {"path", path}, {"text", text}});
  }
};

}  // namespace nimbrel::app::testing
