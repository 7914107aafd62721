/*
 * Passes the commands for spaces and pins on to the spaces area. The lists of spaces travel
 * through as raw JSON in both directions, while both pin commands send the area's answer through
 * one conversion into a typed record.
 */
#include "app/commands/spaces_commands.h"

#include "app/spaces/spaces.h"

namespace nimbrel::app::commands {
namespace {

// An error from the area goes on unchanged and is tested first, as there is no value to read then.
// JSON that does not read as Pins becomes a ShellError.
Result<Pins, ShellError> pins_of(Result<nlohmann::json, ShellError> stored) {
  if (!stored) return fail(std::move(stored.error()));
  // The area answers two lists, whatever was stored.
  auto pins = json::from_value<Pins>(*stored);
  if (!pins) return fail(ShellError::from_json_error(pins.error()));
  return std::move(*pins);
}

}  // namespace

asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> spaces_list(SharedState state) {
  co_return co_await spaces::list_spaces(std::move(state));
}

asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> spaces_put(SharedState state,
                                                                            spaces_args::SpacesArgs args) {
  co_return co_await spaces::store_spaces(std::move(state), std::move(args.spaces));
}

asio::awaitable<Result<Pins, ShellError>> pins_get(SharedState state) {
  co_return pins_of(co_await spaces::read_pins(std::move(state)));
}

asio::awaitable<Result<Pins, ShellError>> pins_put(SharedState state, spaces_args::PinsArgs args) {
  co_return pins_of(co_await spaces::store_pins(std::move(state), std::move(args.pins)));
}

namespace {
// The first two functions return plain JSON, so their rows name the Space list as a second type;
// the pin functions already return Pins.
constexpr CommandRow space_rows[] = {
    command<&spaces_list, std::vector<Space>>("spaces_list"),
    command<&spaces_put, std::vector<Space>>("spaces_put"),
    command<&pins_get>("pins_get"),       command<&pins_put>("pins_put"),
};
}  // namespace

CommandRows space_command_rows() noexcept { return space_rows; }

}  // namespace nimbrel::app::commands
