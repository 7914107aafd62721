#pragma once
// The copy fixture with the commands run through the command table as both dispatchers run them.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands/run_command.h"
#include "platform/json/answer.h"
#include "platform/json/writer.h"
#include "app/vaults/tests/copy_fixture.h"

namespace nimbrel::app::testing {

struct VaultFixture : CopyFixture {
  // A written answer comes back as its value, once its text is seen to be what that value's
  // text is (what the dispatchers would have printed for it).
  CommandResult run(std::string_view name, nlohmann::json args) {
    CommandResult answer = wait(commands::run_command(state, name, std::move(args)));
    if (!answer || !nimbrel::json::is_written_answer(*answer)) return answer;
    auto tree = nimbrel::json::answer_tree(*answer);
    if (!tree) return fail(ShellError::from_json_error(tree.error()));
    EXPECT_EQ(*nimbrel::json::answer_text(*answer), *nimbrel::json::write_compact(*tree)) << name;
    return std::move(*tree);
  }
  nlohmann::json ok(std::string_view name, nlohmann::json args) {
    auto answer = run(name, args);
    EXPECT_TRUE(answer.has_value()) << name << " " << args.dump() << ": "
                                    << (answer ? "" : answer.error().message());
    return answer ? *answer : nlohmann::json();
  }
  // "code: message" of a failed command; "ok" when it succeeded.
  std::string error(std::string_view name, nlohmann::json args) {
    auto answer = run(name, std::move(args));
    if (answer) return "ok";
    return std::string(to_text(answer.error().code)) + ": " + answer.error().message();
  }

  nlohmann::json write(std::string_view vault, std::string_view path, std::string_view text) {
    return ok("fs_write", {{"vault", vault}, {"path", path}, {"text", text}});
  }
};

}  // namespace nimbrel::app::testing
