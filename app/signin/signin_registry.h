#pragma once
// The open provider sign-in sessions of this process. Each session's relay owns a bounded
// queue of what the front end and the callback listener send it; the registry maps the
// session's id to a sending handle of that queue and holds nothing else of the session.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/guarded.h"
#include "platform/runtime/oneshot.h"

namespace nimbrel::app::signin {

namespace signin_input {
struct Input {
  std::string bytes;
};
struct Resize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
struct Code {
  std::string code;
};
// `reply` carries the tool's answer to this callback.
struct Callback {
  std::string query;
  runtime::OneshotSender<nlohmann::json> reply;
};
struct Close {};
}  // namespace signin_input

using SigninInput = std::variant<signin_input::Input, signin_input::Resize, signin_input::Code,
                                 signin_input::Callback, signin_input::Close>;
using SigninSender = runtime::ChannelSender<SigninInput>;
using SigninReceiver = runtime::ChannelReceiver<SigninInput>;

inline constexpr std::size_t signin_queue_capacity = 64;

// not_found "no such sign-in session"; internal "sign-in sessions" (a poisoned lock).
ShellError no_such_session();
ShellError registry_poisoned();

class SigninRegistry {
 public:
  // `executor` is where a Close that must wait for room is sent from.
  Result<void, ShellError> register_session(std::string id, SigninSender sender,
                                            runtime::asio::any_io_executor executor);
  // A new handle of the session's queue; the id is matched byte for byte.
  Result<SigninSender, ShellError> session_sender(const std::string& id);
  // Nothing on a poisoned lock.
  void remove_session(const std::string& id);
  // Puts Close on every session's queue without waiting; a full queue gets it from a task
  // of its own. The entries stay until each relay removes its own.
  void close_all();
  std::size_t size();

  // The relays spawned and not yet gone, counted so that a run can let them end before the
  // runtime they run on is taken down.
  void relay_started() { relays_.fetch_add(1); }
  void relay_ended() { relays_.fetch_sub(1); }
  std::size_t relays() const { return relays_.load(); }

 private:
  struct Entry {
    SigninSender sender;
    runtime::asio::any_io_executor executor;
  };
  runtime::Guarded<std::map<std::string, Entry>> sessions_;
  std::atomic<std::size_t> relays_{0};
};

// The one registry of the process, made empty on first use.
SigninRegistry& signin_registry();

// The desktop shell's call: close_all on the process's registry.
void close_all_signin_sessions();

// Closes every session and waits, at most `limit`, until their relays are gone: what a
// headless run does before it ends, since its sessions end with the process.
runtime::asio::awaitable<void> end_all_signin_sessions(std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace nimbrel::app::signin
