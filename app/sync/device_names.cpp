#include "app/sync/device_names.h"

#include <unordered_map>

#include "platform/runtime/guarded.h"

namespace nimbrel::app {
namespace {

using NameTable = runtime::Guarded<std::unordered_map<codec::Ulid, DeviceName>>;

NameTable& device_names() {
  static NameTable table;
  return table;
}

}  // namespace

std::optional<DeviceName> lookup_device_name(const codec::Ulid& device) {
  auto names = device_names().lock();
  if (!names) return std::nullopt;
  const auto found = (*names)->find(device);
  if (found == (*names)->end()) return std::nullopt;
  return found->second;
}

void store_device_name(const codec::Ulid& device, DeviceName name) {
  auto names = device_names().lock();
  if (!names) return;
  (**names)[device] = std::move(name);
}

}  // namespace nimbrel::app
