#include "platform/mls/messages.h"

namespace nimbrel::mls {
namespace {

void write_u16_list(Writer& w, const std::vector<std::uint16_t>& list) {
  w.vector([&](Writer& v) {
    for (std::uint16_t x : list) v.u16(x);
  });
}

MlsResult<std::vector<std::uint16_t>> read_u16_list(Reader& r) {
  return read_list<std::uint16_t>(r, [](Reader& x) { return x.u16(); });
}

template <class T>
auto reader_of() {
  return [](Reader& x) { return T::read(x); };
}

}  // namespace

// ---- Credential, capabilities, leaf nodes, key packages ----

void Credential::write(Writer& w) const {
  w.u16(type);
  if (type == credential_type::basic) {
    w.bytes(identity);
  } else {
    w.vector([&](Writer& v) {
      for (const Bytes& c : certificates) v.bytes(c);
    });
  }
}

MlsResult<Credential> Credential::read(Reader& r) {
  Credential c;
  NIMBREL_MLS_TRY(type, r.u16());
  c.type = type;
  if (type == credential_type::basic) {
    NIMBREL_MLS_TRY(identity, r.bytes());
    c.identity = std::move(identity);
  } else if (type == credential_type::x509) {
    NIMBREL_MLS_TRY(certs, read_list<Bytes>(r, [](Reader& x) { return x.bytes(); }));
    c.certificates = std::move(certs);
  } else {
    return fail(Error{"unsupported credential type"});
  }
  return c;
}

void Capabilities::write(Writer& w) const {
  write_u16_list(w, versions);
  write_u16_list(w, cipher_suites);
  write_u16_list(w, extensions);
  write_u16_list(w, proposals);
  write_u16_list(w, credentials);
}

MlsResult<Capabilities> Capabilities::read(Reader& r) {
  Capabilities c;
  for (auto* list : {&c.versions, &c.cipher_suites, &c.extensions, &c.proposals, &c.credentials}) {
    NIMBREL_MLS_TRY(items, read_u16_list(r));
    *list = std::move(items);
  }
  return c;
}

void LeafNode::write_content(Writer& w) const {
  w.bytes(encryption_key);
  w.bytes(signature_key);
  credential.write(w);
  capabilities.write(w);
  w.u8(static_cast<std::uint8_t>(source));
  if (source == LeafNodeSource::key_package) {
    w.u64(lifetime.not_before);
    w.u64(lifetime.not_after);
  } else if (source == LeafNodeSource::commit) {
    w.bytes(parent_hash);
  }
  write_extensions(w, extensions);
}

void LeafNode::write(Writer& w) const {
  write_content(w);
  w.bytes(signature);
}

MlsResult<LeafNode> LeafNode::read(Reader& r) {
  LeafNode n;
  NIMBREL_MLS_TRY(encryption_key, r.bytes());
  n.encryption_key = std::move(encryption_key);
  NIMBREL_MLS_TRY(signature_key, r.bytes());
  n.signature_key = std::move(signature_key);
  NIMBREL_MLS_TRY(credential, Credential::read(r));
  n.credential = std::move(credential);
  NIMBREL_MLS_TRY(capabilities, Capabilities::read(r));
  n.capabilities = std::move(capabilities);
  NIMBREL_MLS_TRY(source, r.u8());
  if (source < 1 || source > 3) return fail(Error{"invalid leaf node source"});
  n.source = static_cast<LeafNodeSource>(source);
  if (n.source == LeafNodeSource::key_package) {
    NIMBREL_MLS_TRY(not_before, r.u64());
    NIMBREL_MLS_TRY(not_after, r.u64());
    n.lifetime = {not_before, not_after};
  } else if (n.source == LeafNodeSource::commit) {
    NIMBREL_MLS_TRY(parent_hash, r.bytes());
    n.parent_hash = std::move(parent_hash);
  }
  NIMBREL_MLS_TRY(extensions, read_extensions(r));
  n.extensions = std::move(extensions);
  NIMBREL_MLS_TRY(signature, r.bytes());
  n.signature = std::move(signature);
  return n;
}

Bytes LeafNode::to_be_signed(BytesView group_id, std::uint32_t leaf_index) const {
  Writer w;
  write_content(w);
  if (source != LeafNodeSource::key_package) {
    w.bytes(group_id);
    w.u32(leaf_index);
  }
  return std::move(w).take();
}

void LeafNode::sign(const SigningKey& signer, BytesView group_id, std::uint32_t leaf_index) {
  signature = sign_with_label(signer, "LeafNodeTBS", to_be_signed(group_id, leaf_index));
}

MlsResult<void> LeafNode::sign(BytesView signature_seed, BytesView group_id,
                               std::uint32_t leaf_index) {
  NIMBREL_MLS_TRY(signer, signing_key(signature_seed));
  sign(signer, group_id, leaf_index);
  return {};
}

bool LeafNode::verify(BytesView group_id, std::uint32_t leaf_index) const {
  return verify_with_label(signature_key, "LeafNodeTBS", to_be_signed(group_id, leaf_index),
                           signature);
}

Bytes KeyPackage::to_be_signed() const {
  Writer w;
  w.u16(version);
  w.u16(cipher_suite);
  w.bytes(init_key);
  leaf_node.write(w);
  write_extensions(w, extensions);
  return std::move(w).take();
}

void KeyPackage::write(Writer& w) const {
  w.raw(to_be_signed());
  w.bytes(signature);
}

MlsResult<KeyPackage> KeyPackage::read(Reader& r) {
  KeyPackage k;
  NIMBREL_MLS_TRY(version, r.u16());
  k.version = version;
  NIMBREL_MLS_TRY(suite, r.u16());
  k.cipher_suite = suite;
  NIMBREL_MLS_TRY(init_key, r.bytes());
  k.init_key = std::move(init_key);
  NIMBREL_MLS_TRY(leaf, LeafNode::read(r));
  k.leaf_node = std::move(leaf);
  NIMBREL_MLS_TRY(extensions, read_extensions(r));
  k.extensions = std::move(extensions);
  NIMBREL_MLS_TRY(signature, r.bytes());
  k.signature = std::move(signature);
  return k;
}

void KeyPackage::sign(const SigningKey& signer) {
  signature = sign_with_label(signer, "KeyPackageTBS", to_be_signed());
}

MlsResult<void> KeyPackage::sign(BytesView signature_seed) {
  NIMBREL_MLS_TRY(signer, signing_key(signature_seed));
  sign(signer);
  return {};
}

bool KeyPackage::verify() const {
  return verify_with_label(leaf_node.signature_key, "KeyPackageTBS", to_be_signed(), signature);
}

Bytes KeyPackage::ref() const { return ref_hash("MLS 1.0 KeyPackage Reference", encode(*this)); }

// ---- Tree nodes and paths ----

void ParentNode::write(Writer& w) const {
  w.bytes(encryption_key);
  w.bytes(parent_hash);
  w.vector([&](Writer& v) {
    for (std::uint32_t leaf : unmerged_leaves) v.u32(leaf);
  });
}

MlsResult<ParentNode> ParentNode::read(Reader& r) {
  ParentNode p;
  NIMBREL_MLS_TRY(key, r.bytes());
  p.encryption_key = std::move(key);
  NIMBREL_MLS_TRY(parent_hash, r.bytes());
  p.parent_hash = std::move(parent_hash);
  NIMBREL_MLS_TRY(unmerged, read_list<std::uint32_t>(r, [](Reader& x) { return x.u32(); }));
  p.unmerged_leaves = std::move(unmerged);
  return p;
}

void write_node(Writer& w, const Node& node) {
  if (const auto* leaf = std::get_if<LeafNode>(&node)) {
    w.u8(1);
    leaf->write(w);
  } else {
    w.u8(2);
    std::get<ParentNode>(node).write(w);
  }
}

MlsResult<Node> read_node(Reader& r) {
  NIMBREL_MLS_TRY(type, r.u8());
  if (type == 1) {
    NIMBREL_MLS_TRY(leaf, LeafNode::read(r));
    return Node(std::move(leaf));
  }
  if (type == 2) {
    NIMBREL_MLS_TRY(parent, ParentNode::read(r));
    return Node(std::move(parent));
  }
  return fail(Error{"invalid node type"});
}

void write_ratchet_tree(Writer& w, const RatchetTreeNodes& nodes) {
  w.vector([&](Writer& v) {
    for (const auto& node : nodes) {
      v.boolean(node.has_value());
      if (node) write_node(v, *node);
    }
  });
}

MlsResult<RatchetTreeNodes> read_ratchet_tree(Reader& r) {
  return read_list<std::optional<Node>>(
      r, [](Reader& x) { return read_optional<Node>(x, [](Reader& y) { return read_node(y); }); });
}

void HpkeCiphertext::write(Writer& w) const {
  w.bytes(kem_output);
  w.bytes(ciphertext);
}

MlsResult<HpkeCiphertext> HpkeCiphertext::read(Reader& r) {
  NIMBREL_MLS_TRY(kem_output, r.bytes());
  NIMBREL_MLS_TRY(ciphertext, r.bytes());
  return HpkeCiphertext{std::move(kem_output), std::move(ciphertext)};
}

void UpdatePath::write(Writer& w) const {
  leaf_node.write(w);
  w.vector([&](Writer& v) {
    for (const UpdatePathNode& n : nodes) {
      v.bytes(n.encryption_key);
      v.vector([&](Writer& c) {
        for (const HpkeCiphertext& ct : n.encrypted_path_secret) ct.write(c);
      });
    }
  });
}

MlsResult<UpdatePath> UpdatePath::read(Reader& r) {
  UpdatePath p;
  NIMBREL_MLS_TRY(leaf, LeafNode::read(r));
  p.leaf_node = std::move(leaf);
  NIMBREL_MLS_TRY(nodes, read_list<UpdatePathNode>(r, [](Reader& x) -> MlsResult<UpdatePathNode> {
    NIMBREL_MLS_TRY(key, x.bytes());
    NIMBREL_MLS_TRY(cts, read_list<HpkeCiphertext>(x, reader_of<HpkeCiphertext>()));
    return UpdatePathNode{std::move(key), std::move(cts)};
  }));
  p.nodes = std::move(nodes);
  return p;
}

// ---- Proposals and commits ----

void Proposal::write_body(Writer& w) const {
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Add>) {
          p.key_package.write(w);
        } else if constexpr (std::is_same_v<T, Update>) {
          p.leaf_node.write(w);
        } else if constexpr (std::is_same_v<T, Remove>) {
          w.u32(p.removed);
        } else if constexpr (std::is_same_v<T, PreSharedKey>) {
          p.psk.write(w);
        } else if constexpr (std::is_same_v<T, ReInit>) {
          w.bytes(p.group_id);
          w.u16(p.version);
          w.u16(p.cipher_suite);
          write_extensions(w, p.extensions);
        } else if constexpr (std::is_same_v<T, ExternalInit>) {
          w.bytes(p.kem_output);
        } else {
          write_extensions(w, p.extensions);
        }
      },
      body);
}

