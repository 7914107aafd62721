// The framed messages and the group's joining messages of messages.h: senders, framed and
// authenticated content, public and private messages, welcome, group info and the envelope.
#include "platform/mls/messages.h"

namespace nimbrel::mls {

// ---- Framing ----

void Sender::write(Writer& w) const {
  // One byte of type, and an index only for the two types that have one. A member at leaf 3
  // therefore takes five bytes, and a new_member_commit sender takes one. Sender::read has to test
  // the same two types, or the fields after the sender would be read from the wrong place.
  w.u8(static_cast<std::uint8_t>(type));
  if (type == SenderType::member || type == SenderType::external) w.u32(index);
}

MlsResult<Sender> Sender::read(Reader& r) {
  NIMBREL_MLS_TRY(type, r.u8());
  // The range has to be checked before the cast, since nothing after it would notice a value that
  // is no enumerator. 0 and 5 are both refused.
  if (type < 1 || type > 4) return fail(Error{"invalid sender type"});
  // The index stays 0 for the types that carry none, so it means nothing unless the type is member
  // or external.
  Sender s{static_cast<SenderType>(type), 0};
  if (s.type == SenderType::member || s.type == SenderType::external) {
    NIMBREL_MLS_TRY(index, r.u32());
    s.index = index;
  }
  return s;
}

void write_content_body(Writer& w, const std::variant<Bytes, Proposal, Commit>& content) {
  if (const auto* data = std::get_if<Bytes>(&content)) {
    w.bytes(*data);
  } else if (const auto* proposal = std::get_if<Proposal>(&content)) {
    proposal->write(w);
  } else {
    std::get<Commit>(content).write(w);
  }
}

// The body carries no tag of its own, so the caller must pass the content type it has already
// read. That type picks the variant alternative, which has to be the one that write_content_body
// wrote.
MlsResult<std::variant<Bytes, Proposal, Commit>> read_content_body(ContentType type, Reader& r) {
  using Content = std::variant<Bytes, Proposal, Commit>;
  switch (type) {
    case ContentType::application: {
      NIMBREL_MLS_TRY(data, r.bytes());
      return Content(std::move(data));
    }
    case ContentType::proposal: {
      NIMBREL_MLS_TRY(p, Proposal::read(r));
      return Content(std::move(p));
    }
    case ContentType::commit: {
      NIMBREL_MLS_TRY(c, Commit::read(r));
      return Content(std::move(c));
    }
  }
  // Reached only when type holds a value outside the three cases. read_content_type refuses such
  // bytes earlier, so this covers callers that got the type in another way.
  return fail(Error{"invalid content type"});
}

MlsResult<ContentType> read_content_type(Reader& r) {
  NIMBREL_MLS_TRY(type, r.u8());
  if (type < 1 || type > 3) return fail(Error{"invalid content type"});
  return static_cast<ContentType>(type);
}

void FramedContent::write(Writer& w) const {
  w.bytes(group_id);
  w.u64(epoch);
  sender.write(w);
  w.bytes(authenticated_data);
  // The type goes out just before the body, because the reader must know it to choose a parser.
  w.u8(static_cast<std::uint8_t>(content_type()));
  write_content_body(w, content);
}

MlsResult<FramedContent> FramedContent::read(Reader& r) {
  FramedContent c;
  NIMBREL_MLS_TRY(group_id, r.bytes());
  c.group_id = std::move(group_id);
  NIMBREL_MLS_TRY(epoch, r.u64());
  c.epoch = epoch;
  NIMBREL_MLS_TRY(sender, Sender::read(r));
  c.sender = sender;
  NIMBREL_MLS_TRY(aad, r.bytes());
  c.authenticated_data = std::move(aad);
  NIMBREL_MLS_TRY(type, read_content_type(r));
  NIMBREL_MLS_TRY(body, read_content_body(type, r));
  c.content = std::move(body);
  return c;
}

// Nothing in the written bytes says whether a confirmation tag follows the signature. Both
// directions therefore depend on the type argument, which must be that of the content this data
// belongs to. A wrong type would leave a tag unread or take the next field for one.
void FramedContentAuthData::write(Writer& w, ContentType type) const {
  w.bytes(signature);
  if (type == ContentType::commit) w.bytes(confirmation_tag);
}

MlsResult<FramedContentAuthData> FramedContentAuthData::read(Reader& r, ContentType type) {
  FramedContentAuthData a;
  NIMBREL_MLS_TRY(signature, r.bytes());
  a.signature = std::move(signature);
  if (type == ContentType::commit) {
    NIMBREL_MLS_TRY(tag, r.bytes());
    a.confirmation_tag = std::move(tag);
  }
  return a;
}

MlsResult<WireFormat> read_wire_format(Reader& r) {
  NIMBREL_MLS_TRY(format, r.u16());
  if (format < 1 || format > 5) return fail(Error{"invalid wire format"});
  return static_cast<WireFormat>(format);
}

void AuthenticatedContent::write(Writer& w) const {
  w.u16(static_cast<std::uint16_t>(wire_format));
  content.write(w);
  auth.write(w, content.content_type());
}

MlsResult<AuthenticatedContent> AuthenticatedContent::read(Reader& r) {
  AuthenticatedContent a;
  NIMBREL_MLS_TRY(format, read_wire_format(r));
  a.wire_format = format;
  NIMBREL_MLS_TRY(content, FramedContent::read(r));
  a.content = std::move(content);
  // The type is taken from a.content and not from the local, which has just been moved from. The
  // content must be parsed first, as it decides whether a confirmation tag is expected.
  NIMBREL_MLS_TRY(auth, FramedContentAuthData::read(r, a.content.content_type()));
  a.auth = std::move(auth);
  return a;
}

// Builds the bytes that the content signature covers. The wire format is among them, so a
// signature made for a private message does not verify for the same content sent as a public one.
Bytes AuthenticatedContent::to_be_signed(const GroupContext& context) const {
  Writer w;
  // The protocol version, the same value that MlsMessage::read demands.
  w.u16(1);
  w.u16(static_cast<std::uint16_t>(wire_format));
  content.write(w);
  // These two sender types sign over the group context as well, which ties the signature to one
  // state of the group. For the other types the context argument is ignored, so signer and
  // verifier must both follow this rule.
  if (content.sender.type == SenderType::member ||
      content.sender.type == SenderType::new_member_commit) {
    context.write(w);
  }
  return std::move(w).take();
}

// Takes in the signature but leaves out the confirmation tag. The tag is computed from the
// transcript hash that this input feeds, so it cannot be part of it.
Bytes AuthenticatedContent::confirmed_transcript_input() const {
  Writer w;
  w.u16(static_cast<std::uint16_t>(wire_format));
  content.write(w);
  w.bytes(auth.signature);
  return std::move(w).take();
}

void PublicMessage::write(Writer& w) const {
  content.write(w);
  auth.write(w, content.content_type());
  // The membership tag has no presence flag. The reader knows from the sender type, parsed long
  // before, whether to expect one.
  if (content.sender.type == SenderType::member) w.bytes(membership_tag);
}

MlsResult<PublicMessage> PublicMessage::read(Reader& r) {
  PublicMessage m;
  NIMBREL_MLS_TRY(content, FramedContent::read(r));
  m.content = std::move(content);
  NIMBREL_MLS_TRY(auth, FramedContentAuthData::read(r, m.content.content_type()));
  m.auth = std::move(auth);
  if (m.content.sender.type == SenderType::member) {
    NIMBREL_MLS_TRY(tag, r.bytes());
    m.membership_tag = std::move(tag);
  }
  return m;
}

// The group id, epoch and content type stay readable, so a receiver can find the right keys before
// it decrypts anything. The sender is not among the clear fields. The content type comes before
// the authenticated data here, the reverse of FramedContent, so the two layouts cannot share code.
void PrivateMessage::write(Writer& w) const {
  w.bytes(group_id);
  w.u64(epoch);
  w.u8(static_cast<std::uint8_t>(content_type));
  w.bytes(authenticated_data);
  w.bytes(encrypted_sender_data);
  w.bytes(ciphertext);
}

MlsResult<PrivateMessage> PrivateMessage::read(Reader& r) {
  PrivateMessage m;
  NIMBREL_MLS_TRY(group_id, r.bytes());
  m.group_id = std::move(group_id);
  NIMBREL_MLS_TRY(epoch, r.u64());
  m.epoch = epoch;
  NIMBREL_MLS_TRY(type, read_content_type(r));
  m.content_type = type;
  NIMBREL_MLS_TRY(aad, r.bytes());
  m.authenticated_data = std::move(aad);
  NIMBREL_MLS_TRY(sender_data, r.bytes());
  m.encrypted_sender_data = std::move(sender_data);
  NIMBREL_MLS_TRY(ciphertext, r.bytes());
  m.ciphertext = std::move(ciphertext);
  return m;
}

// ---- Welcome and group info ----

void Welcome::write(Writer& w) const {
  w.u16(cipher_suite);
  w.vector([&](Writer& v) {
    for (const EncryptedGroupSecrets& s : secrets) {
      v.bytes(s.new_member);
      s.encrypted_group_secrets.write(v);
    }
  });
  w.bytes(encrypted_group_info);
}

MlsResult<Welcome> Welcome::read(Reader& r) {
  Welcome m;
  NIMBREL_MLS_TRY(suite, r.u16());
  m.cipher_suite = suite;
  NIMBREL_MLS_TRY(secrets, read_list<EncryptedGroupSecrets>(
                               r, [](Reader& x) -> MlsResult<EncryptedGroupSecrets> {
                                 NIMBREL_MLS_TRY(ref, x.bytes());
                                 NIMBREL_MLS_TRY(ct, HpkeCiphertext::read(x));
                                 return EncryptedGroupSecrets{std::move(ref), std::move(ct)};
                               }));
  m.secrets = std::move(secrets);
  NIMBREL_MLS_TRY(info, r.bytes());
  m.encrypted_group_info = std::move(info);
  return m;
}

void GroupSecrets::write(Writer& w) const {
  w.bytes(joiner_secret);
  // The flag is written even when there is no path secret, since read_optional needs it to tell
  // whether a value follows or the list of keys starts.
  w.boolean(path_secret.has_value());
  if (path_secret) w.bytes(*path_secret);
  w.vector([&](Writer& v) {
    for (const PreSharedKeyId& id : psks) id.write(v);
  });
}

MlsResult<GroupSecrets> GroupSecrets::read(Reader& r) {
  GroupSecrets s;
  NIMBREL_MLS_TRY(joiner, r.bytes());
  s.joiner_secret = std::move(joiner);
  NIMBREL_MLS_TRY(path, read_optional<Bytes>(r, [](Reader& x) { return x.bytes(); }));
  s.path_secret = std::move(path);
  NIMBREL_MLS_TRY(psks, read_list<PreSharedKeyId>(r, reader_of<PreSharedKeyId>()));
  s.psks = std::move(psks);
  return s;
}

// Covers each field but the signature itself. write() sends these same bytes, so what is signed
// and what is sent cannot drift apart; a new field belongs here and, in the same place, in read().
Bytes GroupInfo::to_be_signed() const {
  Writer w;
  group_context.write(w);
  write_extensions(w, extensions);
  w.bytes(confirmation_tag);
  w.u32(signer);
  return std::move(w).take();
}

void GroupInfo::write(Writer& w) const {
  // Written raw, because a length prefix would stand where read() expects the group context to
  // begin.
  w.raw(to_be_signed());
  w.bytes(signature);
}

MlsResult<GroupInfo> GroupInfo::read(Reader& r) {
  GroupInfo g;
  NIMBREL_MLS_TRY(context, GroupContext::read(r));
  g.group_context = std::move(context);
  NIMBREL_MLS_TRY(extensions, read_extensions(r));
  g.extensions = std::move(extensions);
  NIMBREL_MLS_TRY(tag, r.bytes());
  g.confirmation_tag = std::move(tag);
  NIMBREL_MLS_TRY(signer, r.u32());
  g.signer = signer;
  NIMBREL_MLS_TRY(signature, r.bytes());
  g.signature = std::move(signature);
  return g;
}

// Call this last, after the other fields are set, as a later change to one of them makes the
// signature invalid. The parameter is the signing key and hides the member of the same name, the
// leaf index, which to_be_signed still writes.
void GroupInfo::sign(const SigningKey& signer) {
  signature = sign_with_label(signer, "GroupInfoTBS", to_be_signed());
}

// Rebuilds the signed bytes from the current fields. The key comes from the caller, who has to
// look it up for the leaf that the signer field names.
bool GroupInfo::verify(BytesView signature_public_key) const {
  return verify_with_label(signature_public_key, "GroupInfoTBS", to_be_signed(), signature);
}

void MlsMessage::write(Writer& w) const {
  w.u16(version);
  w.u16(static_cast<std::uint16_t>(wire_format()));
  std::visit([&](const auto& m) { m.write(w); }, body);
}

MlsResult<MlsMessage> MlsMessage::read(Reader& r) {
  MlsMessage m;
  NIMBREL_MLS_TRY(version, r.u16());
  // The version is checked before anything else, so a message of another version is refused before
  // its body is parsed by rules that may not fit it.
  if (version != 1) return fail(Error{"unsupported protocol version"});
  NIMBREL_MLS_TRY(format, read_wire_format(r));
  // No default is needed, since read_wire_format lets through only 1 to 5 and there is a case for
  // each format. Each case replaces the body, so a default-constructed one never leaves here.
  switch (format) {
    case WireFormat::public_message: {
      NIMBREL_MLS_TRY(body, PublicMessage::read(r));
      m.body = std::move(body);
      break;
    }
    case WireFormat::private_message: {
      NIMBREL_MLS_TRY(body, PrivateMessage::read(r));
      m.body = std::move(body);
      break;
    }
    case WireFormat::welcome: {
      NIMBREL_MLS_TRY(body, Welcome::read(r));
      m.body = std::move(body);
      break;
    }
    case WireFormat::group_info: {
      NIMBREL_MLS_TRY(body, GroupInfo::read(r));
      m.body = std::move(body);
      break;
    }
    case WireFormat::key_package: {
      NIMBREL_MLS_TRY(body, KeyPackage::read(r));
      m.body = std::move(body);
      break;
    }
  }
  return m;
}

}  // namespace nimbrel::mls
