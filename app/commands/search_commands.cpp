/*
 * Runs the search command in two steps: the arguments' vaults and space are resolved to a scope,
 * and `search_vaults` then answers for it.
 */
#include "app/commands/search_commands.h"

#include <utility>

#include "app/spaces/spaces.h"
#include "app/state/app_state.h"
#include "app/vaults/vault_search.h"

namespace nimbrel::app::commands {

asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> search(SharedState state,
                                                                        search_args::SearchArgs args) {
  // `state` is copied here because the second step still needs it.
  auto scope = co_await spaces::scope_vaults(state, args.vaults, args.space);
  if (!scope) co_return fail(std::move(scope.error()));
  VaultSearch request{.q = std::move(args.q), .kind = std::move(args.kind), .limit = args.limit.value_or(20)};
  co_return co_await search_vaults(std::move(state), std::move(*scope), std::move(request));
}

namespace {
// The answer record is named explicitly, as the handler itself returns plain JSON values.
constexpr CommandRow search_rows[] = {command<&search, std::vector<SearchHit>>("search")};
}  // namespace

CommandRows search_command_rows() noexcept { return search_rows; }

}  // namespace nimbrel::app::commands
