#pragma once
// The secret tree of an epoch: per-member hash ratchets for handshake and application
// messages. Secrets are deleted as soon as they are used: an inner node once its children
// are derived, a key once it has been handed out. A receiver keeps the keys of up to
// `out_of_order_tolerance` skipped generations and refuses to jump more than
// `maximum_forward_distance` generations ahead.
#include <cstdint>
#include <map>
#include <string_view>

#include "platform/mls/suite.h"

namespace nimbrel::mls {

enum class ContentKind { handshake, application };

struct KeyAndNonce {
  Secret key;    // Nk bytes
  Secret nonce;  // Nn bytes
};

// Why a received message's key cannot be had: its generation was taken already or has left
// the window of skipped keys.
inline constexpr std::string_view generation_used = "generation too old or already used";

struct RatchetLimits {
  std::uint32_t out_of_order_tolerance = 5;
  std::uint32_t maximum_forward_distance = 1000;
};

class SecretTree {
 public:
  SecretTree() = default;
  SecretTree(BytesView encryption_secret, std::uint32_t leaves, RatchetLimits limits = {});

  std::uint32_t leaves() const { return leaves_; }

  // The next key of this member's own ratchet, with its generation; the ratchet moves on.
  MlsResult<std::pair<std::uint32_t, KeyAndNonce>> next_key(std::uint32_t leaf, ContentKind kind);
  // The key of a received message's generation; it cannot be had twice.
  MlsResult<KeyAndNonce> key_for(std::uint32_t leaf, ContentKind kind, std::uint32_t generation);

  void write(Writer& w) const;
  static MlsResult<SecretTree> read(Reader& r);

 private:
  struct Ratchet {
    Secret secret;
    std::uint32_t generation = 0;
    std::map<std::uint32_t, KeyAndNonce> skipped;
  };
  struct LeafRatchets {
    Ratchet handshake;
    Ratchet application;
  };
  MlsResult<Ratchet*> ratchet(std::uint32_t leaf, ContentKind kind);
  static KeyAndNonce advance(Ratchet& r);

  std::uint32_t leaves_ = 0;
  RatchetLimits limits_;
  std::map<std::uint32_t, Secret> nodes_;          // not yet split
  std::map<std::uint32_t, LeafRatchets> ratchets_;  // by leaf index
};

KeyAndNonce sender_data_key_nonce(BytesView sender_data_secret, BytesView ciphertext);

}  // namespace nimbrel::mls
