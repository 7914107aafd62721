#pragma once
// The application's own events for the front end, each one object tagged by "type".
// Their type texts differ from those of the server events that travel the same channel.
#include <map>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/shell/event_sink.h"
#include "platform/codec/ulid.h"

namespace nimbrel::app {

struct UiEvent {
  // A copy's sync status changed: {"status", "type": "sync", "vault"}.
  struct Sync {
    codec::Ulid vault;
    nlohmann::json status;  // an object, as the sync control builds it
  };
  // A deep link arrived: {"args", "target", "type": "deeplink"}.
  struct Deeplink {
    std::string target;
    std::map<std::string, std::string> args;
  };
  // An item was handed over for capture: {"item", "type": "capture"}.
  struct Capture {
    nlohmann::json item;
  };
  // A server's recorded reachability changed: {"server", "type": "server"}.
  struct Server {
    nlohmann::json server;  // the server record's summary
  };

  std::variant<Sync, Deeplink, Capture, Server> value;

  // The payload; keys come out in ascending byte order.
  nlohmann::json to_json() const;
};

// Builds the payload and hands it to the sink.
void emit_ui_event(EventSink& sink, const UiEvent& event);

}  // namespace nimbrel::app
