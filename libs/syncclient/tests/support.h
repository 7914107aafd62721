#pragma once
// Test support for the sync client: a fake server world with one vault, an HttpVaultApi
// that talks to it, and a way to run coroutines to their end.
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <exception>
#include <optional>
#include <type_traits>

#include "libs/syncclient/http/http_vault_api.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_routes.h"

namespace nimbrel::syncclient::testing {

namespace asio = boost::asio;

// Runs a coroutine on a fresh io_context with `threads` threads and returns its result.
template <class T>
T run(asio::awaitable<T> task, int threads = 2) {
  asio::io_context io;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
  std::exception_ptr thrown;
  auto body = [&]() -> asio::awaitable<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out.emplace(true);
    } else {
      out.emplace(co_await std::move(task));
    }
  };
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) { thrown = e; });
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i) extra.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : extra) t.join();
  if (thrown) std::rethrow_exception(thrown);
  if constexpr (!std::is_void_v<T>) return std::move(*out);
}

// Tokens from the fake server: renew() issues a new one for the device, unless told to
// refuse (none) or to fail.
class ServerTokens final : public DeviceTokenSource {
 public:
  ServerTokens(fakeserver::FakeServer& server, std::string device, std::string token)
      : server_(server), device_(std::move(device)), token_(std::move(token)) {}
  std::string token() override { return token_; }
  SyncTask<std::optional<std::string>> renew() override;

  std::atomic<int> renewals = 0;
  std::atomic<bool> refuse = false;
  std::optional<SyncError> failure;

 private:
  fakeserver::FakeServer& server_;
  std::string device_;
  std::string token_;
};

struct World {
  fakeserver::FakeServer server;
  std::string user, device, token, vault_text;
  codec::Ulid vault;
  std::shared_ptr<ServerTokens> tokens;
  std::shared_ptr<HttpVaultApi> api;

  World();
  // An API whose first token is `token` rather than the device's.
  std::shared_ptr<HttpVaultApi> api_with(std::string token);
  std::string tail(std::string_view t) const { return fakeserver::vault_path_regex(vault_text, t); }
  void inject(std::string method, std::string_view tail_regex, fakeserver::Fault fault, int times = 1) {
    server.inject({std::move(method), tail(tail_regex), std::move(fault), times});
  }
  std::string put(const std::string& path, std::string_view bytes);
};

http::Client test_client();

// Reproducible bytes that do not repeat (so that they cut into several chunks).
std::string random_bytes(std::size_t n, unsigned seed);

}  // namespace nimbrel::syncclient::testing
