#pragma once
// Where the back end's own messages to the front end go. Producers call `emit` with the
// payload of the one event "nimbrel://event"; the desktop run and the headless run each put
// their own sink behind this interface, so the same code runs with or without a window.
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace nimbrel::app {

// The name of the one event the front end listens to.
inline constexpr std::string_view ui_event_name = "nimbrel://event";

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the payload (an object tagged by "type"). Callable from any thread at once;
  // failures stay inside the sink.
  virtual void emit(const nlohmann::json& payload) noexcept = 0;
};

using SharedEventSink = std::shared_ptr<EventSink>;

// Target and message of the warning a sink logs when an event could not be delivered.
inline constexpr std::string_view event_log_target = "nimbrel_lib::events";
inline constexpr std::string_view event_not_delivered = "event not delivered";

}  // namespace nimbrel::app
