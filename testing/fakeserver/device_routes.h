#pragma once
// The caller's device list: GET /api/v1/devices (Bearer) answers
// [{"id": ULID, "name": text, "kind"?: text, "current"?: true}] for every device of the
// caller's user, in id order; `kind` only for devices the test gave one, `current` for the
// device whose token asks. A test can replace the whole body.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

inline constexpr const char* DEVICES_ROUTE = "/api/v1/devices";

struct DeviceListAnswers {
  std::map<std::string, std::string> kinds;  // device id -> "kind"
  std::optional<std::string> body;           // sent as it is instead of the list
};

// Changes, or reads, the answers under the model's lock.
void set_device_answers(FakeServer& server, const std::function<void(DeviceListAnswers&)>& change);
DeviceListAnswers device_answers(FakeServer& server);

}  // namespace nimbrel::fakeserver
