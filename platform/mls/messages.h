/*
 * Declares the messages and tree parts that group members exchange, as plain value types with an
 * encoding and a field-by-field comparison. They nest: an MlsMessage holds one of five bodies,
 * framed content holds application data, a proposal or a commit, and commits and proposals hold
 * leaf nodes and key packages. Several type numbers are computed from the position of the active
 * variant alternative, so the order of those alternatives is part of the wire format. The encode
 * and decode templates at the end work for types with a matching write and read.
 */
#pragma once
// The wire structures of RFC 9420 with their TLS encodings. Every struct writes itself
// with `write` and reads with `read`; reading refuses unknown enumerations where the
// encoding would otherwise be ambiguous, and decodes nothing it cannot re-encode
// byte for byte.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "platform/mls/key_schedule.h"

namespace nimbrel::mls {

// The values follow the order of the alternatives in MlsMessage::body, starting at 1;
// wire_format() relies on that.
enum class WireFormat : std::uint16_t {
  public_message = 1,
  private_message = 2,
  welcome = 3,
  group_info = 4,
  key_package = 5,
};

// The values match the alternatives of FramedContent::content in order, so Bytes at index 0 is
// application and Commit at index 2 is commit.
enum class ContentType : std::uint8_t { application = 1, proposal = 2, commit = 3 };
enum class SenderType : std::uint8_t {
  member = 1,
  external = 2,
  new_member_proposal = 3,
  new_member_commit = 4,
};

namespace extension_type {
inline constexpr std::uint16_t application_id = 1;
inline constexpr std::uint16_t ratchet_tree = 2;
inline constexpr std::uint16_t required_capabilities = 3;
inline constexpr std::uint16_t external_pub = 4;
inline constexpr std::uint16_t external_senders = 5;
}  // namespace extension_type

namespace credential_type {
inline constexpr std::uint16_t basic = 1;
inline constexpr std::uint16_t x509 = 2;
}  // namespace credential_type

// Only the member that belongs to type is encoded. A value left in the other one is lost on the
// wire but still counts in operator==.
struct Credential {
  std::uint16_t type = credential_type::basic;
  Bytes identity;                   // basic
  std::vector<Bytes> certificates;  // x509

  void write(Writer& w) const;
  static MlsResult<Credential> read(Reader& r);
  bool operator==(const Credential&) const = default;
};

// Plain 16-bit numbers rather than enums, so values unknown to this code survive decoding and come
// out unchanged when encoded again.
struct Capabilities {
  std::vector<std::uint16_t> versions;
  std::vector<std::uint16_t> cipher_suites;
  std::vector<std::uint16_t> extensions;
  std::vector<std::uint16_t> proposals;
  std::vector<std::uint16_t> credentials;

  void write(Writer& w) const;
  static MlsResult<Capabilities> read(Reader& r);
  bool operator==(const Capabilities&) const = default;
};

struct Lifetime {
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
  bool operator==(const Lifetime&) const = default;
};

// Decides which extra field a leaf carries and whether the group id and leaf index are signed with
// it.
enum class LeafNodeSource : std::uint8_t { key_package = 1, update = 2, commit = 3 };

// A lifetime or parent_hash that does not fit source is neither written nor signed, yet operator==
// compares it. A leaf with such a leftover differs from its own decoded copy, where the field has
// its default.
struct LeafNode {
  Bytes encryption_key;
  Bytes signature_key;
  Credential credential;
  Capabilities capabilities;
  LeafNodeSource source = LeafNodeSource::key_package;
  Lifetime lifetime;  // key_package
  Bytes parent_hash;  // commit
  std::vector<Extension> extensions;
  Bytes signature;

  void write(Writer& w) const;
  static MlsResult<LeafNode> read(Reader& r);
  // The signed content; group id and leaf index count for update and commit leaves only.
  Bytes to_be_signed(BytesView group_id, std::uint32_t leaf_index) const;
  void sign(const SigningKey& signer, BytesView group_id, std::uint32_t leaf_index);
  // The same with the 32-byte seed; fails for another length.
  MlsResult<void> sign(BytesView signature_seed, BytesView group_id, std::uint32_t leaf_index);
  // Pass the same group id and leaf index as for sign; both are ignored for a key_package leaf.
  bool verify(BytesView group_id, std::uint32_t leaf_index) const;
  bool operator==(const LeafNode&) const = default;

 private:
  // Private because these bytes lack the signature and do not form a leaf that read could decode.
  void write_content(Writer& w) const;
};

// Carries two signatures made with the same key pair: the leaf's own, and the outer one over
// everything including the signed leaf. Sign the leaf first, then the package.
struct KeyPackage {
  std::uint16_t version = 1;
  std::uint16_t cipher_suite = suite_id;
  Bytes init_key;
  LeafNode leaf_node;
  std::vector<Extension> extensions;
  Bytes signature;

