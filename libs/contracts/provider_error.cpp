#include "libs/contracts/provider_error.h"

#include "libs/contracts/overloaded.h"

namespace nimbrel::contracts {

const std::string& ProviderError::provider() const noexcept {
  return std::visit([](const auto& e) -> const std::string& { return e.provider; }, value);
}

std::string ProviderError::message() const {
  const std::string prefix = "provider " + provider() + ": ";
  return prefix + std::visit(overloaded{
                                 [](const AuthFailed&) -> std::string { return "authentication failed"; },
                                 [](const RateLimited&) -> std::string { return "rate limited"; },
                                 [](const TimedOut&) -> std::string { return "timed out"; },
                                 [](const Http& e) { return "http " + std::to_string(e.status); },
                                 [](const Protocol& e) { return "protocol error: " + e.text; },
                                 [](const Unsupported& e) { return "unsupported: " + e.text; },
                                 [](const Broken& e) { return e.text; },
                             },
                             value);
}

}  // namespace nimbrel::contracts
