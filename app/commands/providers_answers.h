/*
 * Describes the JSON that the provider commands answer. The handlers return bare JSON, and these
 * records are named beside them in the command table to give its shape. One record covers both
 * providers of this device and those a server sends, which is why so much of it is optional.
 */
#pragma once
// Answer records of the model provider commands. A server's providers are passed on as it
// sends them; these describe what the window reads of them.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"

namespace nimbrel::app::commands {

// The values `kind` is limited to in the record below; `adapter` has no such list, as a server may
// name its own.
inline constexpr std::array<std::string_view, 2> provider_kind_names{"chat", "embedding"};

// A provider as providers_list lists it; an API key is never answered.
struct ProviderView {
  // The one key that must be present wherever the provider comes from.
  std::string id;
  std::optional<std::string> kind;
  std::optional<std::string> adapter;
  std::optional<std::string> base_url;
  std::optional<std::string> default_model;
  // Absent differs from false: false says no key is stored, absent says the server did not tell.
  std::optional<bool> has_key;
  std::optional<std::string> owner;
  // Collects keys the record does not name, so a server's extra fields are kept rather than
  // dropped.
  std::map<std::string, nlohmann::json> other;
};
constexpr auto json_record(json::tag_t<ProviderView>) {
  using P = ProviderView;
  return json::record(
             "ProviderView", json::required("id", &P::id).describe("The provider's id"),
             json::optional("kind", &P::kind)
                 .one_of(provider_kind_names)
                 .describe("What the model serves; always given on this device, absent when a server leaves it out"),
             json::optional("adapter", &P::adapter)
                 .describe("The API it speaks (\"openai\", \"anthropic\", or a server's own); always given on this device"),
             json::optional("baseUrl", &P::base_url).describe("Where the API is; absent when the adapter's default is used"),
             json::optional("defaultModel", &P::default_model)
                 .describe("The model asked when none is named (\"\" for none); always given on this device"),
             json::optional("hasKey", &P::has_key)
                 .describe("Whether an API key is stored for it; always given on this device"),
             json::optional("owner", &P::owner)
                 .describe("\"{username}@{serverId}\" of this device's first server, or \"me@device\"; always given on "
                           "this device"))
      .keep_unknown(&P::other);
}

// providers_test: how the one-shot test call went.
struct ProviderTest {
  // For a provider of this device `ok` is true exactly when `error` is absent. A failed test is
  // still a successful answer, with `ok` false; an unknown id is an error of the command instead.
  bool ok = false;
  std::string model;
  // Unsigned, which fits the providers command clamping its measured time at 0.
  std::uint64_t latency_ms = 0;
  std::optional<std::string> error;
};
constexpr auto json_record(json::tag_t<ProviderTest>) {
  using T = ProviderTest;
  return json::record(
      "ProviderTest", json::required("ok", &T::ok).describe("Whether the model answered"),
      json::required("model", &T::model).describe("The model that was asked"),
      json::required("latencyMs", &T::latency_ms).describe("How long the call took, in milliseconds"),
      json::optional("error", &T::error)
          .describe("Why it failed (\"provider {id}: timed out\" when it took too long); absent when it answered"));
}

}  // namespace nimbrel::app::commands