  void write(Writer& w) const;
  static MlsResult<KeyPackage> read(Reader& r);
  Bytes to_be_signed() const;
  void sign(const SigningKey& signer);
  MlsResult<void> sign(BytesView signature_seed);
  bool verify() const;
  Bytes ref() const;  // KeyPackageRef
  bool operator==(const KeyPackage&) const = default;
};

struct ParentNode {
  Bytes encryption_key;
  Bytes parent_hash;
  // Leaf indices as 32-bit numbers, kept in the order given by both write and read.
  std::vector<std::uint32_t> unmerged_leaves;

  void write(Writer& w) const;
  static MlsResult<ParentNode> read(Reader& r);
  bool operator==(const ParentNode&) const = default;
};

using Node = std::variant<LeafNode, ParentNode>;
// Puts a type byte before the node, which the write methods of LeafNode and ParentNode do not;
// write_ratchet_tree depends on it.
void write_node(Writer& w, const Node& node);
MlsResult<Node> read_node(Reader& r);

struct HpkeCiphertext {
  Bytes kem_output;
  Bytes ciphertext;
  void write(Writer& w) const;
  static MlsResult<HpkeCiphertext> read(Reader& r);
  bool operator==(const HpkeCiphertext&) const = default;
};

// Holds one public key and any number of ciphertexts of the path secret. Its encoding is part of
// UpdatePath::write and read.
struct UpdatePathNode {
  Bytes encryption_key;
  std::vector<HpkeCiphertext> encrypted_path_secret;
  bool operator==(const UpdatePathNode&) const = default;
};

struct UpdatePath {
  LeafNode leaf_node;
  std::vector<UpdatePathNode> nodes;

  void write(Writer& w) const;
  static MlsResult<UpdatePath> read(Reader& r);
  bool operator==(const UpdatePath&) const = default;
};

struct Add {
  KeyPackage key_package;
  bool operator==(const Add&) const = default;
};
struct Update {
  LeafNode leaf_node;
  bool operator==(const Update&) const = default;
};
// Names the member by number alone, so the index has meaning only against the tree it was made
// for.
struct Remove {
  std::uint32_t removed = 0;
  bool operator==(const Remove&) const = default;
};
struct PreSharedKey {
  PreSharedKeyId psk;
  bool operator==(const PreSharedKey&) const = default;
};
// The version and suite are those of the group that replaces this one.
struct ReInit {
  Bytes group_id;
  std::uint16_t version = 1;
  std::uint16_t cipher_suite = suite_id;
  std::vector<Extension> extensions;
  bool operator==(const ReInit&) const = default;
};
struct ExternalInit {
  Bytes kem_output;
  bool operator==(const ExternalInit&) const = default;
};
struct GroupContextExtensions {
  std::vector<Extension> extensions;
  bool operator==(const GroupContextExtensions&) const = default;
};

namespace proposal_type {
// These numbers must equal the alternative's index in Proposal::body plus one: type() computes the
// number for writing, while read_body switches on these constants.
inline constexpr std::uint16_t add = 1;
inline constexpr std::uint16_t update = 2;
inline constexpr std::uint16_t remove = 3;
inline constexpr std::uint16_t psk = 4;
inline constexpr std::uint16_t reinit = 5;
inline constexpr std::uint16_t external_init = 6;
inline constexpr std::uint16_t group_context_extensions = 7;
}  // namespace proposal_type

// A default-constructed Proposal holds an empty Add, the first alternative, rather than nothing.
struct Proposal {
  std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit, GroupContextExtensions>
      body;
  // A Remove sits at index 2 and gives 3, equal to proposal_type::remove. Moving an alternative
  // would change the number sent without a compile error.
  std::uint16_t type() const { return static_cast<std::uint16_t>(body.index() + 1); }

  void write(Writer& w) const;
  static MlsResult<Proposal> read(Reader& r);
  // The body alone, as the vectors give a single proposal kind.
  void write_body(Writer& w) const;
  // The caller supplies the type, which read takes from the two bytes in front of the body.
  static MlsResult<Proposal> read_body(std::uint16_t type, Reader& r);
  bool operator==(const Proposal&) const = default;
};

// The reference is held as raw bytes, and nothing here resolves it to the proposal it stands for.
struct ProposalOrRef {
  std::variant<Proposal, Bytes> value;  // by value, or a ProposalRef
  bool operator==(const ProposalOrRef&) const = default;
};

// An absent path is distinct from a path with no nodes, which still carries a leaf node.
struct Commit {
  std::vector<ProposalOrRef> proposals;
  std::optional<UpdatePath> path;

  void write(Writer& w) const;
  static MlsResult<Commit> read(Reader& r);
  bool operator==(const Commit&) const = default;
};

struct Sender {
  SenderType type = SenderType::member;
  std::uint32_t index = 0;  // leaf index for member, sender index for external
  void write(Writer& w) const;
  static MlsResult<Sender> read(Reader& r);
  bool operator==(const Sender&) const = default;
};

struct FramedContent {
  Bytes group_id;
  std::uint64_t epoch = 0;
  Sender sender;
  Bytes authenticated_data;
  std::variant<Bytes, Proposal, Commit> content;  // application data, proposal, commit
  // Computed from the active alternative, so it changes with content and needs no separate update.
  ContentType content_type() const { return static_cast<ContentType>(content.index() + 1); }

