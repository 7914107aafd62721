/*
 * Turns each kind of front-end event into a tagged JSON object and hands it to a sink. to_json
 * visits the variant with ToJson, which has one overload for each alternative, so a new
 * alternative without an overload does not compile.
 */
#include "app/shell/ui_event.h"

namespace nimbrel::app {

namespace {

struct ToJson {
  nlohmann::json operator()(const UiEvent::Sync& e) const {
    return {{"type", "sync"}, {"vault", e.vault.to_string()}, {"status", e.status}};
  }
  nlohmann::json operator()(const UiEvent::Deeplink& e) const {
    // Starting from an explicit object makes a link without arguments give {} instead of null.
    nlohmann::json args = nlohmann::json::object();
    for (const auto& [key, text] : e.args) args[key] = text;
    return {{"type", "deeplink"}, {"target", e.target}, {"args", std::move(args)}};
  }
  nlohmann::json operator()(const UiEvent::Capture& e) const { return {{"type", "capture"}, {"item", e.item}}; }
  nlohmann::json operator()(const UiEvent::Server& e) const { return {{"type", "server"}, {"server", e.server}}; }
  nlohmann::json operator()(const UiEvent::Index& e) const {
    return {{"type", "index"},
            {"vault", e.vault.to_string()},
            {"indexing", e.indexing},
            {"done", e.done},
            {"of", e.of}};
  }
};

}  // namespace

nlohmann::json UiEvent::to_json() const { return std::visit(ToJson{}, value); }

void emit_ui_event(EventSink& sink, const UiEvent& event) { sink.emit(event.to_json()); }

}  // namespace nimbrel::app
