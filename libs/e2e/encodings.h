#pragma once
// The two readers the engine uses wherever keys and server answers come in.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "libs/e2e/e2e_error.h"
#include "platform/base/result.h"
#include "platform/codec/bytes.h"

namespace nimbrel::e2e {

// RFC 4648 base64url: trailing "=" are dropped first (any number; one elsewhere makes the
// text invalid), then the rest must be strict unpadded base64url. Anything else is
// invalid "not base64url". Callers that need a fixed length check it themselves.
Result<codec::Bytes, E2eError> decode_base64url(std::string_view text);

// The member `key` of a JSON object when it is a string; none for anything else.
std::optional<std::string> json_string(const nlohmann::json& value, std::string_view key);

}  // namespace nimbrel::e2e
