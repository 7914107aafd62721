/*
 * Derives the full set of secrets for one epoch and encodes the group state they are bound to.
 * Control enters at derive_epoch_secrets, which mixes the init and commit secrets into a joiner
 * secret, or at derive_from_joiner when that secret is already known; both end in the same
 * expansion, so equal inputs give equal secrets. The init_secret of one result feeds the next
 * call, which makes the epochs a chain. The encoded GroupContext enters both the joiner and the
 * epoch secret, so members who disagree on a field of it end up with different keys.
 */
#include "platform/mls/key_schedule.h"

namespace nimbrel::mls {

void write_extensions(Writer& w, const std::vector<Extension>& extensions) {
  w.vector([&](Writer& v) {
    for (const Extension& e : extensions) {
      v.u16(e.type);
      v.bytes(e.data);
    }
  });
}

MlsResult<std::vector<Extension>> read_extensions(Reader& r) {
  NIMBREL_MLS_TRY(list, read_list<Extension>(r, [](Reader& x) -> MlsResult<Extension> {
    NIMBREL_MLS_TRY(type, x.u16());
    NIMBREL_MLS_TRY(data, x.bytes());
    return Extension{type, std::move(data)};
  }));
  // Compares each entry with those before it: types 1, 4, 1 fail at i = 2, j = 0. The order is
  // kept as read, since sorting would change the bytes on re-encoding.
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (list[i].type == list[j].type) return fail(Error{"duplicate extension type"});
    }
  }
  return list;
}

void GroupContext::write(Writer& w) const {
  // The version has no field in GroupContext. It is fixed here, and read refuses other values, so
  // a decoded context encodes to the same version again.
  w.u16(1);  // mls10
  w.u16(cipher_suite);
  w.bytes(group_id);
  w.u64(epoch);
  w.bytes(tree_hash);
  w.bytes(confirmed_transcript_hash);
  write_extensions(w, extensions);
}

Bytes GroupContext::encode() const {
  Writer w;
  write(w);
  return std::move(w).take();
}

MlsResult<GroupContext> GroupContext::read(Reader& r) {
  GroupContext c;
  NIMBREL_MLS_TRY(version, r.u16());
  if (version != 1) return fail(Error{"unsupported protocol version"});
  NIMBREL_MLS_TRY(suite, r.u16());
  c.cipher_suite = suite;
  NIMBREL_MLS_TRY(group_id, r.bytes());
  c.group_id = std::move(group_id);
  NIMBREL_MLS_TRY(epoch, r.u64());
  c.epoch = epoch;
  NIMBREL_MLS_TRY(tree_hash, r.bytes());
  c.tree_hash = std::move(tree_hash);
  NIMBREL_MLS_TRY(cth, r.bytes());
  c.confirmed_transcript_hash = std::move(cth);
  NIMBREL_MLS_TRY(ext, read_extensions(r));
  c.extensions = std::move(ext);
  return c;
}

void PreSharedKeyId::write(Writer& w) const {
  w.u8(static_cast<std::uint8_t>(type));
  // Only the fields of the chosen type reach the bytes. psk_secret feeds this encoding into the
  // key derivation, so both sides must fill the same ones.
  if (type == PskType::external) {
    w.bytes(psk_id);
  } else {
    w.u8(usage);
    w.bytes(psk_group_id);
    w.u64(psk_epoch);
  }
  w.bytes(psk_nonce);
}

MlsResult<PreSharedKeyId> PreSharedKeyId::read(Reader& r) {
  PreSharedKeyId id;
  NIMBREL_MLS_TRY(type, r.u8());
  if (type == 1) {
    id.type = PskType::external;
    NIMBREL_MLS_TRY(psk_id, r.bytes());
    id.psk_id = std::move(psk_id);
  } else if (type == 2) {
    id.type = PskType::resumption;
    NIMBREL_MLS_TRY(usage, r.u8());
    // The usage is a plain byte, so its range is checked by hand: 0 and 4 fail, 1 to 3 pass.
    if (usage < 1 || usage > 3) return fail(Error{"invalid resumption PSK usage"});
    id.usage = usage;
    NIMBREL_MLS_TRY(group_id, r.bytes());
    id.psk_group_id = std::move(group_id);
    NIMBREL_MLS_TRY(epoch, r.u64());
    id.psk_epoch = epoch;
  } else {
    return fail(Error{"invalid PSK type"});
  }
  NIMBREL_MLS_TRY(nonce, r.bytes());
  id.psk_nonce = std::move(nonce);
  return id;
}

