/*
 * Holds intake payloads until the front end is ready, then sends them in order; one mutex covers
 * both the ready check and the queue.
 */
#include "app/state/intake_gate.h"

#include <nlohmann/json.hpp>

namespace nimbrel::app {

IntakeGate::IntakeGate(SharedEventSink sink) : sink_(std::move(sink)) {}

IntakeGate::~IntakeGate() = default;

void IntakeGate::emit_or_hold(nlohmann::json payload) {
  std::lock_guard lock(mutex_);
  if (ready_.load(std::memory_order_acquire)) {
    // Runs under the mutex, which is not recursive: a sink that called emit_or_hold, set_ready or
    // held from here would deadlock.
    sink_->emit(payload);
  } else {
    pending_.push_back(std::move(payload));
  }
}

std::size_t IntakeGate::set_ready() {
  std::lock_guard lock(mutex_);
  ready_.store(true, std::memory_order_release);
  std::vector<nlohmann::json> held;
  held.swap(pending_);
  for (const auto& payload : held) sink_->emit(payload);
  return held.size();
}

void IntakeGate::set_not_ready() noexcept { ready_.store(false, std::memory_order_release); }

std::size_t IntakeGate::held() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace nimbrel::app
