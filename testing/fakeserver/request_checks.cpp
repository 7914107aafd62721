/*
 * Turns a request body into a JSON object and verifies Ed25519 signatures given as text, reporting
 * malformed input through the result.
 */
#include "testing/fakeserver/request_checks.h"

#include <algorithm>

#include "platform/codec/base64.h"
#include "platform/crypto/ed25519.h"

namespace nimbrel::fakeserver {

std::optional<nlohmann::json> body_object(const Request& req, Response& res) {
  // With exceptions off, a syntax error comes back as a discarded value. Valid JSON such as [1] is
  // refused too.
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    write_error(res, 400, "bad_request", "the body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

bool signature_verifies(std::string_view key_text, std::string_view message, std::string_view sig_text) {
  auto key = codec::decode_base64url(key_text);
  auto sig = codec::decode_base64url(sig_text);
  // The sizes must be settled before the copies below, which fill fixed-size arrays.
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  crypto::Ed25519PublicKey public_key{};
  crypto::Ed25519Signature signature{};
  std::copy(key->begin(), key->end(), public_key.begin());
  std::copy(sig->begin(), sig->end(), signature.begin());
  return crypto::ed25519_verify(public_key, crypto::as_bytes(message), signature);
}

}  // namespace nimbrel::fakeserver