void Proposal::write(Writer& w) const {
  w.u16(type());
  write_body(w);
}

MlsResult<Proposal> Proposal::read_body(std::uint16_t type, Reader& r) {
  switch (type) {
    case proposal_type::add: {
      NIMBREL_MLS_TRY(kp, KeyPackage::read(r));
      return Proposal{Add{std::move(kp)}};
    }
    case proposal_type::update: {
      NIMBREL_MLS_TRY(leaf, LeafNode::read(r));
      return Proposal{Update{std::move(leaf)}};
    }
    case proposal_type::remove: {
      NIMBREL_MLS_TRY(removed, r.u32());
      return Proposal{Remove{removed}};
    }
    case proposal_type::psk: {
      NIMBREL_MLS_TRY(psk, PreSharedKeyId::read(r));
      return Proposal{PreSharedKey{std::move(psk)}};
    }
    case proposal_type::reinit: {
      ReInit p;
      NIMBREL_MLS_TRY(group_id, r.bytes());
      p.group_id = std::move(group_id);
      NIMBREL_MLS_TRY(version, r.u16());
      p.version = version;
      NIMBREL_MLS_TRY(suite, r.u16());
      p.cipher_suite = suite;
      NIMBREL_MLS_TRY(extensions, read_extensions(r));
      p.extensions = std::move(extensions);
      return Proposal{std::move(p)};
    }
    case proposal_type::external_init: {
      NIMBREL_MLS_TRY(kem_output, r.bytes());
      return Proposal{ExternalInit{std::move(kem_output)}};
    }
    case proposal_type::group_context_extensions: {
      NIMBREL_MLS_TRY(extensions, read_extensions(r));
      return Proposal{GroupContextExtensions{std::move(extensions)}};
    }
    default:
      return fail(Error{"unsupported proposal type"});
  }
}

