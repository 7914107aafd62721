#pragma once
// The id of a model provider: 1 to 64 bytes, each an ASCII letter or digit, "-", "." or "_".
#include <string>
#include <string_view>

#include "libs/contracts/id_error.h"
#include "platform/base/result.h"

namespace nimbrel::contracts {

class ProviderId {
 public:
  static Result<ProviderId, IdError> parse(std::string_view text);

  const std::string& as_str() const noexcept { return text_; }

  friend bool operator==(const ProviderId&, const ProviderId&) = default;
  friend auto operator<=>(const ProviderId&, const ProviderId&) = default;

 private:
  explicit ProviderId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace nimbrel::contracts
