#pragma once
// The platform's push service, which a device with one hands in. The desktop application has
// none: there the push commands answer that at once, and nothing below ever runs.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

struct PushChoice {
  std::string id;
  std::string name;
};
constexpr auto json_record(json::tag_t<PushChoice>) {
  return json::record("PushChoice", json::required("id", &PushChoice::id).describe("The push service's id, for push_select"),
                      json::required("name", &PushChoice::name).describe("The push service's name, to show"));
}

struct PushStatus {
  std::string transport;  // "fcm", "unifiedpush", or anything else for none usable
  std::vector<PushChoice> choices;
  std::optional<std::string> distributor;
};

template <class T>
using PushAnswer = runtime::asio::awaitable<Result<T, ShellError>>;

class PushService {
 public:
  virtual ~PushService() = default;
  virtual PushAnswer<PushStatus> status() = 0;
  virtual PushAnswer<std::string> device_token() = 0;
  virtual PushAnswer<std::string> unifiedpush_endpoint(std::string server, std::string vapid_key,
                                                       std::string server_name) = 0;
  virtual PushAnswer<void> select(std::string choice) = 0;
  virtual PushAnswer<bool> permission_granted() = 0;
  virtual PushAnswer<bool> permission_in_settings() = 0;
  virtual PushAnswer<void> permission(std::string action) = 0;
};
using SharedPushService = std::shared_ptr<PushService>;

}  // namespace nimbrel::app::messages
