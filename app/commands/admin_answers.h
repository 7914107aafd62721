#pragma once
// What a server answers to the administration and device commands, which pass its JSON on as
// it came: these records only describe it (the command rows, the reference and the front
// end's contract), and the commands' tests hold the server's answers to them. Each keeps the
// keys a server adds beside those described.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/contracts/chat_step.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands {

// rules_get: a vault's rule set, the one answer here read into a record rather than passed on.
struct RuleText {
  std::string text{};
};
constexpr auto json_record(json::tag_t<RuleText>) {
  return json::record("RuleText",
                      json::required("text", &RuleText::text)
                          .describe("The rule set's Markdown; empty when the vault has none"));
}

// grants_list: who may reach which part of the vault.
struct VaultGrant {
  std::string user;
  std::string prefix;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<VaultGrant>) {
  return json::record("VaultGrant",
                      json::required("user", &VaultGrant::user).describe("The user id the grant is for"),
                      json::required("prefix", &VaultGrant::prefix)
                          .describe("The path prefix the grant covers; empty for the whole vault"))
      .keep_unknown(&VaultGrant::extra);
}

inline constexpr std::string_view tunnel_peer_kinds[] = {"device", "server"};

// One peer of a server's tunnel, as it was added.
struct TunnelPeer {
  std::string id;
  std::string kind;
  std::string public_key;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<TunnelPeer>) {
  return json::record("TunnelPeer", json::required("id", &TunnelPeer::id).describe("The peer's id"),
                      json::required("kind", &TunnelPeer::kind).one_of(tunnel_peer_kinds).describe("What the peer is"),
                      json::required("publicKey", &TunnelPeer::public_key)
                          .describe("The peer's public key as it was sent; empty for a peer added here"))
      .keep_unknown(&TunnelPeer::extra);
}

// tunnel_status: the server's own tunnel.
struct ServerTunnelStatus {
  bool running = false;
  std::vector<TunnelPeer> peers;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<ServerTunnelStatus>) {
  return json::record("ServerTunnelStatus",
                      json::required("running", &ServerTunnelStatus::running)
                          .describe("Whether the server's tunnel is running"),
                      json::required("peers", &ServerTunnelStatus::peers).describe("The tunnel's peers"))
      .keep_unknown(&ServerTunnelStatus::extra);
}

// tunnel_peer_add: the peer the server took.
struct TunnelPeerAdded {
  TunnelPeer peer;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<TunnelPeerAdded>) {
  return json::record("TunnelPeerAdded",
                      json::required("peer", &TunnelPeerAdded::peer).describe("The peer as the server stored it"))
      .keep_unknown(&TunnelPeerAdded::extra);
}

// jobs_list: one job the vault declares.
struct VaultJob {
  std::string name;
  std::string rules;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<VaultJob>) {
  return json::record("VaultJob",
                      json::required("name", &VaultJob::name).describe("The job's name, as job_run takes it"),
                      json::required("rules", &VaultJob::rules)
                          .describe("The rules file of the vault's .nimbrel/agent/ folder that the job follows"))
      .keep_unknown(&VaultJob::extra);
}

// job_run: the run the server queued.
struct JobStarted {
  std::string run;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<JobStarted>) {
  return json::record("JobStarted",
                      json::required("run", &JobStarted::run).describe("The run's id, as run_get takes it"))
      .keep_unknown(&JobStarted::extra);
}

// run_get: one run of a job.
struct JobRun {
  std::string id;
  std::string name;
  std::string status;
  std::string vault;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<JobRun>) {
  return json::record("JobRun", json::required("id", &JobRun::id).describe("The run's id"),
                      json::required("name", &JobRun::name).describe("The name of the job that runs"),
                      json::required("status", &JobRun::status)
                          .one_of(contracts::job_status_names)
                          .describe("Where the run stands; the job events of the vault report the same words"),
                      json::required("vault", &JobRun::vault).describe("The id of the vault the job runs on"))
      .keep_unknown(&JobRun::extra);
}

// devices_list: one device of the account on the server.
struct AccountDevice {
  std::string id;
  std::string name;
  std::optional<std::string> kind;
  std::optional<bool> current;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<AccountDevice>) {
  return json::record("AccountDevice", json::required("id", &AccountDevice::id).describe("The device's id, as dav_token and device_revoke take it"),
                      json::required("name", &AccountDevice::name).describe("The name the device gave itself"),
                      json::optional("kind", &AccountDevice::kind)
                          .describe("The server's word for what the device is (\"browser\", \"desktop\", …); absent when it has none"),
                      json::optional("current", &AccountDevice::current)
                          .describe("true for the device that asks; absent for the others, and from a server that marks none"))
      .keep_unknown(&AccountDevice::extra);
}

// dav_token: the password a device's calendar and contacts apps sign in with.
struct DavToken {
  std::string device;
  std::string token;
  std::string user;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<DavToken>) {
  return json::record("DavToken", json::required("device", &DavToken::device).describe("The id of the device the token is for"),
                      json::required("token", &DavToken::token)
                          .describe("The new password; the server shows it only this once and an older one stops working"),
                      json::required("user", &DavToken::user).describe("The id of the user the device belongs to"))
      .keep_unknown(&DavToken::extra);
}

}  // namespace nimbrel::app::commands
