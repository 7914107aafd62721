#include "app/signin/signin_registry.h"

#include <vector>

#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app::signin {

ShellError no_such_session() { return ShellError::not_found("no such sign-in session"); }
ShellError registry_poisoned() { return ShellError::internal("sign-in sessions"); }

Result<void, ShellError> SigninRegistry::register_session(std::string id, SigninSender sender,
                                                          runtime::asio::any_io_executor executor) {
  auto sessions = sessions_.lock();
  if (!sessions) return fail(registry_poisoned());
  (*sessions)->insert_or_assign(std::move(id), Entry{std::move(sender), std::move(executor)});
  return {};
}

Result<SigninSender, ShellError> SigninRegistry::session_sender(const std::string& id) {
  auto sessions = sessions_.lock();
  if (!sessions) return fail(registry_poisoned());
  const auto it = (*sessions)->find(id);
  if (it == (*sessions)->end()) return fail(no_such_session());
  return it->second.sender;
}

void SigninRegistry::remove_session(const std::string& id) {
  std::optional<Entry> removed;
  {
    auto sessions = sessions_.lock();
    if (!sessions) return;
    const auto it = (*sessions)->find(id);
    if (it == (*sessions)->end()) return;
    removed.emplace(std::move(it->second));
    (*sessions)->erase(it);
  }
}

void SigninRegistry::close_all() {
  std::vector<Entry> open;
  {
    auto sessions = sessions_.lock();
    if (!sessions) return;
    for (const auto& [id, entry] : **sessions) open.push_back(entry);
  }
  for (Entry& entry : open) {
    auto sent = entry.sender.try_send(signin_input::Close{});
    if (sent || sent.error() != runtime::TrySendError::full) continue;
    auto wait_for_room = [](SigninSender sender) -> runtime::asio::awaitable<void> {
      (void)co_await sender.send(signin_input::Close{});
    };
    runtime::spawn_detached(entry.executor, wait_for_room(std::move(entry.sender)));
  }
}

std::size_t SigninRegistry::size() {
  auto sessions = sessions_.lock();
  return sessions ? (*sessions)->size() : 0;
}

SigninRegistry& signin_registry() {
  // Never destroyed: its handles must not outlive, at exit, the runtime they belong to.
  static SigninRegistry* const registry = new SigninRegistry;
  return *registry;
}

void close_all_signin_sessions() { signin_registry().close_all(); }

runtime::asio::awaitable<void> end_all_signin_sessions(std::chrono::milliseconds limit) {
  SigninRegistry& registry = signin_registry();
  if (registry.relays() == 0) co_return;
  registry.close_all();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (registry.relays() > 0 && std::chrono::steady_clock::now() < deadline) {
    auto pausing = runtime::sleep_for(std::chrono::milliseconds(5));
    (void)co_await std::move(pausing);
  }
}

}  // namespace nimbrel::app::signin
