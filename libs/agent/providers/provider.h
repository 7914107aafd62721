#pragma once
// A model provider: the object a run hands one `Request` per model call, getting back a
// bounded stream of events. Providers are immutable and shared; several calls may stream at
// once. Every error names the provider.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "libs/agent/messages.h"
#include "libs/contracts/provider_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/channel.h"

namespace nimbrel::agent {

struct ProviderLimits {
  std::uint32_t context_tokens = 128000;
  bool tools = true;
  bool streaming = true;  // carried for the provider; nothing reads it
  bool images = true;
  friend bool operator==(const ProviderLimits&, const ProviderLimits&) = default;
};

// One item of an answer. A stream read to its end holds any number of Text and ToolCall
// items and then exactly one Done or one Error. A Done after which no model spoke (no text,
// no tool call, no finish of its own) says what came back instead, as a sentence: a wrong
// address answered with a page, say.
struct ProviderEvent {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Done {
    Usage usage;
    std::optional<std::string> unanswered = std::nullopt;
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Error {
    contracts::ProviderError error;
    friend bool operator==(const Error&, const Error&) = default;
  };
  std::variant<Text, ToolCall, Done, Error> value;
  friend bool operator==(const ProviderEvent&, const ProviderEvent&) = default;
};

inline constexpr std::size_t provider_event_capacity = 64;

using ProviderStream = runtime::ChannelReceiver<ProviderEvent>;
using ProviderSink = runtime::ChannelSender<ProviderEvent>;

class Provider {
 public:
  virtual ~Provider() = default;
  virtual const std::string& name() const = 0;
  virtual ProviderLimits limits() const = 0;
  // Posts the call and judges the answer's head: a failure before the answer starts is the
  // result; later failures are the stream's last item. Dropping the stream stops the call.
  virtual runtime::asio::awaitable<Result<ProviderStream, contracts::ProviderError>> stream(
      Request request) const = 0;
};

using SharedProvider = std::shared_ptr<const Provider>;

}  // namespace nimbrel::agent