MlsResult<Proposal> Proposal::read(Reader& r) {
  NIMBREL_MLS_TRY(type, r.u16());
  return read_body(type, r);
}

void Commit::write(Writer& w) const {
  w.vector([&](Writer& v) {
    for (const ProposalOrRef& p : proposals) {
      if (const auto* value = std::get_if<Proposal>(&p.value)) {
        v.u8(1);
        value->write(v);
      } else {
        v.u8(2);
        v.bytes(std::get<Bytes>(p.value));
      }
    }
  });
  w.boolean(path.has_value());
  if (path) path->write(w);
}

MlsResult<Commit> Commit::read(Reader& r) {
  Commit c;
  NIMBREL_MLS_TRY(proposals, read_list<ProposalOrRef>(r, [](Reader& x) -> MlsResult<ProposalOrRef> {
    NIMBREL_MLS_TRY(type, x.u8());
    if (type == 1) {
      NIMBREL_MLS_TRY(p, Proposal::read(x));
      return ProposalOrRef{std::move(p)};
    }
    if (type == 2) {
      NIMBREL_MLS_TRY(ref, x.bytes());
      return ProposalOrRef{std::move(ref)};
    }
    return fail(Error{"invalid proposal-or-reference type"});
  }));
  c.proposals = std::move(proposals);
  NIMBREL_MLS_TRY(path, read_optional<UpdatePath>(r, reader_of<UpdatePath>()));
  c.path = std::move(path);
  return c;
}

