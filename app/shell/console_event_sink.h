#pragma once
// The headless run's sink: each event as one line of compact JSON on standard output.
#include <cstdio>

#include "app/shell/event_sink.h"

namespace nimbrel::app {

class ConsoleEventSink final : public EventSink {
 public:
  // `out` is standard output except in tests.
  explicit ConsoleEventSink(std::FILE* out = stdout) : out_(out) {}

  // Writes and flushes the line while holding the stream's own lock, so that the line is
  // never mixed with anything else the process writes to that stream.
  void emit(const nlohmann::json& payload) noexcept override;

 private:
  std::FILE* out_;
};

}  // namespace nimbrel::app
