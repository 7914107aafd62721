#pragma once
// Argument records of the model provider commands. `server` comes first in each: none
// means a provider of this device, so the array form of a provider of this device starts
// with null.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "libs/contracts/given_value.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands::providers_args {

// A provider's settings as providers_put reads them for this device: each key only when of its
// type (headers only when every value is a string). A server's provider is sent on as given.
struct ProviderSettings {
  std::optional<std::string> kind{};
  std::optional<std::string> adapter{};
  std::optional<std::string> base_url{};
  std::optional<std::string> default_model{};
  std::optional<std::string> api_key{};
  std::optional<std::map<std::string, std::string>> headers{};
  std::optional<nlohmann::json> options{};
  friend bool operator==(const ProviderSettings&, const ProviderSettings&) = default;
};
constexpr auto json_record(json::tag_t<ProviderSettings>) {
  using contracts::text_if_given;
  using R = ProviderSettings;
  return json::record("ProviderSettings",
                      json::defaulted("kind", &R::kind, text_if_given).describe("The provider's kind; absent: \"chat\""),
                      json::defaulted("adapter", &R::adapter, text_if_given).describe("The wire it speaks; absent: \"openai\""),
                      json::defaulted("baseUrl", &R::base_url, text_if_given).describe("The provider's address; absent: the adapter's own"),
                      json::defaulted("defaultModel", &R::default_model, text_if_given).describe("The model asked for by default; absent: none"),
                      json::defaulted("apiKey", &R::api_key, text_if_given).describe("The key, kept in the keychain; empty: none; absent: the key stays"),
                      json::defaulted("headers", &R::headers, contracts::text_map_if_given).describe("Headers sent with each request"),
                      json::defaulted("options", &R::options, contracts::object_if_given).describe("The adapter's options"));
}

// providers_put.
struct PutArgs {
  std::optional<std::string> server{};
  std::string id;
  nlohmann::json provider;  // as given, read as ProviderSettings; the command judges it
  friend bool operator==(const PutArgs&, const PutArgs&) = default;
};
constexpr auto json_record(json::tag_t<PutArgs>) {
  return json::record("PutArgs", json::optional("server", &PutArgs::server).describe("The URL of the server whose provider this is; absent: a provider of this device"),
                      json::required("id", &PutArgs::id).describe("The provider's id"),
                      json::required("provider", &PutArgs::provider, contracts::value_shaped_as<ProviderSettings>).describe("The provider's settings, checked by the command"));
}

// providers_test, providers_delete, providers_logout.
struct IdArgs {
  std::optional<std::string> server{};
  std::string id;
  friend bool operator==(const IdArgs&, const IdArgs&) = default;
};
constexpr auto json_record(json::tag_t<IdArgs>) {
  return json::record("IdArgs", json::optional("server", &IdArgs::server).describe("The URL of the server whose provider this is; absent: a provider of this device"),
                      json::required("id", &IdArgs::id).describe("The provider's id"));
}

// providers_list. Every key may be absent and no array is too short.
struct ListArgs {
  std::optional<std::string> server{};
  friend bool operator==(const ListArgs&, const ListArgs&) = default;
};
constexpr auto json_record(json::tag_t<ListArgs>) {
  return json::record("ListArgs", json::optional("server", &ListArgs::server).describe("The URL of the server whose providers to list; absent: this device's"));
}

}  // namespace nimbrel::app::commands::providers_args
