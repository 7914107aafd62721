#pragma once
// One member's view of an MLS group: creation, joining from a Welcome, commits made and
// staged until applied or discarded, messages received and sent, and the state encoding.
// Suite 0x0001 only. Handshake messages are sent as PublicMessages; PublicMessage and
// PrivateMessage are accepted.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/mls/framing.h"
#include "platform/mls/ratchet_tree.h"

namespace nimbrel::mls {

struct GroupConfig {
  RatchetLimits limits;
  std::uint32_t past_epochs = 4;  // epochs whose application messages still decrypt
  // Past epochs whose resumption PSK stays available to PreSharedKey proposals; never more
  // than `past_epochs`, since the PSK is kept with that epoch's record.
  std::uint32_t resumption_psks = 4;
  std::size_t padding = 0;
  bool ratchet_tree_in_welcome = true;
};

// A key package with the private keys that came with it.
struct KeyPackageBundle {
  KeyPackage key_package;
  Secret init_private;
  Secret encryption_private;
  Secret signature_private;
};

// The leaf content a member offers; keys are filled in by `make_key_package`.
struct LeafTemplate {
  Credential credential;
  Capabilities capabilities;
  Lifetime lifetime;
  std::vector<Extension> leaf_extensions;
};

MlsResult<KeyPackageBundle> make_key_package(const LeafTemplate& leaf, BytesView signature_private,
                                             std::vector<Extension> extensions = {});
KeyPackageBundle make_key_package(const LeafTemplate& leaf, const SigningKey& signer,
                                  std::vector<Extension> extensions = {});
// Structure and signatures of a key package (not its credential: that is the caller's).
MlsResult<void> validate_key_package(const KeyPackage& key_package, std::uint64_t now_seconds);

struct ReceivedApplication {
  std::uint32_t sender = 0;
  Bytes data;
  Bytes authenticated_data;
};
struct ReceivedProposal {
  std::uint32_t sender = 0;
};
struct ReceivedCommit {
  std::uint32_t sender = 0;
  bool removed_self = false;
  std::vector<std::uint32_t> added;    // leaf indices
  std::vector<std::uint32_t> removed;  // leaf indices
};
using Received = std::variant<ReceivedApplication, ReceivedProposal, ReceivedCommit>;

struct MadeCommit {
  Bytes commit;                  // MLSMessage (PublicMessage)
  std::optional<Bytes> welcome;  // MLSMessage (Welcome) when members are added
};

// External PSKs by id.
using PskStore = std::map<Bytes, Secret>;

class Group {
 public:
  Group();
  ~Group();
  Group(const Group&);
  Group& operator=(const Group&);
  Group(Group&&) noexcept;
  Group& operator=(Group&&) noexcept;

  static MlsResult<Group> create(Bytes group_id, const LeafTemplate& leaf,
                                 BytesView signature_private, GroupConfig config = {});
  static Group create(Bytes group_id, const LeafTemplate& leaf, const SigningKey& signer,
                      GroupConfig config = {});
  static MlsResult<Group> join(const Welcome& welcome, const KeyPackageBundle& bundle,
                               std::optional<RatchetTreeNodes> tree, const PskStore& psks = {},
                               GroupConfig config = {});

  const Bytes& group_id() const;
  std::uint64_t epoch() const;
  std::uint32_t own_leaf() const;
  bool active() const;  // false once a commit removed this member
  const RatchetTree& tree() const;
  const GroupContext& context() const;
  Bytes epoch_authenticator() const;
  Bytes exporter(std::string_view label, BytesView context, std::uint16_t length) const;
  bool has_pending_commit() const;

  // Commits the given proposals by value; an UpdatePath goes with it when `with_path` or when
  // a proposal needs one. The commit stays pending until applied or discarded.
  MlsResult<MadeCommit> commit(std::vector<Proposal> proposals, bool with_path);
  MlsResult<void> apply_pending_commit();
  void discard_pending_commit();

  // The GroupInfo of the current epoch with external_pub (and the tree when asked), as an
  // MLSMessage.
  MlsResult<Bytes> group_info(bool with_ratchet_tree) const;

  MlsResult<Bytes> encrypt_application(BytesView data, BytesView authenticated_data = {});
  MlsResult<Received> process(const MlsMessage& message, const PskStore& psks = {});
  // The same, but an application message's signature is handed out in `deferred` instead of
  // checked: its data must not be used before the caller has checked it. Handshake messages
  // are checked here as ever.
  MlsResult<Received> process(const MlsMessage& message, SignatureCheck& deferred);

  void write(Writer& w) const;
  static MlsResult<Group> read(Reader& r);

  struct State;  // defined in group_state.h

 private:
  explicit Group(std::unique_ptr<State> state);
  MlsResult<Received> process(const MlsMessage& message, const PskStore& psks, SignatureCheck* deferred);
  std::unique_ptr<State> s_;
};

}  // namespace nimbrel::mls
