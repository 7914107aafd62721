#pragma once
// Every fixed label this system signs under or derives keys with. The application, the
// messaging engine and the fake server must agree on each byte, so they live here once.
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::contracts {

// Signed texts begin with a label that names their use, so that a signature made for one
// purpose is never valid for another.
inline constexpr std::string_view device_cert_label = "nimbrel-device-cert";  // then LF and the lines
inline constexpr std::string_view login_label = "nimbrel-login\n";            // then the nonce
inline constexpr std::string_view rekey_label = "nimbrel-rekey\n";            // then user id, LF, new key
inline constexpr std::string_view qr_label = "nimbrel-qr";                    // then LF and the code
inline constexpr std::string_view account_list_preamble = "nimbrel-list\n";

// Derivation labels: messages to derive_secret, with the seed (or shared secret) as key.
inline constexpr std::string_view identity_key_label = "identity";
inline constexpr std::string_view account_list_id_label = "account-list-id";  // list signing key
inline constexpr std::string_view account_list_key_label = "account-list";    // list cipher key
inline constexpr std::string_view link_seal_label = "nimbrel-link-seal";      // over the X25519 result
// BLAKE3 key-derivation context of a tunnel's rendezvous registration key (30 bytes; the
// rendezvous service derives the same key).
inline constexpr std::string_view rendezvous_register_context = "nimbrel rendezvous register v1";
static_assert(rendezvous_register_context.size() == 30);

// "device" followed directly by the server's 26-character ULID text.
std::string device_key_label(std::string_view server_id);
// "identity" followed directly by the server id: the per-server key of an account made
// before profiles existed.
std::string server_identity_key_label(std::string_view server_id);
// "profile/" followed by n in decimal: the seed of the main phrase's profile n.
std::string profile_seed_label(std::uint64_t number);
// "link/" + code + "/" + the QR's ephemeralPub: the new device's link secret, which binds
// the secret to the key the approving device announced.
std::string link_secret_label(std::string_view code, std::string_view ephemeral_pub);

// The bytes the device key signs to answer a log-in challenge.
std::string login_text(std::string_view nonce);
// The bytes both identity keys sign to move an account to a new identity key.
std::string rekey_text(std::string_view user_id, std::string_view new_identity_pub);
// The bytes the device key signs to approve a browser's QR sign-in.
std::string qr_approval_text(std::string_view code);

}  // namespace nimbrel::contracts
