#pragma once
// The process-wide table of device names that names the authors of held deletes for people.
// It lives from its first use to the end of the process and is never cleared; its lock is
// held for one look-up or one store, never across a wait.
#include <optional>
#include <string>

#include "platform/codec/ulid.h"

namespace nimbrel::app {

struct DeviceName {
  std::string name;
  std::string kind;  // the server's device kind ("browser", "desktop", ...)
  friend bool operator==(const DeviceName&, const DeviceName&) = default;
};

// None when the device is unknown or the table's lock is poisoned.
std::optional<DeviceName> lookup_device_name(const codec::Ulid& device);
// Adds or replaces the device's entry; nothing when the lock is poisoned.
void store_device_name(const codec::Ulid& device, DeviceName name);

}  // namespace nimbrel::app