// Folds the keys into one secret, each round extracting over the result of the round before, so
// another order gives another secret. Index and count close each label: with two keys the labels
// end in 0, 2 and 1, 2, which ties a key to its place and to the size of the list.
Secret psk_secret(const std::vector<std::pair<PreSharedKeyId, Secret>>& psks) {
  Secret secret(hash_size, 0);
  const auto count = static_cast<std::uint16_t>(psks.size());
  for (std::uint16_t i = 0; i < count; ++i) {
    const Secret extracted = kdf_extract({}, view(psks[i].second));
    Writer label;
    psks[i].first.write(label);
    label.u16(i);
    label.u16(count);
    const Secret input = expand_with_label(view(extracted), "derived psk", label.data(), hash_size);
    secret = kdf_extract(view(input), view(secret));
  }
  return secret;
}

Bytes EpochSecrets::external_pub() const {
  // Derived anew on each call from external_secret, so the same epoch gives the same public key.
  // The private half is not returned.
  const auto pair = hpke_derive_key_pair(view(external_secret));
  return Bytes(pair.public_key.begin(), pair.public_key.end());
}

Secret EpochSecrets::exporter(std::string_view label, BytesView context,
                              std::uint16_t length) const {
  // The label picks a separate secret first; the context is then hashed, so input of any length
  // enters the expansion at a fixed size.
  const Secret derived = derive_secret(view(exporter_secret), label);
  return expand_with_label(view(derived), "exported", hash(context), length);
}

EpochSecrets derive_from_joiner(BytesView joiner_secret, BytesView psk, const GroupContext& context) {
  EpochSecrets s;
  s.joiner_secret = to_secret(joiner_secret);
  const Secret zero(hash_size, 0);
  // An empty psk becomes hash_size zero bytes, the value psk_secret gives for an empty list, so
  // both ways of passing no key agree. The zeros are a named local because the view must outlive
  // the call.
  const Secret member_secret = kdf_extract(joiner_secret, psk.empty() ? view(zero) : psk);
  s.welcome_secret = derive_secret(view(member_secret), "welcome");
  s.epoch_secret = expand_with_label(view(member_secret), "epoch", context.encode(), hash_size);
  // This view points into s.epoch_secret, so that field must not be reassigned before the last
  // derivation below.
  const BytesView e = view(s.epoch_secret);
  s.sender_data_secret = derive_secret(e, "sender data");
  s.encryption_secret = derive_secret(e, "encryption");
  s.exporter_secret = derive_secret(e, "exporter");
  s.external_secret = derive_secret(e, "external");
  s.confirmation_key = derive_secret(e, "confirm");
  s.membership_key = derive_secret(e, "membership");
  s.resumption_psk = derive_secret(e, "resumption");
  s.epoch_authenticator = derive_secret(e, "authentication");
  s.init_secret = derive_secret(e, "init");
  return s;
}

EpochSecrets derive_epoch_secrets(BytesView init_secret, BytesView commit_secret, BytesView psk,
                                  const GroupContext& context) {
  const Secret zero(hash_size, 0);
  const Secret prk = kdf_extract(init_secret, commit_secret.empty() ? view(zero) : commit_secret);
  const Secret joiner = expand_with_label(view(prk), "joiner", context.encode(), hash_size);
  return derive_from_joiner(view(joiner), psk, context);
}

// Repeats the start of derive_from_joiner without a GroupContext, because a joiner needs this
// secret to open the GroupInfo that carries the context. Both must change together, or the welcome
// secrets would differ.
Secret welcome_secret_from_joiner(BytesView joiner_secret, BytesView psk) {
  const Secret zero(hash_size, 0);
  const Secret member_secret = kdf_extract(joiner_secret, psk.empty() ? view(zero) : psk);
  return derive_secret(view(member_secret), "welcome");
}

std::pair<Secret, Secret> welcome_key_nonce(BytesView welcome_secret) {
  return {expand_with_label(welcome_secret, "key", {}, aead_key_size),
          expand_with_label(welcome_secret, "nonce", {}, aead_nonce_size)};
}

Bytes confirmed_transcript_hash(BytesView interim_before, BytesView confirmed_input) {
  Bytes in(interim_before.begin(), interim_before.end());
  in.insert(in.end(), confirmed_input.begin(), confirmed_input.end());
  return hash(in);
}

Bytes interim_transcript_hash(BytesView confirmed, BytesView confirmation_tag) {
  Writer w;
  w.raw(confirmed);
  // The tag is length-prefixed while the hash before it goes in raw. The result serves as
  // interim_before for the next commit's confirmed_transcript_hash.
  w.bytes(confirmation_tag);
  return hash(w.data());
}

}  // namespace nimbrel::mls
