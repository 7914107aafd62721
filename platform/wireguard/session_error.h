#pragma once
// Why the session refused a datagram or stopped trying: the `error` of "tunnel datagram
// rejected".
#include <string_view>

namespace nimbrel::wireguard {

enum class SessionError {
  invalid_message,  // wrong length or type, or a decrypted packet that is not IP
  invalid_mac,      // mac1 does not verify
  invalid_tag,      // an AEAD tag does not verify
  replayed,         // a data counter already seen, too old, or past the limit
  wrong_index,      // no handshake or key pair under that receiver index
  wrong_key,        // an initiation from a static key other than the configured peer's
  stale_timestamp,  // an initiation not later than the last one taken from the peer
  no_session,       // nothing to send with: no key pair yet
  expired,          // the key pair is too old, or the handshake gave up after 90 s
  under_load,       // answered with a cookie reply instead of a handshake
  rate_limited,     // over the handshake allowance of its source address
};

std::string_view message(SessionError error) noexcept;

}  // namespace nimbrel::wireguard
