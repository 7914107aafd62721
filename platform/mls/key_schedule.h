#pragma once
// The key schedule of one epoch, the pre-shared key secret and the transcript hashes.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/mls/suite.h"

namespace nimbrel::mls {

struct Extension {
  std::uint16_t type = 0;
  Bytes data;
  bool operator==(const Extension&) const = default;
};

void write_extensions(Writer& w, const std::vector<Extension>& extensions);
MlsResult<std::vector<Extension>> read_extensions(Reader& r);

struct GroupContext {
  std::uint16_t cipher_suite = suite_id;
  Bytes group_id;
  std::uint64_t epoch = 0;
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  std::vector<Extension> extensions;

  Bytes encode() const;
  void write(Writer& w) const;
  static MlsResult<GroupContext> read(Reader& r);
  bool operator==(const GroupContext&) const = default;
};

enum class PskType : std::uint8_t { external = 1, resumption = 2 };

struct PreSharedKeyId {
  PskType type = PskType::external;
  Bytes psk_id;                 // external
  std::uint8_t usage = 1;       // resumption: application(1), reinit(2), branch(3)
  Bytes psk_group_id;           // resumption
  std::uint64_t psk_epoch = 0;  // resumption
  Bytes psk_nonce;

  void write(Writer& w) const;
  static MlsResult<PreSharedKeyId> read(Reader& r);
  bool operator==(const PreSharedKeyId&) const = default;
};

// psk_secret over the keys in the order given; all zeros when there are none.
Secret psk_secret(const std::vector<std::pair<PreSharedKeyId, Secret>>& psks);

struct EpochSecrets {
  Secret joiner_secret;
  Secret welcome_secret;
  Secret epoch_secret;
  Secret sender_data_secret;
  Secret encryption_secret;
  Secret exporter_secret;
  Secret external_secret;
  Secret confirmation_key;
  Secret membership_key;
  Secret resumption_psk;
  Secret epoch_authenticator;
  Secret init_secret;  // of this epoch, for the next one

  Bytes external_pub() const;
  Secret exporter(std::string_view label, BytesView context, std::uint16_t length) const;
};

// From the previous epoch's init secret (or a fresh one for a new group).
EpochSecrets derive_epoch_secrets(BytesView init_secret, BytesView commit_secret,
                                  BytesView psk_secret, const GroupContext& context);
// From the joiner secret, as a member joining by Welcome has it.
EpochSecrets derive_from_joiner(BytesView joiner_secret, BytesView psk_secret,
                                const GroupContext& context);
// The welcome_secret for decrypting GroupInfo, and the key and nonce made from it.
Secret welcome_secret_from_joiner(BytesView joiner_secret, BytesView psk_secret);
std::pair<Secret, Secret> welcome_key_nonce(BytesView welcome_secret);

Bytes confirmed_transcript_hash(BytesView interim_before, BytesView confirmed_input);
Bytes interim_transcript_hash(BytesView confirmed, BytesView confirmation_tag);

}  // namespace nimbrel::mls
