#pragma once
// A device token that never changes, for benchmarks that talk to the fake server.
#include <optional>
#include <string>

#include "libs/syncclient/http/http_vault_api.h"

namespace nimbrel::bench {

struct FixedToken final : syncclient::DeviceTokenSource {
  std::string value;
  std::string token() override { return value; }
  syncclient::SyncTask<std::optional<std::string>> renew() override {
    co_return std::optional<std::string>();
  }
};

}  // namespace nimbrel::bench
