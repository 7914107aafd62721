/*
 * Keeps device names and the ids already asked about in one locked table. A caller takes the
 * unasked ids from devices_to_ask, gets a server's list while no lock is held, and hands both to
 * record_device_list, whose result tells whether a wanted name arrived.
 */
#include "app/sync/device_names.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "platform/runtime/guarded.h"

namespace nimbrel::app {
namespace {

struct DeviceNameTable {
  std::unordered_map<codec::Ulid, DeviceName> names;
  // Independent of `names`: an id may be asked and stay nameless, or have a name without ever
  // being asked.
  std::unordered_set<codec::Ulid> asked;
};

runtime::Guarded<DeviceNameTable>& device_names() {
  static runtime::Guarded<DeviceNameTable> table;
  return table;
}

// The pointer leads into `object`, so it holds only while that value lives unchanged.
const std::string* device_text_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

}  // namespace

std::optional<DeviceName> lookup_device_name(const codec::Ulid& device) {
  auto table = device_names().lock();
  if (!table) return std::nullopt;
  const auto found = (*table)->names.find(device);
  if (found == (*table)->names.end()) return std::nullopt;
  return found->second;
}

void store_device_name(const codec::Ulid& device, DeviceName name) {
  auto table = device_names().lock();
  if (!table) return;
  (*table)->names[device] = std::move(name);
}

std::vector<codec::Ulid> devices_to_ask(std::span<const codec::Ulid> wanted) {
  std::vector<codec::Ulid> out;
  auto table = device_names().lock();
  if (!table) return out;
  for (const codec::Ulid& id : wanted) {
    // With B already asked, wanted {A, B, A} gives {A}.
    if ((*table)->asked.contains(id) || std::find(out.begin(), out.end(), id) != out.end()) continue;
    out.push_back(id);
  }
  return out;
}

bool record_device_list(std::span<const codec::Ulid> asked, const nlohmann::json& answer) {
  auto table = device_names().lock();
  if (!table) return false;
  (*table)->asked.insert(asked.begin(), asked.end());
  // The ids are marked by now, so an answer of the wrong shape still uses up their one question.
  if (!answer.is_array()) return false;
  bool learned = false;
  for (const nlohmann::json& element : answer) {
    if (!element.is_object()) continue;
    const std::string* id_text = device_text_member(element, "id");
    const std::string* name = device_text_member(element, "name");
    if (id_text == nullptr || name == nullptr) continue;
    const auto id = codec::Ulid::parse(*id_text);
    if (!id) continue;
    const std::string* kind = device_text_member(element, "kind");
    (*table)->names[*id] = DeviceName{*name, kind ? *kind : "device"};
    // Devices nobody asked about are stored too, but do not make the result true.
    if (std::find(asked.begin(), asked.end(), *id) != asked.end()) learned = true;
  }
  return learned;
}

}  // namespace nimbrel::app
