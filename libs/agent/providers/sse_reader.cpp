/*
 * Turns the byte chunks of a provider's answer into server-sent events and words the errors and
 * descriptions that go with them. SseReader::next pulls a chunk from the body and feeds it to its
 * SseParser, which cuts lines, gathers fields and queues finished events for next to hand out.
 * Leftover bytes and a half-built event stay in the parser between chunks, so chunk borders may
 * fall anywhere. next also records the first bytes and whether anything arrived, which came_back
 * reads later. The free functions hide a call's credentials and map transport failures to provider
 * errors.
 */
#include "libs/agent/providers/sse_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/base/ascii.h"
#include "platform/base/redact.h"

#include "platform/unicode/utf8.h"

namespace nimbrel::agent {

namespace {

contracts::ProviderError too_large(const std::string& name) {
  return {contracts::ProviderError::Protocol{name, "event too large"}};
}

}  // namespace

bool SseParser::feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    // The search starts past the bytes an earlier call found free of line feeds, so a long line
    // that arrives in many small chunks is not scanned again from its beginning.
    const auto* found = static_cast<const char*>(
        std::memchr(buffer_.data() + std::max(start, scanned_), '\n', buffer_.size() - std::max(start, scanned_)));
    if (!found) break;
    const auto end = static_cast<std::size_t>(found - buffer_.data());
    if (end - start > limit_) return false;
    if (!line(std::string_view(buffer_).substr(start, end - start))) return false;
    start = end + 1;
  }
  // One erase after the loop drops the lines handled; `line` is given views into buffer_, so the
  // buffer must not change while the loop runs.
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  return buffer_.size() <= limit_;
}

bool SseParser::finish() {
  if (!buffer_.empty()) {
    std::string rest = std::move(buffer_);
    buffer_.clear();
    scanned_ = 0;
    if (!line(rest)) return false;
  }
  if (has_data_ || event_) dispatch();
  return true;
}

SseEvent SseParser::take_event() {
  SseEvent event = std::move(ready_.front());
  ready_.pop_front();
  return event;
}

void SseParser::dispatch() {
  ready_.push_back(SseEvent{std::move(data_), std::move(event_)});
  data_.clear();
  // A moved-from optional still counts as set, so without the reset the next blank line would
  // dispatch an event that was never sent.
  event_.reset();
  has_data_ = false;
}

bool SseParser::line(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
  std::string replaced;
  std::string_view l = raw;
  if (!unicode::is_valid_utf8(raw)) {
    replaced = unicode::decode_utf8_lossy(raw);
    l = replaced;
  }
  if (l.empty()) {
    // An event name alone is enough to dispatch, with empty data; a further blank line with
    // nothing gathered adds no event.
    if (has_data_ || event_) dispatch();
    has_data_ = false;
    return true;
  }
  if (l.front() == ':') return true;
  const auto colon = l.find(':');
  const std::string_view field = l.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : l.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "data") {
    if (data_.size() + value.size() + 1 > limit_) return false;
    // has_data_, not data_, tells whether a data line came before: two empty ones give a single
    // line feed.
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_ = std::string(value);
  }
  return true;
}

std::string mask_secrets(std::string text, const std::vector<std::string>& secrets) {
  // Shorter values would hide ordinary words; no real key is that short.
  constexpr std::size_t shortest = 8;
  for (const std::string& secret : secrets) {
    if (secret.size() < shortest) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), redacted_token);
      // Going on behind the replacement keeps the loop finite: the secret "redacted" would
      // otherwise be found again inside "[redacted]" without end.
      at += redacted_token.size();
    }
  }
  return text;
}

std::vector<std::string> request_secrets(const http::HeaderList& headers) {
  std::vector<std::string> out;
  for (const http::HeaderField& field : headers) {
    if (!field.sensitive) continue;
    // The whole value and the bare token are both kept, since a text may repeat either: "Bearer
    // abcdefgh" gives itself and "abcdefgh".
    out.push_back(field.value);
    std::string_view value = field.value;
    if (value.size() > 7 && starts_with_ignore_ascii_case(value, "bearer ")) {
      value.remove_prefix(7);
      while (value.starts_with(' ')) value.remove_prefix(1);
      out.emplace_back(value);
    }
  }
  // The longest first, so that a key inside a longer value is not masked piecewise.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return out;
}

std::string SseReader::outside_text(std::string_view text) const {
  // Masked before the cut, so that no part of a secret survives at the edge.
  return redact_outside_text(mask_secrets(std::string(text), secrets_));
}

contracts::ProviderError provider_error_from_transport(const std::string& name, const http::Error& error) {
  // Checked before the stage, so a time-out while the body is read is TimedOut and not a cut-off
  // answer.
  if (error.kind == http::ErrorKind::timeout) return {contracts::ProviderError::TimedOut{name}};
  // The client's texts name the failure and never the address or its query.
  const std::string what = error.text.empty() ? std::string(http::to_string(error.kind)) : error.text;
  if (error.stage == http::Stage::body) return cut_off_answer(name, what);
  return {contracts::ProviderError::Broken{name, what}};
}

contracts::ProviderError cut_off_answer(const std::string& name, std::string_view why) {
  return {contracts::ProviderError::Broken{name, "the answer was cut off (" + std::string(why) + ")"}};
}

namespace {

constexpr std::size_t head_kept = 512;

std::string_view without_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

}  // namespace

std::string SseReader::came_back() const {
  const std::string_view head = without_blanks(head_);
  const auto type = http::find_header(body_.headers(), "content-type");
  const auto typed = [&](std::string_view media) { return type && starts_with_ignore_ascii_case(*type, media); };
  std::string what;
  // Blanks alone count as empty. The order of the tests matters: HTML markers win even if events
  // were parsed, and a JSON document is named only when no event came out.
  if (!any_bytes_ || head.empty()) {
    what = "an empty body";
  } else if (typed("text/html") || starts_with_ignore_ascii_case(head, "<!doctype html") ||
             starts_with_ignore_ascii_case(head, "<html")) {
    what = "an HTML page";
  } else if (!any_event_ && (typed("application/json") || head.front() == '{' || head.front() == '[')) {
    what = "a JSON document";
  } else if (any_event_) {
    return "the endpoint's event stream held no answer of a model";
  } else {
    what = "a body that is no event stream";
  }
  return "the endpoint answered " + what + ", not a model's stream";
}

runtime::asio::awaitable<SseItem> SseReader::next() {
  for (;;) {
    if (parser_.has_event()) {
      any_event_ = true;
      co_return parser_.take_event();
    }
    if (pending_) {
      auto error = std::move(*pending_);
      pending_.reset();
      co_return error;
    }
    if (ended_) co_return SseEnd{};
    auto chunk = co_await body_.next();
    if (!chunk) {
      // After this error the next call gives SseEnd; a half-built event still in the parser is not
      // delivered.
      ended_ = true;
      co_return provider_error_from_transport(name_, chunk.error());
    }
    ended_ = !*chunk;
    if (!ended_) {
      any_bytes_ = true;
      if (head_.size() < head_kept) head_.append(std::string_view(**chunk).substr(0, head_kept - head_.size()));
    }
    // Events completed before an oversized line still go out first.
    if (!(ended_ ? parser_.finish() : parser_.feed(**chunk))) {
      ended_ = true;
      pending_ = too_large(name_);
    }
  }
}

}  // namespace nimbrel::agent
