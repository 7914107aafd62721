#include "app/signin/signin_relay.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>

#include "app/signin/callback_listener.h"
#include "platform/codec/base64.h"
#include "platform/json/record.h"
#include "platform/runtime/select.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::signin {

namespace {

namespace asio = runtime::asio;
using Json = nlohmann::json;
using nlohmann::ordered_json;
using Frame = Result<ws::Message, ws::Error>;
using namespace std::chrono_literals;

// Frames read ahead of the relay; the socket is read by this task alone.
constexpr std::size_t frames_ahead = 8;

std::string_view address_query(std::string_view address) {
  const auto q = address.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = address.substr(q + 1);
  return query.substr(0, query.find('#'));
}

bool has_query(std::string_view address) { return address.find('?') != std::string_view::npos; }

std::string output_base64(const std::string& payload) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
  return codec::encode_base64({bytes, payload.size()});
}

// One "signin" event for the front end; each kind fills its own members.
struct SigninEvent {
  std::string type = "signin";
  std::string session{};
  std::string kind{};
  std::optional<std::string> url{};
  std::optional<bool> listening{};
  std::optional<std::string> data_base64{};
  std::optional<Json> code{};  // exit: the status, or null when there is none
};
constexpr auto json_record(json::tag_t<SigninEvent>) {
  return json::record("SigninEvent", json::required("type", &SigninEvent::type),
                      json::required("session", &SigninEvent::session), json::required("kind", &SigninEvent::kind),
                      json::optional("url", &SigninEvent::url), json::optional("listening", &SigninEvent::listening),
                      json::optional("dataBase64", &SigninEvent::data_base64),
                      json::optional("code", &SigninEvent::code));
}
Json event_json(const SigninEvent& event) {
  // Strings, a flag and a number: nothing here can fail to be written.
  return *json::to_value(event);
}

// What the reader shares with the relay: terminal output goes to the front end from the
// reader itself while the relay has no frame of the reader's still to handle, so that the
// events keep the frames' order without a hand-over per frame.
struct Output {
  std::string session;
  SharedState state;
  std::atomic<std::size_t> handed{0};  // frames sent to the relay and not yet handled

  void emit(const std::string& payload) {
    state->events->emit(event_json({.session = session, .kind = "output", .data_base64 = output_base64(payload)}));
  }
};

asio::awaitable<void> read_frames(std::shared_ptr<ws::Connection> socket, runtime::ChannelSender<Frame> frames,
                                  std::shared_ptr<Output> output) {
  for (;;) {
    auto reading = socket->read();
    Frame frame = co_await std::move(reading);
    if (frame && frame->binary && output->handed.load() == 0) {
      output->emit(frame->payload);
      continue;
    }
    const bool ended = !frame;
    output->handed.fetch_add(1);
    auto handing = frames.send(std::move(frame));
    auto handed = co_await std::move(handing);
    if (ended || !handed) co_return;
  }
}

struct Relay {
  std::shared_ptr<ws::Connection> socket;
  std::string session;
  SigninSender own;
  SharedState state;
  asio::any_io_executor executor;
  std::optional<std::int64_t> exit_code;
  std::deque<runtime::OneshotSender<Json>> pending;
  std::optional<runtime::TaskHandle<void>> listener;

  void emit(SigninEvent event) {
    event.session = session;
    state->events->emit(event_json(event));
  }

  asio::awaitable<void> stop_listener() {
    if (!listener) co_return;
    listener->abort();
    auto joining = listener->join();
    (void)co_await std::move(joining);
    listener.reset();
  }

  asio::awaitable<bool> send_text(const ordered_json& message) {
    auto sending = socket->send_text(message.dump());
    auto sent = co_await std::move(sending);
    co_return sent.has_value();
  }

  // True when the session ends.
  asio::awaitable<bool> take(SigninInput input) {
    if (auto* data = std::get_if<signin_input::Input>(&input)) {
      auto sending = socket->send_binary(std::move(data->bytes));
      auto sent = co_await std::move(sending);
      co_return !sent;
    }
    if (auto* size = std::get_if<signin_input::Resize>(&input)) {
      const ordered_json frame{{"type", "resize"}, {"cols", size->cols}, {"rows", size->rows}};
      auto sending = send_text(frame);
      (void)co_await std::move(sending);
    } else if (auto* code = std::get_if<signin_input::Code>(&input)) {
      const ordered_json frame{{"type", "code"}, {"code", code->code}};
      auto sending = send_text(frame);
      (void)co_await std::move(sending);
    } else if (auto* callback = std::get_if<signin_input::Callback>(&input)) {
      const ordered_json frame{{"type", "callback"}, {"query", callback->query}};
      auto sending = send_text(frame);
      const bool sent = co_await std::move(sending);
      if (sent) pending.push_back(std::move(callback->reply));
    } else {
      auto closing = socket->send_close();
      auto bounded = runtime::with_timeout(5s, std::move(closing));
      (void)co_await std::move(bounded);
      co_return true;
    }
    co_return false;
  }

