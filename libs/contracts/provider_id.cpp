#include "libs/contracts/provider_id.h"

#include <algorithm>

namespace nimbrel::contracts {

namespace {

constexpr std::size_t max_provider_id_bytes = 64;

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

Result<ProviderId, IdError> ProviderId::parse(std::string_view text) {
  if (text.empty() || text.size() > max_provider_id_bytes ||
      !std::all_of(text.begin(), text.end(), allowed)) {
    return fail(IdError{IdError::InvalidProviderId{std::string(text)}});
  }
  return ProviderId(std::string(text));
}

}  // namespace nimbrel::contracts
