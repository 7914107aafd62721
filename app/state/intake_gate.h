#pragma once
// The switch between intake events (deep links, shared items) and a front end that may not
// be listening yet. While it is off, events wait in the order they were raised; turning it
// on sends them all before any later one.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/shell/event_sink.h"

namespace nimbrel::app {

class IntakeGate {
 public:
  explicit IntakeGate(SharedEventSink sink);
  ~IntakeGate();
  IntakeGate(const IntakeGate&) = delete;
  IntakeGate& operator=(const IntakeGate&) = delete;

  // Whether the front end is ready (`ui_ready`).
  bool ready() const noexcept { return ready_.load(std::memory_order_acquire); }

  // Emits the payload at once while the front end is ready, otherwise holds it.
  void emit_or_hold(nlohmann::json payload);

  // The front end is ready: sends every held event in the order raised, then lets later
  // events through directly. Answers how many held events were sent (0 on a second call).
  std::size_t set_ready();

  // The front end went away (its window closed): events are held again.
  void set_not_ready() noexcept;

  std::size_t held() const;

 private:
  SharedEventSink sink_;
  // Taken by every intake event and by set_ready, so that a held event can never be
  // overtaken by one raised while the queue is being sent.
  mutable std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::vector<nlohmann::json> pending_;
};

}  // namespace nimbrel::app
