/*
 * Keeps spaces and pins as YAML text and hands them to callers as JSON. Reads and writes of both
 * go through read_settings_yaml and write_settings_yaml, which ask settings_vault afresh on each
 * call, so the place used follows the registry, the access entries and the open copies of that
 * moment. The built-in spaces are computed from the registry when asked for, and store_spaces
 * filters them out. Stored spaces are read back unchecked, so the code that uses them tests the
 * shape of each entry.
 */
#include "app/spaces/spaces.h"

#include <algorithm>
#include <utility>

#include "app/errors/store_errors.h"
#include "app/settings/data_paths.h"
#include "app/state/app_state.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_files.h"
#include "app/vaults/vault_lookup.h"
#include "platform/fs/atomic_file.h"
#include "platform/unicode/utf8.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/json_conversion.h"
#include "platform/yaml/reader.h"

namespace nimbrel::app::spaces {
namespace {

std::string settings_file(std::string_view name) { return ".nimbrel/" + std::string(name) + ".yaml"; }

// A parse failure and a value without a JSON form both end as null, which the shape checks in
// stored_spaces and pins_record then turn into empty lists.
nlohmann::json yaml_to_json(std::string_view text) {
  auto value = yaml::parse_document(text);
  if (!value) return nullptr;
  auto json = yaml::to_json(*value);
  return json ? std::move(*json) : nlohmann::json(nullptr);
}

// A document that is not an array counts as no stored spaces; a failed read stays an error. The
// elements are not checked here, so a caller can meet one that is not an object.
runtime::asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> stored_spaces(SharedState state) {
  auto stored = co_await read_settings_yaml(std::move(state), "spaces");
  if (!stored) co_return fail(std::move(stored.error()));
  if (!stored->is_array()) co_return std::vector<nlohmann::json>{};
  co_return std::vector<nlohmann::json>(stored->begin(), stored->end());
}

// Starts from two empty arrays and replaces one only by another array, so both keys are present
// whatever came in. Other keys are dropped, and the entries inside the arrays are kept as they
// are.
nlohmann::json pins_record(const nlohmann::json& value) {
  nlohmann::json out = {{"favorites", nlohmann::json::array()}, {"pinned", nlohmann::json::array()}};
  if (!value.is_object()) return out;
  for (const char* key : {"favorites", "pinned"}) {
    const auto it = value.find(key);
    if (it != value.end() && it->is_array()) out[key] = *it;
  }
  return out;
}

}  // namespace

// Registry order decides between several candidates, so a change in that order can move the
// settings to another vault.
std::optional<codec::Ulid> settings_vault(AppState& state) {
  for (const VaultRecord& record : vault_records(state.registry)) {
    if (!record.local_path) continue;
    const auto access = vault_access(*state.access, record.id);
    if (!access || access->via != VaultVia::owner) continue;
    if (state.vault(record.id)) return record.id;
  }
  return std::nullopt;
}

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> read_settings_yaml(SharedState state, std::string name) {
  std::optional<std::string> text;
  if (const auto vault = settings_vault(*state)) {
    auto path = checked_path(settings_file(name));
    if (!path) co_return fail(std::move(path.error()));
    auto read = co_await read_vault_text(state, *vault, std::move(*path));
    if (!read) co_return fail(std::move(read.error()));
    text = std::move(*read);
  } else {
    // In the data folder a failed read and text that is not valid UTF-8 both end as null, while
    // the vault branch above passes its read error on.
    auto read = fs::read_file_if_exists(yaml_file_path(state->data_dir, name));
    if (read && *read && unicode::is_valid_utf8(**read)) text = std::move(**read);
  }
  if (!text) co_return nlohmann::json(nullptr);
  co_return yaml_to_json(*text);
}

runtime::asio::awaitable<Result<void, ShellError>> write_settings_yaml(SharedState state, std::string name,
                                                              nlohmann::json value) {
  // The whole text is made before a place is chosen, so a value that cannot be converted leaves
  // the stored file untouched.
  auto yaml_value = yaml::from_json(value);
  if (!yaml_value) co_return fail(ShellError::internal("json: " + yaml_value.error().message()));
  auto text = yaml::emit(*yaml_value);
  if (!text) co_return fail(ShellError::internal("yaml: " + text.error().message()));
  if (const auto vault = settings_vault(*state)) {
    auto path = checked_path(settings_file(name));
    if (!path) co_return fail(std::move(path.error()));
    // settings_vault answers just the id, so the open copy is fetched here. Without one the write
    // fails; it does not fall back to the data folder, where a later read through the vault would
    // not look.
    auto copy = state->vault(*vault);
    if (!copy) co_return fail(server_copy_unavailable());
    // Named first: the co_await rule of docs/architecture.md.
    CommandVault target{*vault, LocalCopy{std::move(copy)}};
    std::vector<std::uint8_t> bytes(text->begin(), text->end());
    auto written = co_await write_vault_file(state, std::move(target), std::move(*path), std::move(bytes), std::nullopt);
    if (!written) co_return fail(std::move(written.error()));
    co_return Result<void, ShellError>{};
  }
  // Written whole or not at all: a crash mid-write must not leave the user's spaces cut off.
  if (auto written = fs::write_file_atomically(yaml_file_path(state->data_dir, name), *text); !written) {
    co_return fail(ShellError::internal("io: " + written.error().message()));
  }
  co_return Result<void, ShellError>{};
}

std::vector<nlohmann::json> builtin_spaces(AppState& state) {
  const auto records = vault_records(state.registry);
  std::vector<nlohmann::json> out;
  // Made as arrays from the start: with no vaults they must come out as [], and a default JSON
  // value would be null.
  nlohmann::json personal = nlohmann::json::array(), all = nlohmann::json::array();
  for (const VaultRecord& record : records) {
    const std::string id = record.id.to_string();
    // Stands in when the summary has no string "name". Several vaults can then share a name, and a
    // lookup by name finds the first.
    std::string name = "vault";
    if (record.summary.is_object()) {
      const auto it = record.summary.find("name");
      if (it != record.summary.end() && it->is_string()) name = it->get<std::string>();
    }
    out.push_back({{"builtIn", true}, {"model", "auto"}, {"name", std::move(name)}, {"vaults", {id}}});
    // A vault with no access entry is left out of "Personal" but still counts in "All".
    const auto access = vault_access(*state.access, record.id);
    if (access && access->via == VaultVia::owner) personal.push_back(id);
    all.push_back(id);
  }
  out.push_back({{"builtIn", true}, {"model", "auto"}, {"name", "Personal"}, {"vaults", std::move(personal)}});
  out.push_back({{"builtIn", true}, {"model", "auto"}, {"name", "All"}, {"vaults", std::move(all)}});
  return out;
}

runtime::asio::awaitable<Result<std::vector<codec::Ulid>, ShellError>> space_vaults(SharedState state, std::string name) {
  std::vector<nlohmann::json> candidates;
  // A failed read of the stored spaces is passed over here, so the built-in ones can still be
  // found; list_spaces fails in the same case.
  if (auto stored = co_await stored_spaces(state)) candidates = std::move(*stored);
  for (nlohmann::json& space : builtin_spaces(*state)) candidates.push_back(std::move(space));
  for (const nlohmann::json& space : candidates) {
    if (!space.is_object()) continue;
    const auto named = space.find("name");
    // Names must match exactly and the first match wins. Stored spaces come first among the
    // candidates, so a stored "All" hides the built-in one.
    if (named == space.end() || !named->is_string() || named->get_ref<const std::string&>() != name) continue;
    std::vector<codec::Ulid> ids;
    const auto vaults = space.find("vaults");
    // A space that exists but has no vault list is an empty space, not a not_found.
    if (vaults == space.end() || !vaults->is_array()) co_return ids;
    for (const nlohmann::json& text : *vaults) {
      if (!text.is_string()) continue;
      if (auto id = codec::Ulid::parse(text.get_ref<const std::string&>())) ids.push_back(*id);
    }
    co_return ids;
  }
  co_return fail(ShellError::not_found("no space " + name));
}

runtime::asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> list_spaces(SharedState state) {
  auto out = builtin_spaces(*state);
  auto stored = co_await stored_spaces(state);
  if (!stored) co_return fail(std::move(stored.error()));
  for (nlohmann::json& space : *stored) out.push_back(std::move(space));
  co_return out;
}

runtime::asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> store_spaces(
    SharedState state, std::vector<nlohmann::json> spaces) {
  nlohmann::json keep = nlohmann::json::array();
  for (nlohmann::json& space : spaces) {
    if (space.is_object()) {
      const auto built_in = space.find("builtIn");
      // Only a boolean true marks a built-in space, so the answer of list_spaces can be passed
      // back whole without storing those. With "builtIn": false the space is kept and just loses
      // the key.
      if (built_in != space.end() && built_in->is_boolean() && built_in->get<bool>()) continue;
      space.erase("builtIn");
    }
    keep.push_back(std::move(space));
  }
  if (auto written = co_await write_settings_yaml(state, "spaces", std::move(keep)); !written) {
    co_return fail(std::move(written.error()));
  }
  // The answer is read back from storage, so it shows what a later list_spaces would give.
  co_return co_await list_spaces(std::move(state));
}

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> read_pins(SharedState state) {
  auto stored = co_await read_settings_yaml(std::move(state), "pins");
  if (!stored) co_return fail(std::move(stored.error()));
  co_return pins_record(*stored);
}

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> store_pins(SharedState state, nlohmann::json pins) {
  nlohmann::json record = pins_record(pins);
  // The record is copied into the write because it is also the answer.
  if (auto written = co_await write_settings_yaml(std::move(state), "pins", record); !written) {
    co_return fail(std::move(written.error()));
  }
  co_return record;
}

runtime::asio::awaitable<Result<std::vector<codec::Ulid>, ShellError>> scope_vaults(
    SharedState state, std::optional<std::vector<std::string>> vaults, std::optional<std::string> space) {
  std::vector<codec::Ulid> scope;
  // No list means all registered vaults, but an empty list means none.
  if (!vaults) {
    for (const VaultRecord& record : vault_records(state->registry)) scope.push_back(record.id);
  } else {
    for (const std::string& text : *vaults) {
      if (auto id = codec::Ulid::parse(text)) scope.push_back(*id);
    }
  }
  if (!space) co_return scope;
  auto members = co_await space_vaults(std::move(state), std::move(*space));
  if (!members) co_return fail(std::move(members.error()));
  // Filtering in place keeps the order and the duplicates of the scope: A, B, C narrowed by a
  // space holding C, B gives B, C.
  std::erase_if(scope, [&](const codec::Ulid& id) { return std::find(members->begin(), members->end(), id) == members->end(); });
  co_return scope;
}

}  // namespace nimbrel::app::spaces
