#pragma once
// Server-sent events, the subset model APIs use: "data" and "event" fields, comments,
// blank-line dispatch; "id", "retry" and other fields are ignored. Only a line feed ends a
// line (a carriage return before it is trimmed), invalid UTF-8 becomes U+FFFD, and a body
// that ends mid-event still delivers it. A line or one event's data over 16 MiB ends the
// stream with the Protocol error "event too large": nothing else bounds what a server sends.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/contracts/provider_error.h"
#include "platform/http/client.h"
#include "platform/runtime/asio.h"

namespace nimbrel::agent {

inline constexpr std::size_t sse_event_limit = std::size_t{16} << 20;

struct SseEvent {
  std::string data;
  std::optional<std::string> event;
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// The text/event-stream grammar over bytes pushed in: no input or output of its own.
class SseParser {
 public:
  explicit SseParser(std::size_t limit = sse_event_limit) : limit_(limit) {}

  // Cuts the complete lines of `bytes` (with what was left over before). False once a line
  // or an event passed the limit; nothing more is taken then.
  bool feed(std::string_view bytes);
  // The end of the body: the last line without its line feed, and a pending event.
  bool finish();
  bool has_event() const { return !ready_.empty(); }
  SseEvent take_event();

 private:
  bool line(std::string_view raw);
  void dispatch();

  std::size_t limit_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
  std::string data_;
  std::optional<std::string> event_;
  bool has_data_ = false;
  std::deque<SseEvent> ready_;
};

struct SseEnd {};
using SseItem = std::variant<SseEvent, contracts::ProviderError, SseEnd>;

// `text` with every occurrence of each secret (8 bytes or longer) replaced by "[redacted]".
std::string mask_secrets(std::string text, const std::vector<std::string>& secrets);

// The credentials among a request's headers: each sensitive value, and the token after a
// "Bearer " scheme.
std::vector<std::string> request_secrets(const http::HeaderList& headers);

// A failure of the call or of its body: a time-out is TimedOut; anything else says what
// happened ("connection refused", "could not resolve host"), and a body that broke off is
// the answer cut off, with the reason.
contracts::ProviderError provider_error_from_transport(const std::string& name, const http::Error& error);

// An answer that ended before the model finished it: "the answer was cut off ({why})".
contracts::ProviderError cut_off_answer(const std::string& name, std::string_view why);

// The events of one answer's body, pulled one at a time. After an error or the end, only the
// end follows. Dropping the reader drops the body, which closes the connection.
class SseReader {
 public:
  // `secrets`: what the call was sent with (its keys), never to be shown back.
  SseReader(http::ResponseStream body, std::string name, std::vector<std::string> secrets = {})
      : body_(std::move(body)), name_(std::move(name)), secrets_(std::move(secrets)) {}
  runtime::asio::awaitable<SseItem> next();

  // A text the server sent (an error's message) made fit to show and log: bearer tokens and
  // the call's own secrets hidden, its length bounded.
  std::string outside_text(std::string_view text) const;

  // What the body read so far was, for an answer in which no model spoke: "the endpoint
  // answered an HTML page, not a model's stream", an empty body, a JSON document, an event
  // stream without a model's answer, or something else.
  std::string came_back() const;

 private:
  http::ResponseStream body_;
  std::string name_;
  std::vector<std::string> secrets_;
  SseParser parser_;
  std::optional<contracts::ProviderError> pending_;
  bool ended_ = false;
  std::string head_;  // the body's first bytes, enough to tell what it is
  bool any_bytes_ = false;
  bool any_event_ = false;
};

}  // namespace nimbrel::agent
