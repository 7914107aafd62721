/*
 * Asks the servers in the preferences for their releases, lets choose_release pick among the
 * answers, and stores the result in the update state. The preferences are read once at the start
 * and changed once at the end, with the network requests between. The event goes out after the
 * change has succeeded, so a listener is not told of a version that failed to be recorded.
 */
#include "app/updates/update_check.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/updates/install_kind.h"
#include "app/updates/manifest.h"
#include "platform/codec/rfc3339.h"
#include "platform/log/log.h"

namespace nimbrel::app::updates {

runtime::asio::awaitable<Result<UpdateChoice, ShellError>> check_for_update(std::shared_ptr<AppState> state,
                                                                             std::string running,
                                                                             std::string target,
                                                                             UpdateTimings timings) {
  // One copy serves the whole check, so the server list, channel and refused versions stay the
  // same across the awaits below.
  const Prefs prefs = state->prefs();
  if (prefs.updates.mode == UpdateMode::off) co_return UpdateChoice{};
  auto running_version = parse_version(running);
  if (!running_version) co_return fail(ShellError::internal("version: " + running_version.error().message()));

  std::vector<ServerUpdates> answers;
  for (const ServerRecord& server : prefs.servers) {
    auto answer = co_await read_release_manifest(state, server.url, server.name, timings);
    if (!answer) {
      log::info(update_log_target, "update check: server skipped",
                {{"server", server.url}, {"error", answer.error().message()}});
      // If every server fails, `answers` stays empty, yet the choice and the recording still run,
      // so last_check moves on.
      continue;
    }
    // A release that could not start here is never offered again; a newer one is.
    std::erase_if(answer->releases, [&](const AppRelease& release) {
      return std::ranges::find(prefs.update_state.refused, release.version) != prefs.update_state.refused.end();
    });
    answers.push_back(std::move(*answer));
  }
  UpdateChoice choice =
      choose_release(*running_version, prefs.updates.channel == Channel::testing, target, answers);
  // A compatible offer goes before a held-back one: with 0.2.0 compatible and 0.3.0 held back,
  // 0.2.0 is announced.
  const std::optional<Offer>& shown = choice.compatible ? choice.compatible : choice.held_back;
  const std::optional<std::string> to_announce =
      shown ? std::optional<std::string>(shown->release.version) : std::nullopt;

  bool announce = false;
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto record = [&](Prefs& p) {
    UpdateState& update = p.update_state;
    update.last_check = codec::format_rfc3339(now, codec::FractionDigits::shortest, codec::UtcSuffix::plus_zero);
    update.compatible = choice.compatible;
    update.held_back = choice.held_back;
    update.held_back_by = choice.held_back_by;
    // Finding 0.2.0 again after it was announced changes nothing here; finding 0.3.0 next stores
    // it and raises the flag. The event itself waits for the write.
    if (to_announce && update.announced != to_announce) {
      update.announced = to_announce;
      announce = true;
    }
    if (update.pending) {
      auto pending = parse_version(update.pending->version);
      // Equal counts as done: a pending 0.2.0 goes once 0.2.0 is running. A pending version that
      // does not parse is left alone.
      if (pending && compare_versions(*pending, *running_version) != std::strong_ordering::greater) {
        std::error_code ignored;
        std::filesystem::remove(update.pending->file, ignored);
        update.pending.reset();
      }
    }
  };
  auto changed = co_await change_prefs_on_pool(state, std::move(record));
  if (!changed) co_return fail(std::move(changed.error()));
  if (announce) state->events->emit({{"type", "update"}, {"kind", "available"}, {"version", *to_announce}});
  co_return choice;
}

}  // namespace nimbrel::app::updates
