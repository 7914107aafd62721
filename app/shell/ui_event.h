#pragma once
// The application's own events for the front end, each one object tagged by "type".
// Their type texts differ from those of the server events that travel the same channel.
#include <cstdint>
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

  // A large catch-up of a copy's search index (its first index, many changes made outside
  // the program), at its start, now and then while it runs and once at its end however it
  // ends: {"done", "indexing", "of", "type": "index", "vault"}. `done` and `of` count journal
  // changes: taken in so far, and waiting when it began (or since).
  struct Index {
    codec::Ulid vault;
    bool indexing = false;
    std::uint64_t done = 0;
    std::uint64_t of = 0;
  };

  std::variant<Sync, Deeplink, Capture, Server, Index> value;

  // The payload; keys come out in ascending byte order.
  nlohmann::json to_json() const;
};

// Builds the payload and hands it to the sink.
void emit_ui_event(EventSink& sink, const UiEvent& event);

}  // namespace nimbrel::app