// ---- Framing ----

void Sender::write(Writer& w) const {
  w.u8(static_cast<std::uint8_t>(type));
  if (type == SenderType::member || type == SenderType::external) w.u32(index);
}

MlsResult<Sender> Sender::read(Reader& r) {
  NIMBREL_MLS_TRY(type, r.u8());
  if (type < 1 || type > 4) return fail(Error{"invalid sender type"});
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
  NIMBREL_MLS_TRY(auth, FramedContentAuthData::read(r, a.content.content_type()));
  a.auth = std::move(auth);
  return a;
}

Bytes AuthenticatedContent::to_be_signed(const GroupContext& context) const {
  Writer w;
  w.u16(1);
  w.u16(static_cast<std::uint16_t>(wire_format));
  content.write(w);
  if (content.sender.type == SenderType::member ||
      content.sender.type == SenderType::new_member_commit) {
    context.write(w);
  }
  return std::move(w).take();
}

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

Bytes GroupInfo::to_be_signed() const {
  Writer w;
  group_context.write(w);
  write_extensions(w, extensions);
  w.bytes(confirmation_tag);
  w.u32(signer);
  return std::move(w).take();
}

void GroupInfo::write(Writer& w) const {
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

void GroupInfo::sign(const SigningKey& signer) {
  signature = sign_with_label(signer, "GroupInfoTBS", to_be_signed());
}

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
  if (version != 1) return fail(Error{"unsupported protocol version"});
  NIMBREL_MLS_TRY(format, read_wire_format(r));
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
