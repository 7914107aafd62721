#pragma once
// The process-wide table of device names that names the authors of held deletes for people.
// It lives from its first use to the end of the process and is never cleared; its lock is
// held for one look-up, one collection or one store, never across a wait. Each device id is
// asked of a server at most once per run, whatever that answer was.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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

// The ids of `wanted` that were never asked for, in their order, each once; none when the
// lock is poisoned (then no look-up is made).
std::vector<codec::Ulid> devices_to_ask(std::span<const codec::Ulid> wanted);

// Records `asked` as asked, then stores every device of a server's device list (an array of
// {"id": ULID, "name": text, "kind"?: text}; kind "device" when absent or not text; other
// elements are passed over; anything but an array stores nothing). True when a stored device
// is one of `asked`. Nothing at all when the lock is poisoned.
bool record_device_list(std::span<const codec::Ulid> asked, const nlohmann::json& answer);

}  // namespace nimbrel::app
