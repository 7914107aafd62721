#pragma once
// Argument records of the model provider commands. `server` comes first in each: none
// means a provider of this device, so the array form of a provider of this device starts
// with null.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"

namespace nimbrel::app::commands::providers_args {

// providers_put.
struct PutArgs {
  std::optional<std::string> server{};
  std::string id;
  nlohmann::json provider;  // the settings, any value, null included; the command judges it
  friend bool operator==(const PutArgs&, const PutArgs&) = default;
};
constexpr auto json_record(json::tag_t<PutArgs>) {
  return json::record("PutArgs", json::optional("server", &PutArgs::server).describe("The URL of the server whose provider this is; absent: a provider of this device"),
                      json::required("id", &PutArgs::id).describe("The provider's id"),
                      json::required("provider", &PutArgs::provider).describe("The provider's settings, checked by the command"));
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
