#pragma once
// Who a leaf of a conversation's group belongs to: a device, proved by its certificate, or
// a server. Its compact JSON is the identity of every member credential; its label names
// the member in the database and on the wire.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "libs/e2e/e2e_error.h"
#include "platform/base/result.h"

namespace nimbrel::e2e {

// The five texts of a device certificate exactly as received; never re-encoded.
struct DeviceCert {
  std::string device_pub;    // base64url of the device's Ed25519 key
  std::string identity_pub;  // base64url of the user's Ed25519 identity key
  std::string name;
  std::string issued;  // RFC 3339, any offset and fraction
  std::string sig;     // base64url of the identity key's signature over the certificate text

  friend bool operator==(const DeviceCert&, const DeviceCert&) = default;
};

struct DeviceMember {
  DeviceCert cert;
  friend bool operator==(const DeviceMember&, const DeviceMember&) = default;
};
struct ServerMember {
  std::string server;  // carried, never examined
  friend bool operator==(const ServerMember&, const ServerMember&) = default;
};

struct MemberId {
  std::variant<DeviceMember, ServerMember> value;

  static MemberId device(DeviceCert cert) { return {DeviceMember{std::move(cert)}}; }
  static MemberId server(std::string server) { return {ServerMember{std::move(server)}}; }

  bool is_server() const { return std::holds_alternative<ServerMember>(value); }
  // The certificate of a device member; nullptr for a server.
  const DeviceCert* cert() const;

  // {"kind":"device","cert":{"devicePub",…,"sig"}} or {"kind":"server","server":…}, compact.
  std::string to_json() const;
  // Keys in any order, unknown keys ignored at both levels, repeated keys refused; every
  // failure is invalid with the reader's text.
  static Result<MemberId, E2eError> from_json(std::string_view text);
  static Result<MemberId, E2eError> from_json_value(const nlohmann::json& value);
  // The identity of a member credential, checked against the leaf's signature key
  // (member_credential.h says what is checked).
  static Result<MemberId, E2eError> from_identity(std::span<const std::uint8_t> identity,
                                                  std::span<const std::uint8_t> signature_key);

  friend bool operator==(const MemberId&, const MemberId&) = default;
};

inline constexpr std::string_view server_label = "server";

// "device:" and the certificate's devicePub exactly as carried, or "server".
std::string member_label(const MemberId& member);

}  // namespace nimbrel::e2e
