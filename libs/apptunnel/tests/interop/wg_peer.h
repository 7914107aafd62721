#pragma once
// wireguard-go on nwg<unique>, configured by wg: 10.72.0.1/16, MTU 1420, one peer (ours,
// allowed 10.72.0.2/32). Started with PR_SET_PDEATHSIG so that it never outlives the test;
// ended by its pid, its socket removed.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/crypto/x25519.h"

namespace nimbrel::apptunnel::interop {

struct WgTransfer {
  std::uint64_t rx = 0, tx = 0;
};

class WgPeer {
 public:
  // With `endpoint_port`, wireguard-go knows where we are and may initiate itself.
  WgPeer(const crypto::X25519PublicKey& our_public, std::optional<std::uint16_t> endpoint_port);
  ~WgPeer();
  bool ok() const { return ok_; }
  const crypto::X25519PublicKey& public_key() const { return public_; }
  std::uint16_t port() const { return port_; }
  // `wg show NAME latest-handshakes`: seconds since 1970, 0 when none.
  std::optional<std::uint64_t> latest_handshake() const;
  // `wg show NAME transfer`.
  std::optional<WgTransfer> transfer() const;

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool ok_ = false;
  crypto::X25519PublicKey public_{};
  std::uint16_t port_ = 0;
};

}  // namespace nimbrel::apptunnel::interop