  asio::awaitable<void> announced(const std::string& url) {
    auto stopping = stop_listener();
    co_await std::move(stopping);
    bool listening = false;
    const auto port = callback_port(url);
    const auto expected = authorisation_state(url);
    if (port && expected) {
      if (auto sockets = bind_callback_sockets(executor, *port)) {
        auto serving = callback_listener(std::move(*sockets), session, own, state, *expected);
        listener = runtime::spawn_task(executor, std::move(serving));
        listening = true;
      }
    }
    emit({.kind = "url", .url = url, .listening = listening});
  }

  asio::awaitable<void> heard(ws::Message message) {
    if (message.binary) {
      emit({.kind = "output", .data_base64 = output_base64(message.payload)});
      co_return;
    }
    Json value = json::parse_or_discard(message.payload);
    if (!value.is_object()) co_return;
    const auto type = value.find("type");
    if (type == value.end() || !type->is_string()) co_return;
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "url") {
      const auto url = value.find("url");
      if (url != value.end() && url->is_string()) {
        auto announcing = announced(url->get_ref<const std::string&>());
        co_await std::move(announcing);
      }
    } else if (kind == "exit") {
      exit_code.reset();
      const auto code = value.find("code");
      if (code != value.end() && code->is_number_integer()) {
        if (code->is_number_unsigned()) {
          const auto n = code->get<std::uint64_t>();
          if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            exit_code = static_cast<std::int64_t>(n);
          }
        } else {
          exit_code = code->get<std::int64_t>();
        }
      }
    } else if (kind == "callbackResult") {
      if (pending.empty()) co_return;
      auto reply = std::move(pending.front());
      pending.pop_front();
      (void)reply.send(std::move(value));
    }
  }
};

}  // namespace

std::optional<std::uint16_t> callback_port(std::string_view address) {
  if (!has_query(address)) return std::nullopt;
  const auto redirect = query_value(address_query(address), "redirect_uri");
  if (!redirect) return std::nullopt;
  std::string_view rest = *redirect;
  if (rest.starts_with("http://localhost:")) {
    rest.remove_prefix(17);
  } else if (rest.starts_with("http://127.0.0.1:")) {
    rest.remove_prefix(17);
  } else {
    return std::nullopt;
  }
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(slash + 1) != "callback") return std::nullopt;
  const std::string_view digits = rest.substr(0, slash);
  if (digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  if (port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::optional<std::string> authorisation_state(std::string_view address) {
  if (!has_query(address)) return std::nullopt;
  auto state = query_value(address_query(address), "state");
  if (!state || state->empty()) return std::nullopt;
  return state;
}

asio::awaitable<void> signin_relay(ws::Connection connection, std::string session, SigninReceiver queue,
                                   SigninSender own, SharedState state) {
  struct Counted {
    ~Counted() { signin_registry().relay_ended(); }
  } counted;
  const auto executor = co_await asio::this_coro::executor;
  Relay relay{std::make_shared<ws::Connection>(std::move(connection)), std::move(session), std::move(own),
              std::move(state), executor, {}, {}, {}};
  auto [frames_in, frames] = runtime::make_channel<Frame>(frames_ahead);
  auto output = std::make_shared<Output>(relay.session, relay.state);
  auto reading = read_frames(relay.socket, std::move(frames_in), output);
  auto reader = runtime::spawn_task(executor, std::move(reading));
  for (;;) {
    auto selecting = runtime::select(runtime::source::receive(queue), runtime::source::receive(frames));
    auto picked = co_await std::move(selecting);
    if (!picked) break;
    if (picked->index() == 0) {
      auto& input = std::get<0>(*picked);
      if (!input) break;
      auto taking = relay.take(std::move(*input));
      if (co_await std::move(taking)) break;
    } else {
      auto& frame = std::get<1>(*picked);
      if (!frame || !*frame) break;
      auto hearing = relay.heard(std::move(**frame));
      co_await std::move(hearing);
      output->handed.fetch_sub(1);
    }
  }
  auto stopping = relay.stop_listener();
  co_await std::move(stopping);
  relay.socket->drop();
  reader.abort();
  auto reader_ending = reader.join();
  (void)co_await std::move(reader_ending);
  signin_registry().remove_session(relay.session);
  relay.emit({.kind = "exit", .code = relay.exit_code ? Json(*relay.exit_code) : Json(nullptr)});
  relay.pending.clear();
}

}  // namespace nimbrel::app::signin
