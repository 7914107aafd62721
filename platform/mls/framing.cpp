/*
 * Turns framed content into signed content, wraps that as a public message with a membership MAC
 * or as an encrypted private message, and undoes both on receipt. Sending goes from sign_content
 * to to_public_message or encrypt_private_message, and the wire format named when signing must be
 * that of the wrapper. The receiving functions rebuild the same AuthenticatedContent, so that the
 * signed bytes can be computed again for the signature check. The functions keep no state of their
 * own; the SecretTree passed in supplies the message keys.
 */
#include "platform/mls/framing.h"

#include <algorithm>

#include "platform/crypto/aead.h"

namespace nimbrel::mls {
namespace {

// The tag covers the signed bytes and the auth data, which for a commit includes the confirmation
// tag. That tag must therefore be set before the membership tag is computed.
Bytes membership_tag_input(const AuthenticatedContent& content, const GroupContext& context) {
  Writer w;
  w.raw(content.to_be_signed(context));
  content.auth.write(w, content.content.content_type());
  return std::move(w).take();
}

// The result of from is dereferenced without a test, so the secret must have the 16 bytes of an
// AES-128 key.
crypto::Aes128GcmKey aead_key(const Secret& key) { return *crypto::Aes128GcmKey::from(view(key)); }

// The guard is XORed into the first bytes of the nonce: 0x5a with a guard byte of 0x0f gives 0x55.
// Without a guard the nonce is used as derived, which is the case for sender data.
crypto::Aes128GcmNonce aead_nonce(const Secret& nonce, BytesView reuse_guard = {}) {
  crypto::Aes128GcmNonce out;
  std::copy(nonce.begin(), nonce.end(), out.begin());
  for (std::size_t i = 0; i < reuse_guard.size(); ++i) out[i] ^= reuse_guard[i];
  return out;
}

Bytes sender_data_aad(const PrivateMessage& m) {
  Writer w;
  w.bytes(m.group_id);
  w.u64(m.epoch);
  w.u8(static_cast<std::uint8_t>(m.content_type));
  return std::move(w).take();
}

// Sealing and opening must build these bytes alike, or the open fails. Unlike the sender data's
// input, they include authenticated_data, which travels in the clear and is bound to the
// ciphertext here.
Bytes content_aad(const PrivateMessage& m) {
  Writer w;
  w.bytes(m.group_id);
  w.u64(m.epoch);
  w.u8(static_cast<std::uint8_t>(m.content_type));
  w.bytes(m.authenticated_data);
  return std::move(w).take();
}

// Proposals and commits share one kind of key, and application data has its own.
ContentKind kind_of(ContentType type) {
  return type == ContentType::application ? ContentKind::application : ContentKind::handshake;
}

}  // namespace

MlsResult<AuthenticatedContent> sign_content(WireFormat format, FramedContent content,
                                             const SigningKey& signer,
                                             const GroupContext& context) {
  AuthenticatedContent out;
  out.wire_format = format;
  out.content = std::move(content);
  // The signed bytes are computed from `out`, so its wire format and content have to be in place
  // first.
  out.auth.signature = sign_with_label(signer, "FramedContentTBS", out.to_be_signed(context));
  return out;
}

bool verify_content_signature(const AuthenticatedContent& content, const GroupContext& context,
                              BytesView signature_public_key) {
  return verify_with_label(signature_public_key, "FramedContentTBS", content.to_be_signed(context),
                           content.auth.signature);
}

SignatureCheck content_signature_check(const AuthenticatedContent& content, const GroupContext& context,
                                       BytesView signature_public_key) {
  return signature_check(signature_public_key, "FramedContentTBS", content.to_be_signed(context),
                         content.auth.signature);
}

MlsResult<PublicMessage> to_public_message(const AuthenticatedContent& content,
                                           const GroupContext& context, BytesView membership_key) {
  if (content.content.content_type() == ContentType::application) {
    return fail(Error{"application data cannot be sent as a public message"});
  }
  // The wire format is part of what was signed, so changing it here would leave a signature that
  // the receiver cannot verify.
  if (content.wire_format != WireFormat::public_message) {
    return fail(Error{"content was not signed for a public message"});
  }
  PublicMessage out{content.content, content.auth, {}};
  if (content.content.sender.type == SenderType::member) {
    const Secret tag = mac(membership_key, membership_tag_input(content, context));
    out.membership_tag.assign(tag.begin(), tag.end());
  }
  return out;
}

MlsResult<AuthenticatedContent> from_public_message(const PublicMessage& message,
                                                    const GroupContext& context,
                                                    BytesView membership_key) {
  if (message.content.content_type() == ContentType::application) {
    return fail(Error{"application data in a public message"});
  }
  // Only the format is filled in here; with it the MAC input comes out as the sender computed it.
  // A message from a non-member passes without a tag check, and Group::process refuses such
  // senders before the call.
  AuthenticatedContent content{WireFormat::public_message, message.content, message.auth};
  if (message.content.sender.type == SenderType::member) {
    const Secret tag = mac(membership_key, membership_tag_input(content, context));
    // The comparison takes the same time wherever the tags differ, so timing does not tell how
    // much of a forged tag was right.
    if (!constant_time_equal(view(tag), message.membership_tag)) {
      return fail(Error{"invalid membership tag"});
    }
  }
  return content;
}

MlsResult<PrivateMessage> encrypt_private_message(const AuthenticatedContent& content,
                                                  SecretTree& tree, BytesView sender_data_secret,
                                                  std::size_t padding) {
  const FramedContent& c = content.content;
  if (c.sender.type != SenderType::member) {
    return fail(Error{"only members send private messages"});
  }
  if (content.wire_format != WireFormat::private_message) {
    return fail(Error{"content was not signed for a private message"});
  }
  // These header fields must be set before the sealing below, because content_aad and
  // sender_data_aad read them from `out`.
  PrivateMessage out;
  out.group_id = c.group_id;
  out.epoch = c.epoch;
  out.content_type = c.content_type();
  out.authenticated_data = c.authenticated_data;

  crypto::SecretBuffer plaintext;
  {
    Writer w;
    write_content_body(w, c.content);
    content.auth.write(w, out.content_type);
    const Bytes& body = w.data();
    plaintext.assign(body.begin(), body.end());
    // Padding is zero bytes after the auth data, with no length field: 100 bytes with a padding of
    // 28 give a plaintext of 128. The receiver takes what is left after parsing as padding.
    plaintext.resize(plaintext.size() + padding, 0);
  }
  NIMBREL_MLS_TRY(key, tree.next_key(c.sender.index, kind_of(out.content_type)));
  // A copied group holds the same secret tree and could seal with the same generation. The random
  // guard makes the nonces differ in that case, except by chance.
  const Bytes reuse_guard = random_bytes(4);
  out.ciphertext = crypto::aes128_gcm_seal(aead_key(key.second.key),
                                           aead_nonce(key.second.nonce, reuse_guard),
                                           plaintext, content_aad(out));

  // Twelve bytes: leaf index, key generation and reuse guard, four each. The receiver needs them
  // to find the content key and nonce, and reads them in this order.
  Writer sender;
  sender.u32(c.sender.index);
  sender.u32(key.first);
  sender.raw(reuse_guard);
  // The sender data key is derived from the ciphertext, so the content has to be sealed first.
  const KeyAndNonce sd = sender_data_key_nonce(sender_data_secret, out.ciphertext);
  out.encrypted_sender_data = crypto::aes128_gcm_seal(aead_key(sd.key), aead_nonce(sd.nonce),
                                                      sender.data(), sender_data_aad(out));
  return out;
}

MlsResult<AuthenticatedContent> decrypt_private_message(const PrivateMessage& message,
                                                        SecretTree& tree,
                                                        BytesView sender_data_secret) {
  const KeyAndNonce sd = sender_data_key_nonce(sender_data_secret, message.ciphertext);
  auto sender_plain = crypto::aes128_gcm_open(aead_key(sd.key), aead_nonce(sd.nonce),
                                              message.encrypted_sender_data,
                                              sender_data_aad(message));
  if (!sender_plain) return fail(Error{"sender data does not decrypt"});
  Reader sr(BytesView(sender_plain->data(), sender_plain->size()));
  NIMBREL_MLS_TRY(leaf, sr.u32());
  NIMBREL_MLS_TRY(generation, sr.u32());
  NIMBREL_MLS_TRY(reuse_guard, sr.raw(4));
  if (auto done = sr.finish(); !done) return fail(done.error());

  // The leaf and generation come from data sealed under a secret the whole group shares, so they
  // select a key but do not prove who sent the message. The signature has to do that.
  NIMBREL_MLS_TRY(key, tree.key_for(leaf, kind_of(message.content_type), generation));
  auto plain = crypto::aes128_gcm_open(aead_key(key.key), aead_nonce(key.nonce, reuse_guard),
                                       message.ciphertext, content_aad(message));
  if (!plain) return fail(Error{"message does not decrypt"});

  Reader r(BytesView(plain->data(), plain->size()));
  AuthenticatedContent out;
  out.wire_format = WireFormat::private_message;
  out.content.group_id = message.group_id;
  out.content.epoch = message.epoch;
  out.content.sender = Sender{SenderType::member, leaf};
  out.content.authenticated_data = message.authenticated_data;
  NIMBREL_MLS_TRY(body, read_content_body(message.content_type, r));
  out.content.content = std::move(body);
  NIMBREL_MLS_TRY(auth, FramedContentAuthData::read(r, message.content_type));
  out.auth = std::move(auth);
  const BytesView padding = r.rest();
  // Padding that is not zero is refused, so that extra bytes cannot ride along unnoticed behind
  // the parsed message.
  if (std::any_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b != 0; })) {
    return fail(Error{"non-zero padding"});
  }
  return out;
}

}  // namespace nimbrel::mls