  void write(Writer& w) const;
  static MlsResult<FramedContent> read(Reader& r);
  bool operator==(const FramedContent&) const = default;
};

// The body of a message in the content type's form, then the auth data.
void write_content_body(Writer& w, const std::variant<Bytes, Proposal, Commit>& content);
// The type must be known beforehand, since the returned variant takes its alternative from it.
MlsResult<std::variant<Bytes, Proposal, Commit>> read_content_body(ContentType type, Reader& r);

// Does not record which content it belongs to, so both directions take the content type as an
// argument. It must be the type of the content the data was made for.
struct FramedContentAuthData {
  Bytes signature;
  Bytes confirmation_tag;  // commits only
  void write(Writer& w, ContentType type) const;
  static MlsResult<FramedContentAuthData> read(Reader& r, ContentType type);
  bool operator==(const FramedContentAuthData&) const = default;
};

struct AuthenticatedContent {
  WireFormat wire_format = WireFormat::public_message;
  FramedContent content;
  FramedContentAuthData auth;

  void write(Writer& w) const;
  static MlsResult<AuthenticatedContent> read(Reader& r);
  // The signed content: context for member and new-member-commit senders.
  Bytes to_be_signed(const GroupContext& context) const;
  // ConfirmedTranscriptHashInput.
  Bytes confirmed_transcript_input() const;
  bool operator==(const AuthenticatedContent&) const = default;
};

struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  Bytes membership_tag;  // member senders only

  void write(Writer& w) const;
  static MlsResult<PublicMessage> read(Reader& r);
  bool operator==(const PublicMessage&) const = default;
};

// Stores content_type as a field, unlike FramedContent, because the content is present only as
// ciphertext and cannot tell its own type.
struct PrivateMessage {
  Bytes group_id;
  std::uint64_t epoch = 0;
  ContentType content_type = ContentType::application;
  Bytes authenticated_data;
  Bytes encrypted_sender_data;
  Bytes ciphertext;

  void write(Writer& w) const;
  static MlsResult<PrivateMessage> read(Reader& r);
  bool operator==(const PrivateMessage&) const = default;
};

// Pairs a recipient's key package reference with the secrets encrypted for it, so a joiner finds
// its entry by comparing new_member with its own ref().
struct EncryptedGroupSecrets {
  Bytes new_member;  // KeyPackageRef
  HpkeCiphertext encrypted_group_secrets;
  bool operator==(const EncryptedGroupSecrets&) const = default;
};

struct Welcome {
  std::uint16_t cipher_suite = suite_id;
  std::vector<EncryptedGroupSecrets> secrets;
  Bytes encrypted_group_info;

  void write(Writer& w) const;
  static MlsResult<Welcome> read(Reader& r);
  bool operator==(const Welcome&) const = default;
};

struct GroupSecrets {
  Bytes joiner_secret;
  // An absent value differs from an empty one, so test has_value() and not the length.
  std::optional<Bytes> path_secret;
  std::vector<PreSharedKeyId> psks;

  void write(Writer& w) const;
  static MlsResult<GroupSecrets> read(Reader& r);
  bool operator==(const GroupSecrets&) const = default;
};

struct GroupInfo {
  GroupContext group_context;
  std::vector<Extension> extensions;
  Bytes confirmation_tag;
  // Only a number, so verify cannot find the key by itself and takes the signer's public key from
  // the caller.
  std::uint32_t signer = 0;
  Bytes signature;

  void write(Writer& w) const;
  static MlsResult<GroupInfo> read(Reader& r);
  Bytes to_be_signed() const;
  void sign(const SigningKey& signer);
  bool verify(BytesView signature_public_key) const;
  bool operator==(const GroupInfo&) const = default;
};

// The outermost wrapper. The wire format is not stored but follows from the body.
struct MlsMessage {
  std::uint16_t version = 1;
  std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> body;
  // A PublicMessage at index 0 gives 1 and a KeyPackage at index 4 gives 5, as in WireFormat.
  WireFormat wire_format() const { return static_cast<WireFormat>(body.index() + 1); }

  void write(Writer& w) const;
  static MlsResult<MlsMessage> read(Reader& r);
  bool operator==(const MlsMessage&) const = default;
};

// optional<Node> ratchet_tree<V>, as the ratchet_tree extension carries it.
using RatchetTreeNodes = std::vector<std::optional<Node>>;
// Positions in the vector are node positions in the tree, so blank nodes must be passed as empty
// optionals and not left out.
void write_ratchet_tree(Writer& w, const RatchetTreeNodes& nodes);
MlsResult<RatchetTreeNodes> read_ratchet_tree(Reader& r);

// Needs only a const write(Writer&) on T. The buffer is moved out of the writer, which is not used
// again.
template <class T>
Bytes encode(const T& value) {
  Writer w;
  value.write(w);
  return std::move(w).take();
}

// Needs a static T::read. The result is checked for form only; signatures have to be verified
// separately.
template <class T>
MlsResult<T> decode(BytesView bytes) {
  return decode_all(bytes, [](Reader& r) { return T::read(r); });
}

}  // namespace nimbrel::mls
