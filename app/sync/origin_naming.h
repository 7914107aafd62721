#pragma once
// Who made a change or a held delete, as the front end shows it: the origin's JSON form and
// the words that name its author to people.
#include <string>

#include <nlohmann/json.hpp>

#include "libs/contracts/change_origin.h"

namespace nimbrel::app {

// "replica", "local", "access", or {"device"|"peer": ULID} / {"job": name}.
nlohmann::json origin_json(const contracts::ChangeOrigin& origin);

struct OriginName {
  std::string who;   // "alpha", "another device", "the job “cleanup”", "the server", ...
  std::string kind;  // "device", "browser", "peer", "job" or "server"
  friend bool operator==(const OriginName&, const OriginName&) = default;
};

// Devices are named from the device-name table; an unknown one is "another device".
OriginName describe_origin(const contracts::ChangeOrigin& origin);

}  // namespace nimbrel::app
