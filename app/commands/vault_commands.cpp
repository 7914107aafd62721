#include "app/commands/vault_commands.h"

#include "app/app_state.h"

namespace nimbrel::app::commands {
namespace {

bool text_is(const nlohmann::json& object, const char* key, std::string_view value) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

}  // namespace

nlohmann::json vault_info(const VaultRecord& record) {
  nlohmann::json info = record.summary;
  if (!info.is_object()) {
    const std::string id = record.id.to_string();
    info = nlohmann::json{{"id", id},
                          {"name", id},
                          {"owner", ""},
                          {"role", "view"},
                          {"via", "member"},
                          {"home", {{"serverId", ""}, {"name", ""}}},
                          {"replica", false},
                          {"detached", false}};
  }
  const char* role = text_is(info, "role", "view")    ? "view"
                     : text_is(info, "role", "owner") ? "owner"
                     : text_is(info, "via", "owner")  ? "owner"
                                                      : "edit";
  info["role"] = role;
  info["server"] = record.server;
  info["mode"] = record.local_path ? "copy" : "remote";
  if (record.local_path) info["localPath"] = *record.local_path;
  info["readablePrefixes"] = nlohmann::json::array({""});
  return info;
}

Result<std::vector<nlohmann::json>, ShellError> vaults_list(AppState& state) {
  std::vector<nlohmann::json> out;
  for (const VaultRecord& record : vault_records(state.registry)) out.push_back(vault_info(record));
  return out;
}

namespace {
constexpr CommandRow vault_rows[] = {command<&vaults_list>("vaults_list")};
}  // namespace

CommandRows vault_command_rows() noexcept { return vault_rows; }

}  // namespace nimbrel::app::commands
