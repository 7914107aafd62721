/*
 * Converts a member to and from its tagged JSON through one flat intermediate struct, because
 * which fields must be present depends on the kind. Both readers, from text and from an already
 * parsed value, end in the same step that picks the variant, so they accept and refuse alike.
 * Writing fills the same struct, which keeps the field names the same in both directions.
 */
#include "libs/e2e/member_id.h"

#include <optional>

#include "platform/json/record.h"

namespace nimbrel::e2e {

constexpr auto json_record(json::tag_t<DeviceCert>) {
  return json::record("DeviceCert", json::required("devicePub", &DeviceCert::device_pub),
                      json::required("identityPub", &DeviceCert::identity_pub),
                      json::required("name", &DeviceCert::name),
                      json::required("issued", &DeviceCert::issued),
                      json::required("sig", &DeviceCert::sig));
}

namespace {

// The tagged form as read: which of "cert" and "server" must be there depends on "kind".
struct Tagged {
  std::string kind;
  std::optional<DeviceCert> cert;
  std::optional<std::string> server;
};

constexpr auto json_record(json::tag_t<Tagged>) {
  return json::record("MemberId", json::required("kind", &Tagged::kind),
                      json::optional("cert", &Tagged::cert),
                      json::optional("server", &Tagged::server));
}

Result<MemberId, E2eError> from_tagged(Result<Tagged, json::Error> read) {
  if (!read) return fail(E2eError::from_json(read.error()));
  if (read->kind == "device") {
    if (!read->cert) return fail(E2eError::invalid("missing field `cert`"));
    return MemberId::device(std::move(*read->cert));
  }
  if (read->kind == "server") {
    // Only presence is tested: {"kind":"server"} fails here, while an empty server text passes.
    if (!read->server) return fail(E2eError::invalid("missing field `server`"));
    return MemberId::server(std::move(*read->server));
  }
  return fail(E2eError::invalid("unknown variant `" + read->kind +
                                "`, expected `device` or `server`"));
}

}  // namespace

const DeviceCert* MemberId::cert() const {
  const auto* device = std::get_if<DeviceMember>(&value);
  return device != nullptr ? &device->cert : nullptr;
}

std::string MemberId::to_json() const {
  Tagged tagged;
  if (const DeviceCert* c = cert()) {
    tagged.kind = "device";
    tagged.cert = *c;
  } else {
    tagged.kind = "server";
    tagged.server = std::get<ServerMember>(value).server;
  }
  // The result is used without a check because the replacing writer does not fail on bytes that
  // are not UTF-8.
  return *json::to_text(tagged, json::compact_replacing);
}

Result<MemberId, E2eError> MemberId::from_json(std::string_view text) {
  return from_tagged(json::from_text<Tagged>(text));
}

Result<MemberId, E2eError> MemberId::from_json_value(const nlohmann::json& value) {
  return from_tagged(json::from_value<Tagged>(value));
}

std::string member_label(const MemberId& member) {
  // The key text is not normalized: the same key carried with and without a trailing '=' gives two
  // different labels.
  if (const DeviceCert* c = member.cert()) return "device:" + c->device_pub;
  return std::string(server_label);
}

}  // namespace nimbrel::e2e
