#pragma once
// Free/busy publishing: the user's own vault (the first reached via owner with a local copy)
// gets in "Calendar/Busy" one busy-only item per event of the vaults shared with the user:
// start, end and recurrence, the shared vault's name and id, no title, place or
// description. Each run recomputes the whole calendar, writes only items whose text changed
// (DTSTAMP aside) and trashes items without a source; an idle run writes nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/state/app_state.h"
#include "libs/ical/content_lines.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/async_mutex.h"

namespace nimbrel::app::freebusy {

inline constexpr std::string_view busy_folder = "Calendar/Busy";

// The busy item of a parsed calendar object's components: its path and text; none without a
// master item or without DTSTART.
std::optional<std::pair<std::string, std::string>> busy_event_text(const codec::Ulid& shared_vault,
                                                                   std::string_view shared_name,
                                                                   std::span<const ical::Component> components);

// The text without its DTSTAMP lines, lines joined with "\n".
std::string strip_dtstamp_lines(std::string_view text);

// One run; reports nothing, every failure skips its item, source or step. Runs must not
// overlap: callers go through a FreeBusyPublisher.
runtime::asio::awaitable<void> publish_free_busy(std::shared_ptr<AppState> state);

// Serialises the runs of every trigger (the copies' guards, sync_now). A caller waits until a
// run that began after it arrived has ended; while one run waits for the running one, later
// callers share that run instead of queueing their own.
class FreeBusyPublisher {
 public:
  static runtime::asio::awaitable<void> run(std::shared_ptr<FreeBusyPublisher> self, std::shared_ptr<AppState> state);

 private:
  runtime::AsyncMutex turn_;
  std::atomic<std::uint64_t> next_run_{1};
  std::uint64_t last_finished_ = 0;  // under turn_
};

// The publisher as the slot's callable.
std::function<runtime::asio::awaitable<void>(std::shared_ptr<AppState>)> make_free_busy_publisher();

}  // namespace nimbrel::app::freebusy
