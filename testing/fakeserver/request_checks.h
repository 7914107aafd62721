#pragma once
// Checks that several route sets make of a request.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

// The body as a JSON object; otherwise none, after writing 400 "the body must be a JSON object".
std::optional<nlohmann::json> body_object(const Request& req, Response& res);

// Whether `sig_text` (base64url, 64 bytes) is the Ed25519 signature of `message` by the key
// `key_text` (base64url, 32 bytes); false for any malformed part.
bool signature_verifies(std::string_view key_text, std::string_view message, std::string_view sig_text);

}  // namespace nimbrel::fakeserver
