/*
 * Encodes and decodes the MLS structures from credentials up to commits, and signs and verifies
 * leaf nodes and key packages. Larger structures call the write and read of the ones they contain,
 * so a Commit reaches down through Proposal and KeyPackage to LeafNode and Credential. A read
 * takes the fields in the order its write puts them, so a change on one side needs the same change
 * on the other. Signatures cover these same encodings: a leaf must be complete before it is
 * signed, and signed before the key package around it is.
 */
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

}  // namespace

// ---- Credential, capabilities, leaf nodes, key packages ----

void Credential::write(Writer& w) const {
  w.u16(type);
  if (type == credential_type::basic) {
    w.bytes(identity);
  } else {
    // Any type other than basic takes the certificate form here, but read accepts only basic and
    // x509, so another type would not decode again.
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
  // The pointers stand in the order in which write emits the lists. The five lists look alike on
  // the wire, so a swap here would go unnoticed by the parser and put values in the wrong field.
  for (auto* list : {&c.versions, &c.cipher_suites, &c.extensions, &c.proposals, &c.credentials}) {
    NIMBREL_MLS_TRY(items, read_u16_list(r));
    *list = std::move(items);
  }
  return c;
}

// Writes everything but the signature, so that write and to_be_signed share one encoding and the
// signed bytes cannot drift from the sent ones.
void LeafNode::write_content(Writer& w) const {
  w.bytes(encryption_key);
  w.bytes(signature_key);
  credential.write(w);
  capabilities.write(w);
  w.u8(static_cast<std::uint8_t>(source));
  // The source byte written just before tells the reader which fields follow: a lifetime for
  // key_package, a parent hash for commit, and nothing extra for update.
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
  // The range must be checked before the cast, since casting 0 or 4 would give a LeafNodeSource
  // without a name, and the branches below would treat it like an update.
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
  // A key package leaf is made before its owner knows the group or the position, so neither can be
  // signed. For update and commit leaves they bind the signature to one place: the same leaf at
  // index 3 does not verify at index 4.
  if (source != LeafNodeSource::key_package) {
    w.bytes(group_id);
    w.u32(leaf_index);
  }
  return std::move(w).take();
}

void LeafNode::sign(const SigningKey& signer, BytesView group_id, std::uint32_t leaf_index) {
  // The old signature is not part of the signed bytes, so signing again after a change simply
  // replaces it. Any field changed after this call needs a new signature.
  signature = sign_with_label(signer, "LeafNodeTBS", to_be_signed(group_id, leaf_index));
}

MlsResult<void> LeafNode::sign(BytesView signature_seed, BytesView group_id,
                               std::uint32_t leaf_index) {
  // A seed that is refused returns here, before the existing signature is touched.
  NIMBREL_MLS_TRY(signer, signing_key(signature_seed));
  sign(signer, group_id, leaf_index);
  return {};
}

bool LeafNode::verify(BytesView group_id, std::uint32_t leaf_index) const {
  // The key comes from the leaf itself, so success shows that the holder of signature_key signed
  // this content, not who that holder is. The label must equal the one used in sign.
  return verify_with_label(signature_key, "LeafNodeTBS", to_be_signed(group_id, leaf_index),
                           signature);
}

Bytes KeyPackage::to_be_signed() const {
  Writer w;
  w.u16(version);
  w.u16(cipher_suite);
  w.bytes(init_key);
  // The leaf goes in with its own signature. Signing the leaf again therefore changes these bytes,
  // and the key package must then be signed again too.
  leaf_node.write(w);
  write_extensions(w, extensions);
  return std::move(w).take();
}

void KeyPackage::write(Writer& w) const {
  // Written raw because the bytes are already a finished encoding; a length prefix here would
  // break read, which expects the version first.
  w.raw(to_be_signed());
  w.bytes(signature);
}

MlsResult<KeyPackage> KeyPackage::read(Reader& r) {
  KeyPackage k;
  // Version and cipher suite are stored as read, without a check against the supported values, and
  // no signature is verified while decoding. The caller has to do both.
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
  // Checks the outer signature with the key inside the leaf. The leaf's own signature is a
  // separate check, made by LeafNode::verify.
  return verify_with_label(leaf_node.signature_key, "KeyPackageTBS", to_be_signed(), signature);
}

// Hashes the whole encoding, signature included, so signing a package again can change its
// reference and an earlier ref must not be kept across a change.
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
  // The type byte comes first because a leaf and a parent both start with an encryption key and
  // could not be told apart otherwise. read_node uses the same values, 1 for a leaf and 2 for a
  // parent.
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
      // A blank node still writes its absent flag, so every node keeps its position: leaf, blank,
      // leaf gives three entries. Dropping blanks would shift the tree.
      v.boolean(node.has_value());
      if (node) write_node(v, *node);
    }
  });
}

MlsResult<RatchetTreeNodes> read_ratchet_tree(Reader& r) {
  // The inner reader runs only for entries marked present; a blank one becomes an empty optional
  // in the same position.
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
    // UpdatePathNode is encoded in place: its public key, then a nested vector of ciphertexts. The
    // lambda in read must mirror both levels.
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
  // Picks the encoding by the type the variant holds, at compile time. The last branch takes
  // whatever is left, which is GroupContextExtensions now; a new alternative that also has an
  // extensions member would land there without an error, so give it a branch of its own.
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
  // The number comes from the variant's position, not from a stored field, so it cannot disagree
  // with the body that follows.
  w.u16(type());
  write_body(w);
}

// The type is a parameter because the body does not contain it. The case must build the
// alternative whose type() gives the same number: 3 reads a u32 and returns a Remove, whose type()
// is 3 again.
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
      // Version and suite describe the group to come, so they are kept as read and not compared
      // with the current ones.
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
      // The length of an unknown body cannot be determined here, so the reader could not find
      // where the next proposal starts.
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
      // A leading 1 marks a proposal carried in full and 2 a reference to one sent earlier.
      // Proposal order is kept as given.
      if (const auto* value = std::get_if<Proposal>(&p.value)) {
        v.u8(1);
        value->write(v);
      } else {
        v.u8(2);
        v.bytes(std::get<Bytes>(p.value));
      }
    }
  });
  // The flag is written even without a path, so read can tell a commit without one from truncated
  // input.
  w.boolean(path.has_value());
  if (path) path->write(w);
}

MlsResult<Commit> Commit::read(Reader& r) {
  Commit c;
  // Type bytes other than 1 and 2 fail the whole commit; no entry is skipped, since its length
  // would be unknown.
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

}  // namespace nimbrel::mls
