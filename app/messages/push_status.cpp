#include "app/messages/push_status.h"

#include "app/messages/push_registration.h"
#include "platform/json/record.h"

namespace nimbrel::app::messages {
namespace {

using Json = nlohmann::json;

ShellError no_push() { return ShellError::unavailable("this device has no push"); }

// A server's push registration as this run last tried it: neither key before the first try.
struct PushServerView {
  std::optional<std::string> error;
  std::string name;
  std::optional<bool> registered;
  std::string url;
};
constexpr auto json_record(json::tag_t<PushServerView>) {
  return json::record("PushServerView", json::optional("error", &PushServerView::error),
                      json::required("name", &PushServerView::name),
                      json::optional("registered", &PushServerView::registered),
                      json::required("url", &PushServerView::url));
}

}  // namespace

runtime::asio::awaitable<Result<Json, ShellError>> push_status_record(SharedState state, SharedPushService service) {
  if (!service) {
    co_return Json{{"available", false},          {"choices", Json::array()}, {"permission", "granted"},
                   {"permissionSettings", false}, {"servers", Json::array()}, {"transport", "none"}};
  }
  auto status = co_await service->status();
  if (!status) co_return fail(std::move(status.error()));
  auto granted_answer = co_await service->permission_granted();
  const bool granted = granted_answer ? *granted_answer : true;
  bool in_settings = false;
  if (!granted) {
    auto answer = co_await service->permission_in_settings();
    in_settings = answer && *answer;
  }
  const Prefs prefs = state->prefs();
  std::string permission = "granted";
  if (!granted) {
    const auto kept = prefs.extra.find("pushPermission");
    permission = kept != prefs.extra.end() && kept->second.is_string() ? "off" : "explain";
  }
  const PushRegistrations outcomes = push_registrations(*state);
  Json servers = Json::array();
  for (const ServerRecord& server : prefs.servers) {
    PushServerView entry{.name = server.name, .url = server.url};
    if (const auto it = outcomes.find(server.url); it != outcomes.end()) {
      if (it->second) entry.error = *it->second;
      else entry.registered = true;
    }
    servers.push_back(*json::to_value(entry));
  }
  Json choices = Json::array();
  for (const PushChoice& choice : status->choices) choices.push_back({{"id", choice.id}, {"name", choice.name}});
  co_return Json{{"available", true},
                 {"transport", status->transport},
                 {"distributor", status->distributor ? Json(*status->distributor) : Json(nullptr)},
                 {"choices", std::move(choices)},
                 {"servers", std::move(servers)},
                 {"permission", permission},
                 {"permissionSettings", in_settings}};
}

runtime::asio::awaitable<Result<Json, ShellError>> push_select(SharedState state, SharedPushService service,
                                                               std::string choice) {
  if (!service) co_return fail(no_push());
  auto status = co_await service->status();
  if (!status) co_return fail(std::move(status.error()));
  const bool known = std::any_of(status->choices.begin(), status->choices.end(),
                                 [&](const PushChoice& c) { return c.id == choice; });
  if (!known) co_return fail(ShellError::bad_request(choice + " is not one of this phone's push services"));
  if (auto selected = co_await service->select(choice); !selected) co_return fail(std::move(selected.error()));
  if (auto registered = co_await register_push(state, service); !registered) {
    co_return fail(std::move(registered.error()));
  }
  co_return co_await push_status_record(state, service);
}

runtime::asio::awaitable<Result<Json, ShellError>> push_permission(SharedState state, SharedPushService service,
                                                                   std::string action) {
  if (!service) co_return fail(no_push());
  if (auto done = co_await service->permission(std::move(action)); !done) co_return fail(std::move(done.error()));
  co_return co_await push_status_record(state, service);
}

}  // namespace nimbrel::app::messages
