/*
 * Answers the commands for spaces and pins by handing each one straight to the spaces area, whose
 * value or error comes back as it is. The shared state and the given JSON are moved along, so
 * nothing is checked or kept at this level. The constant table near the end ties each function to
 * the name it is called by.
 */
#include "app/commands/space_commands.h"

#include "app/spaces/spaces.h"

namespace nimbrel::app::commands {

asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> spaces_list(SharedState state) {
  co_return co_await spaces::list_spaces(std::move(state));
}

asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> spaces_put(SharedState state,
                                                                            spaces_args::SpacesArgs args) {
  co_return co_await spaces::store_spaces(std::move(state), std::move(args.spaces));
}

asio::awaitable<Result<nlohmann::json, ShellError>> pins_get(SharedState state) {
  co_return co_await spaces::read_pins(std::move(state));
}

asio::awaitable<Result<nlohmann::json, ShellError>> pins_put(SharedState state, spaces_args::PinsArgs args) {
  co_return co_await spaces::store_pins(std::move(state), std::move(args.pins));
}

namespace {
constexpr CommandRow space_rows[] = {
    command<&spaces_list>("spaces_list"), command<&spaces_put>("spaces_put"),
    command<&pins_get>("pins_get"),       command<&pins_put>("pins_put"),
};
}  // namespace

CommandRows space_command_rows() noexcept { return space_rows; }

}  // namespace nimbrel::app::commands
