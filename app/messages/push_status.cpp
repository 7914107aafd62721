#include "app/messages/push_status.h"

#include <nlohmann/json.hpp>

#include "app/messages/push_registration.h"

namespace nimbrel::app::messages {
namespace {

ShellError no_push() { return ShellError::unavailable("this device has no push"); }

}  // namespace

runtime::asio::awaitable<Result<PushState, ShellError>> push_status_record(SharedState state, SharedPushService service) {
  if (!service) {
    co_return PushState{.available = false, .permission = "granted", .transport = "none"};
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
  PushState answer{.available = true,
                   .choices = std::move(status->choices),
                   .distributor = std::nullopt,
                   .permission = std::move(permission),
                   .permission_settings = in_settings,
                   .servers = {},
                   .transport = std::move(status->transport)};
  answer.distributor.emplace(std::move(status->distributor));  // null when none is chosen
  for (const ServerRecord& server : prefs.servers) {
    PushServer entry{.name = server.name, .url = server.url};
    if (const auto it = outcomes.find(server.url); it != outcomes.end()) {
      if (it->second) entry.error = *it->second;
      else entry.registered = true;
    }
    answer.servers.push_back(std::move(entry));
  }
  co_return answer;
}

runtime::asio::awaitable<Result<PushState, ShellError>> push_select(SharedState state, SharedPushService service,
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

runtime::asio::awaitable<Result<PushState, ShellError>> push_permission(SharedState state, SharedPushService service,
                                                                   std::string action) {
  if (!service) co_return fail(no_push());
  if (auto done = co_await service->permission(std::move(action)); !done) co_return fail(std::move(done.error()));
  co_return co_await push_status_record(state, service);
}

}  // namespace nimbrel::app::messages
