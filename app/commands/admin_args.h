/*
 * Gives each command's arguments a plain struct and pairs it with a json_record overload that maps
 * JSON keys to members. The records carry text as it came: only the presence of keys is described
 * here, and every key is required. What a value may be is checked in admin_commands.cpp, which
 * takes these structs by value and moves parts of them onward. A new member therefore needs its
 * line in json_record and, where it matters, a check in the handler.
 */
#pragma once
// The argument records of the commands that administer a server, its vault jobs and its
// agent rules.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"

namespace nimbrel::app::commands::admin_args {

// Shared by settings_get, groups_list and tunnel_status, so a member added here changes the
// arguments of all three.
struct ServerArgs {
  std::string server;

  friend bool operator==(const ServerArgs&, const ServerArgs&) = default;
};
constexpr auto json_record(json::tag_t<ServerArgs>) {
  return json::record("ServerArgs", json::required("server", &ServerArgs::server).describe("The server's URL, as servers_list gives it"));
}

struct SettingsArgs {
  std::string server;
  // Any JSON value fits, because no shape is described. A default-constructed record holds null,
  // which is also a value a caller may send.
  nlohmann::json settings;  // sent on unchanged; null included

  friend bool operator==(const SettingsArgs&, const SettingsArgs&) = default;
};
constexpr auto json_record(json::tag_t<SettingsArgs>) {
  return json::record("SettingsArgs", json::required("server", &SettingsArgs::server).describe("The server's URL, as servers_list gives it"),
                      json::required("settings", &SettingsArgs::settings).describe("The settings to store, sent to the server unchanged (null included)"));
}

// The kind is described as a plain string without a list of choices, so tunnel_peer_add has to
// compare it itself.
struct PeerAddArgs {
  std::string server;
  std::string kind;  // "device" or "server"; the handler refuses any other
  std::string id;

  friend bool operator==(const PeerAddArgs&, const PeerAddArgs&) = default;
};
constexpr auto json_record(json::tag_t<PeerAddArgs>) {
  return json::record("PeerAddArgs", json::required("server", &PeerAddArgs::server).describe("The server's URL, as servers_list gives it"),
                      json::required("kind", &PeerAddArgs::kind).describe("\"device\" or \"server\"; any other is refused"),
                      json::required("id", &PeerAddArgs::id).describe("The peer's id"));
}

// Takes no kind: the id and the server are all that tunnel_peer_remove passes on.
struct PeerRemoveArgs {
  std::string server;
  std::string id;

  friend bool operator==(const PeerRemoveArgs&, const PeerRemoveArgs&) = default;
};
constexpr auto json_record(json::tag_t<PeerRemoveArgs>) {
  return json::record("PeerRemoveArgs", json::required("server", &PeerRemoveArgs::server).describe("The server's URL, as servers_list gives it"),
                      json::required("id", &PeerRemoveArgs::id).describe("The peer's id"));
}

// The name is raw text until job_run puts it through check_path_segment.
struct JobArgs {
  std::string vault;
  std::string name;  // the vault job to start

  friend bool operator==(const JobArgs&, const JobArgs&) = default;
};
constexpr auto json_record(json::tag_t<JobArgs>) {
  return json::record("JobArgs", json::required("vault", &JobArgs::vault).describe("The vault's id"),
                      json::required("name", &JobArgs::name).describe("The name of the vault job to start"));
}

struct RunArgs {
  std::string vault;
  // The JSON key is runId, unlike the member's name; the value is what JobStarted describes as
  // run.
  std::string run_id;

  friend bool operator==(const RunArgs&, const RunArgs&) = default;
};
constexpr auto json_record(json::tag_t<RunArgs>) {
  return json::record("RunArgs", json::required("vault", &RunArgs::vault).describe("The vault's id"),
                      json::required("runId", &RunArgs::run_id).describe("The run's id, as the job's start answered it"));
}

// The name is turned into a rule set by admin::rule_set_name in the handler, which can refuse it.
struct RuleArgs {
  std::string vault;
  std::string name;  // the agent rule to read

  friend bool operator==(const RuleArgs&, const RuleArgs&) = default;
};
constexpr auto json_record(json::tag_t<RuleArgs>) {
  return json::record("RuleArgs", json::required("vault", &RuleArgs::vault).describe("The vault's id"),
                      json::required("name", &RuleArgs::name).describe("The name of the agent rule"));
}

struct RulePutArgs {
  std::string vault;
  std::string name;
  // No rule on length or content is set here, so an empty text is accepted by the record and
  // handed on by rules_put.
  std::string text;  // Markdown

  friend bool operator==(const RulePutArgs&, const RulePutArgs&) = default;
};
constexpr auto json_record(json::tag_t<RulePutArgs>) {
  return json::record("RulePutArgs", json::required("vault", &RulePutArgs::vault).describe("The vault's id"),
                      json::required("name", &RulePutArgs::name).describe("The name of the agent rule"),
                      json::required("text", &RulePutArgs::text).describe("The rule as Markdown; replaces the stored text"));
}

}  // namespace nimbrel::app::commands::admin_args
