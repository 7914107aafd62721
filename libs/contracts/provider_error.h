#pragma once
// The failures of a model provider, each naming the provider first, with its exact message.
#include <cstdint>
#include <string>
#include <variant>

namespace nimbrel::contracts {

struct ProviderError {
  struct AuthFailed {
    std::string provider;
    friend bool operator==(const AuthFailed&, const AuthFailed&) = default;
  };
  struct RateLimited {
    std::string provider;
    friend bool operator==(const RateLimited&, const RateLimited&) = default;
  };
  struct TimedOut {
    std::string provider;
    friend bool operator==(const TimedOut&, const TimedOut&) = default;
  };
  struct Http {
    std::string provider;
    std::uint16_t status = 0;
    friend bool operator==(const Http&, const Http&) = default;
  };
  struct Protocol {
    std::string provider;
    std::string text;
    friend bool operator==(const Protocol&, const Protocol&) = default;
  };
  struct Unsupported {
    std::string provider;
    std::string text;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };

  // The call or its answer broke off without a status to tell: what happened, as the
  // connection's failure says it ("connection refused"), or the answer cut off.
  struct Broken {
    std::string provider;
    std::string text;
    friend bool operator==(const Broken&, const Broken&) = default;
  };

  std::variant<AuthFailed, RateLimited, TimedOut, Http, Protocol, Unsupported, Broken> value;

  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value);
  }

  // The provider's name, whichever the variant.
  const std::string& provider() const noexcept;

  std::string message() const;

  friend bool operator==(const ProviderError&, const ProviderError&) = default;
};

}  // namespace nimbrel::contracts
