/*
 * Makes the providers and defines how they send a call. A stream call builds a POST, adds the
 * credentials and the body, and hands it to post_event_stream with the reader that understands the
 * matching reply format. build_provider picks the class from the endpoint's adapter and refuses
 * those a device cannot run, while server_proxy_provider needs no endpoint. The fields are set at
 * construction and stream is const, so one provider can be shared between calls.
 */
#include "libs/agent/providers/build_provider.h"

#include <nlohmann/json.hpp>

#include "libs/agent/providers/anthropic.h"
#include "libs/agent/providers/http_call.h"
#include "libs/agent/providers/openai_chat.h"
#include "libs/agent/providers/openai_responses.h"
#include "libs/agent/providers/proxy.h"

namespace nimbrel::agent {

namespace {

using runtime::asio::awaitable;
using StreamResult = Result<ProviderStream, contracts::ProviderError>;

// Removes the whole run of slashes, so "host/v1//" becomes "host/v1". VendorFields::url depends on
// it: a base ending in "/v1/" would not match its version check, and the version would appear
// twice.
std::string without_trailing_slashes(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

http::Request streamed_post(std::string url) {
  auto request = http::Request::make("POST", std::move(url));
  request.header("accept", "text/event-stream");
  return request;
}

// What both vendor providers hold, fixed at construction.
struct VendorFields {
  // The endpoint's id, which also names the provider in errors.
  std::string name;
  std::string base_url;
  // When absent, no key header is sent at all.
  std::optional<std::string> api_key;
  http::Client http;
  std::map<std::string, std::string> headers;

  // The vendors document their bases both with the version ("…/v1") and without: either
  // reaches the route once.
  std::string url(std::string_view versioned_path) const {
    // With a base ending in "/v1", the path "/v1/messages" is cut to "/messages" before joining;
    // with any other base it is appended whole.
    constexpr std::string_view version = "/v1";
    if (base_url.ends_with(version) && versioned_path.starts_with(version)) versioned_path.remove_prefix(version.size());
    return base_url + std::string(versioned_path);
  }
};

// Speaks two dialects. use_responses_ selects the route, the body and the reader, and the three
// choices must agree, since each reader expects the replies of its own route.
class OpenAiProvider final : public Provider {
 public:
  OpenAiProvider(VendorFields fields, bool use_responses) : f_(std::move(fields)), use_responses_(use_responses) {}

  const std::string& name() const override { return f_.name; }
  ProviderLimits limits() const override { return {128000, true, true, true}; }

  // Takes the request by value: the coroutine's frame then keeps it alive while post_event_stream,
  // which holds a reference, is suspended.
  awaitable<StreamResult> stream(Request request) const override {
    auto post = streamed_post(f_.url(use_responses_ ? "/v1/responses" : "/v1/chat/completions"));
    post.header("content-type", "application/json");
    post.set_body(compact_text(use_responses_ ? responses_body(request) : chat_body(request)));
    // The last argument marks the value as one to keep out of diagnostic texts.
    if (f_.api_key) post.header("authorization", "Bearer " + *f_.api_key, true);
    // These may carry keys too, so add_endpoint_headers marks them all the same way.
    add_endpoint_headers(post, f_.headers);
    co_return co_await post_event_stream(f_.http, std::move(post), f_.name,
                                         use_responses_ ? &read_responses_events : &read_chat_events, request);
  }

 private:
  VendorFields f_;
  bool use_responses_;
};

// Differs from the OpenAI class in its headers: the key goes in "x-api-key" without a "Bearer"
// prefix, and the dialect's version is stated in a header of its own.
class AnthropicProvider final : public Provider {
 public:
  explicit AnthropicProvider(VendorFields fields) : f_(std::move(fields)) {}

  const std::string& name() const override { return f_.name; }
  ProviderLimits limits() const override { return {200000, true, true, true}; }

  awaitable<StreamResult> stream(Request request) const override {
    auto post = streamed_post(f_.url("/v1/messages"));
    post.header("anthropic-version", std::string(anthropic_version));
    post.header("content-type", "application/json");
    post.set_body(compact_text(anthropic_body(request)));
    if (f_.api_key) post.header("x-api-key", *f_.api_key, true);
    add_endpoint_headers(post, f_.headers);
    co_return co_await post_event_stream(f_.http, std::move(post), f_.name, &read_anthropic_events, request);
  }

 private:
  VendorFields f_;
};

// Sends calls through a server's proxy route. The URL is complete as given, so no base or version
// is joined to it, and the token is sent with every call. The limits come from the caller because
// the class does not know which provider is behind the route.
class ProxyProvider final : public Provider {
 public:
  ProxyProvider(std::string name, std::string chat_url, std::string token, ProviderLimits limits, http::Client http)
      : name_(std::move(name)),
        chat_url_(std::move(chat_url)),
        token_(std::move(token)),
        limits_(limits),
        http_(std::move(http)) {}

  const std::string& name() const override { return name_; }
  ProviderLimits limits() const override { return limits_; }

  awaitable<StreamResult> stream(Request request) const override {
    auto post = streamed_post(chat_url_);
    post.header("authorization", "Bearer " + token_, true);
    post.header("content-type", "application/json");
    // Dumped with the same settings as compact_text, which takes a plain nlohmann::json and would
    // not keep an ordered value's member order. Ill-formed UTF-8 is replaced instead of throwing.
    post.set_body(proxy_body(request).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    co_return co_await post_event_stream(http_, std::move(post), name_, &read_proxy_events, request);
  }

 private:
  std::string name_;
  std::string chat_url_;
  std::string token_;
  ProviderLimits limits_;
  http::Client http_;
};

contracts::ProviderError unsupported(const std::string& name, std::string text) {
  return {contracts::ProviderError::Unsupported{name, std::move(text)}};
}

}  // namespace

// Fails with Unsupported before anything is built. The embedding check comes first, so such an
// endpoint gets that answer whatever its adapter is. No request is made here: a wrong key or
// address shows up at the first stream call.
Result<SharedProvider, contracts::ProviderError> build_provider(const http::Client& client, const Endpoint& endpoint,
                                                                std::optional<std::string> api_key) {
  const std::string& name = endpoint.id;
  if (endpoint.embedding) return fail(unsupported(name, "embedding providers are phase 2"));
  // A copy, because a control entry may be erased from it below while the endpoint stays as it
  // was.
  std::map<std::string, std::string> headers = endpoint.headers.value_or(std::map<std::string, std::string>{});
  // Every adapter but openai returns from inside the switch; openai leaves it for the code below.
  switch (endpoint.adapter) {
    case Adapter::exec: return fail(unsupported(name, "exec providers run on servers only"));
    case Adapter::builtin: return fail(unsupported(name, "builtin is an embedding adapter"));
    case Adapter::claude_code: return fail(unsupported(name, "claude-code runs chats and jobs on its server only"));
    case Adapter::anthropic:
      return SharedProvider(std::make_shared<AnthropicProvider>(VendorFields{
          name, without_trailing_slashes(endpoint.base_url.value_or(std::string(anthropic_default_base))),
          std::move(api_key), client, std::move(headers)}));
    case Adapter::openai: break;
  }
  bool use_responses = false;
  // This entry is a setting, not a header to send, so it is erased whatever it holds. The exact
  // value "responses" selects that dialect; another value, or no entry, means Chat Completions.
  if (const auto it = headers.find("x-nimbrel-api"); it != headers.end()) {
    use_responses = it->second == "responses";
    headers.erase(it);
  }
  return SharedProvider(std::make_shared<OpenAiProvider>(
      VendorFields{name, without_trailing_slashes(endpoint.base_url.value_or(std::string(openai_default_base))),
                   std::move(api_key), client, std::move(headers)},
      use_responses));
}

// Cannot fail, since it takes its arguments as they are.
SharedProvider server_proxy_provider(std::string name, std::string chat_url, std::string token, ProviderLimits limits,
                                     http::Client client) {
  return std::make_shared<ProxyProvider>(std::move(name), std::move(chat_url), std::move(token), limits,
                                         std::move(client));
}

}  // namespace nimbrel::agent
