#pragma once
// The end-to-end encryption engine of one account on one database: its MLS storage (a map of
// byte strings behind the "store lock", sealed whole into e2e_state), its member and
// signing key, and the e2e tables it keeps. Synchronous and blocking; one caller at a time
// works on an engine, which takes no lock of its own around its connection.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/e2e/e2e_error.h"
#include "libs/e2e/member_id.h"
#include "libs/e2e/message_body.h"
#include "libs/e2e/message_log.h"
#include "libs/e2e/people.h"
#include "libs/e2e/safety.h"
#include "libs/e2e/snapshot.h"
#include "platform/base/result.h"
#include "platform/crypto/ed25519.h"
#include "platform/mls/group.h"
#include "platform/runtime/guarded.h"
#include "platform/sqlite/connection.h"

namespace nimbrel::e2e {

using MlsStorage = runtime::RwGuarded<StorageEntries>;

// The seven CREATE TABLE IF NOT EXISTS statements of the e2e tables, as one batch.
extern const std::string_view e2e_schema;

// What the server needs to publish a new group: its GroupInfo (external_pub only) as an
// MLSMessage, and the public ratchet tree.
struct CreatedGroup {
  mls::Bytes group_info;
  mls::Bytes ratchet_tree;
};

// A staged commit to post: the commit (PublicMessage) and, when it adds, the Welcome.
struct CommitToPost {
  mls::Bytes commit;
  std::optional<mls::Bytes> welcome;
};

struct ProcessedApplication {
  mls::Bytes plaintext;
  MemberId sender;
};
struct ProcessedCommit {
  std::vector<MemberId> added;  // in the order of the commit's Add proposals
  std::uint64_t epoch = 0;      // after merging
  bool removed = false;         // this member was removed
};
struct ProcessedIgnored {};
using ProcessedMessage = std::variant<ProcessedApplication, ProcessedCommit, ProcessedIgnored>;

struct ReadKeyPackage {
  mls::KeyPackage key_package;
  MemberId member;
};

// Decodes one bare KeyPackage (trailing bytes: "TrailingData"), validates it, requires suite
// 0x0001 ("key package ciphersuite") and reads its credential.
Result<ReadKeyPackage, E2eError> read_key_package(mls::BytesView bytes);

class E2eEngine {
 public:
  // Opens (creating) the database, creates the seven e2e tables, restores the state saved
  // for `account` when it was saved under this member's label (another label starts empty
  // and is overwritten), checks that a device certificate names the signing seed's key, and
  // saves the state once. A wrong state key fails and keeps failing: it never starts afresh.
  static Result<E2eEngine, E2eError> open(const std::filesystem::path& path,
                                          const StateKey& state_key, std::string account,
                                          const crypto::Ed25519Seed& signing_seed,
                                          MemberId member);

  E2eEngine(E2eEngine&&) noexcept;
  E2eEngine& operator=(E2eEngine&&) noexcept;
  ~E2eEngine();

  // Seals the whole MLS storage into this account's e2e_state row. The read lock is held only
  // while encoding. A failure leaves the row as it was.
  Result<void, E2eError> save_state();

  // ---- credentials and key packages ----
  // The basic credential of this member: the MemberId's JSON and the signer's public key.
  mls::Credential member_credential() const;
  // 20 new key packages, their private halves kept in the MLS storage under their refs.
  // The caller saves the state before they leave the device.
  Result<std::vector<mls::Bytes>, E2eError> new_key_packages();
  // Whether an offered key package may be added to `conversation`: it reads, its label is
  // the offered one, and its identity key is the one recorded for the user (or, without a
  // user, for someone of the conversation). A server only with `allow_server`. Never fails.
  bool accepts_key_package(std::string_view conversation, mls::BytesView key_package,
                           std::string_view offered_label, const std::optional<std::string>& user,
                           bool allow_server);

  // ---- groups (one per conversation; the group id is the conversation id's bytes) ----
  // Changes stay in the MLS storage until the caller saves the state.
  // not_member when there is no group or only an inactive one.
  Result<mls::Group, E2eError> load_group(std::string_view conversation);
  Result<CreatedGroup, E2eError> create_group(std::string_view conversation);
  // The joined group's id. A group of that id already stored (even inactive) is refused.
  Result<std::string, E2eError> join_from_welcome(mls::BytesView welcome);
  Result<CommitToPost, E2eError> add_to_group(std::string_view conversation,
                                              const std::vector<mls::Bytes>& key_packages);
  // Removes every member whose label is listed; invalid "nobody to remove" when none is.
  Result<CommitToPost, E2eError> remove_from_group(std::string_view conversation,
                                                   const std::vector<std::string>& labels);
  Result<void, E2eError> apply_pending_commit(std::string_view conversation);
  Result<void, E2eError> discard_pending_commit(std::string_view conversation);
  // Deletes the group, an inactive one too; no group is no error.
  Result<void, E2eError> forget_group(std::string_view conversation);
  // Whether a group of the conversation is stored, an inactive one too.
  Result<bool, E2eError> holds_group(std::string_view conversation);
  // The epoch this device joined the conversation's group at from a Welcome; 0 for a group it
  // made, or none. What was sealed before it was never this device's to read.
  Result<std::uint64_t, E2eError> joined_epoch(std::string_view conversation);

  // ---- messages ----
  Result<ProcessedMessage, E2eError> process_message(std::string_view conversation,
                                                     mls::BytesView data);
  // A PrivateMessage of the group's current epoch; moves this member's ratchet on.
  Result<mls::Bytes, E2eError> encrypt_message(std::string_view conversation,
                                               mls::BytesView plaintext);

  // ---- stream records ----
  // The Body of a message or edit record, accepted only when the record's sender and
  // device key match the decrypting leaf's certificate and its identity key is the one
  // recorded for the person (a first key is recorded only when the record names the
  // certificate's own). None on any failure.
  std::optional<Body> open_stream_message(std::string_view conversation, const nlohmann::json& record);
  // Applies one stream record to the group and the message log: true to go on, false when
  // this member is not (or no longer) in the group. A deletion holds only from the message's
  // sender or one the server names an admin of the room ("senderRole"), an edit only from the
  // sender of a message whose text is held here, and a message sealed before this device
  // joined leaves no row.
  Result<bool, E2eError> apply_stream_record(std::string_view conversation, const nlohmann::json& record);
  // Applies a page of records in order, as apply_stream_record would one after another; the
  // signatures of a run of others' messages are checked together, before any of them is
  // stored. The index of a record that left this member outside the group, if one did.
  Result<std::optional<std::size_t>, E2eError> apply_stream_records(std::string_view conversation,
                                                                    const nlohmann::json& items);
  // Why an other's message record did not open: for good; because this device took its
  // ciphertext already (a copy, dropped); or not yet, for want of the group or of the commit
  // it was sealed after (held until they come).
  enum class Unopened { unreadable, copy, not_yet };
  struct OpenedRecord {
    std::optional<Body> body;
    Unopened why = Unopened::unreadable;
  };
  // Records held for want of their commit: at most held_records_kept a conversation (beyond
  // it those sealed for the furthest epoch, the oldest of them first, are stored unreadable),
  // each for at most held_record_seconds.
  static constexpr std::int64_t held_records_kept = 100;
  static constexpr std::int64_t held_record_seconds = 2 * 24 * 3600;
  // The ids of the conversation's held records, oldest first.
  Result<std::vector<std::string>, E2eError> held_records(std::string_view conversation);
  // The stream position last applied, if any.
  Result<std::optional<std::string>, E2eError> read_cursor(std::string_view conversation);

  // ---- message log, people, identities and safety numbers ----
  // (declared here by their own files: message_log*, people*, safety*)
  // Message log (message_log.cpp). Bodies are stored sealed and without an edits field;
  // message ids and stream positions compare as text.
  // A stored row keeps its sender, time and mentions: only the body (when one is given) and
  // the unreadable flag change.
  Result<void, E2eError> store_message(std::string_view conversation, std::string_view id,
                                       std::string_view sender, std::string_view at,
                                       const std::optional<Body>& body,
                                       const std::vector<std::string>& mentions, bool unreadable);
  // Keeps the stored body as a version under `seq` (a version already there stays) and puts
  // the new one in place; an edit of a message not held, or deleted, changes nothing.
  Result<void, E2eError> apply_edit(std::string_view conversation, std::string_view id,
                                    std::string_view seq, std::string_view edited_at,
                                    const Body& body);
  // Deleted messages too.
  Result<std::optional<LocalMessage>, E2eError> message(std::string_view conversation,
                                                        std::string_view id);
  // The newest 1 to 200 undeleted messages older than `before`, oldest first.
  Result<MessagePage, E2eError> page(std::string_view conversation,
                                     const std::optional<std::string>& before, std::uint32_t limit);
  // Oldest first: by the time each became current.
  Result<std::vector<LocalVersion>, E2eError> message_versions(std::string_view conversation,
                                                               std::string_view id);
  Result<bool, E2eError> message_exists(std::string_view conversation, std::string_view id);
  // Who sent a message the log holds, deleted or not; none for one it does not hold.
  Result<std::optional<MessageOwner>, E2eError> message_owner(std::string_view conversation,
                                                              std::string_view id);
  // Marks the message deleted and drops its text, its earlier versions and a record of it
  // still held, in one transaction: a deleted message leaves nothing to read.
  Result<void, E2eError> delete_message(std::string_view conversation, std::string_view id);
  // Removes the message, every older one and their versions, in one transaction.
  Result<void, E2eError> forget_through(std::string_view conversation, std::string_view id);
  // The readable, undeleted messages by conversation and id, and their versions by seq.
  Result<History, E2eError> export_history();
  // Adds what is not there yet, in one transaction; the number of messages added.
  Result<std::size_t, E2eError> import_history(History history);

  // People (people.cpp). A person's first identity key is trusted on sight; a later key
  // from the server replaces it, withdraws the verification and puts a safety notice in
  // every conversation of the person (unless the key is this member's own). Writes done
  // before a failure stay.
  Result<std::optional<std::string>, E2eError> identity_key(std::string_view user);
  // The recorded key; records `key` only when nothing is recorded. Never replaces a key.
  Result<std::optional<std::string>, E2eError> learn_identity(std::string_view user,
                                                              const std::optional<std::string>& key);
  // An empty list changes nothing; any other replaces the conversation's people.
  Result<void, E2eError> record_people(std::string_view conversation,
                                       const std::vector<Person>& people);
  // The user ids last recorded as the conversation's people, in byte order.
  Result<std::vector<std::string>, E2eError> conversation_people(std::string_view conversation);
  // Verified only while the mark names the person's current key.
  Result<bool, E2eError> is_verified(std::string_view user);
  // conflict "this person's safety number changed: compare again" unless `identity_pub` is
  // the recorded key.
  Result<VerifiedMark, E2eError> set_verified(std::string_view user, std::string_view identity_pub,
                                              bool verified);
  Result<std::vector<std::string>, E2eError> verified_people();
  // None for a server member or a person whose key was never seen.
  Result<std::optional<SafetyNumber>, E2eError> safety_number(std::string_view own_user,
                                                              std::string_view other_user);
  // A notice from 'system' that sorts after every message of the conversation.
  Result<void, E2eError> write_safety_notice(std::string_view conversation, std::string_view user);

  const std::string& account() const { return account_; }
  const MemberId& member() const { return member_; }
  const std::string& member_label() const { return member_label_; }
  const crypto::Ed25519KeyPair& signer() const { return signer_; }
  const StateKey& state_key() const { return state_key_; }
  sqlite::Connection& conn() { return conn_; }
  MlsStorage& storage() { return *storage_; }

  // Set when the server refused a commit with a conflict; the owner clears it.
  bool commit_refused = false;

 private:
  Result<void, E2eError> store_group(const mls::Group& group);
  // Processes a decoded message on `group`, which moves on only when the message is taken;
  // with `deferred`, an application message's signature is left there for the caller.
  static Result<ProcessedMessage, E2eError> process_on(mls::Group& group, const mls::MlsMessage& message,
                                                       mls::SignatureCheck* deferred);
  // The Body of a message or edit record that `app` decrypted (open_stream_message's checks).
  std::optional<Body> accept_application(const nlohmann::json& record, ProcessedApplication& app);
  OpenedRecord open_message_record(std::string_view conversation, const nlohmann::json& record);
  // Stores, drops or holds a message record that did not open, by why.
  Result<void, E2eError> take_unopened(std::string_view conversation, const nlohmann::json& record, Unopened why);
  // Opens again the held records of the conversation, oldest first, storing those that open
  // now and, as unreadable, those that waited too long or never will.
  Result<void, E2eError> release_held(std::string_view conversation);
  Result<void, E2eError> store_message_record(std::string_view conversation, const nlohmann::json& record,
                                              std::optional<Body> body);
  bool own_record(const nlohmann::json& record) const;
  // The sender a held record names, when one of that id is held.
  Result<std::optional<std::string>, E2eError> held_sender(std::string_view conversation, std::string_view id);
  // Ciphertexts taken (message_log.cpp). A digest is recorded once; a message id is
  // attached to one recorded without.
  Result<void, E2eError> record_ciphertext(std::string_view conversation, const std::vector<std::uint8_t>& digest,
                                           const std::optional<std::string>& message);
  // True when the digest was taken as another message than `id`: by another id, or sealed
  // here and now served as someone else's. A recorded digest of this device's own that
  // `own` claims becomes `id`'s.
  Result<bool, E2eError> ciphertext_replayed(std::string_view conversation, const std::vector<std::uint8_t>& digest,
                                             std::string_view id, bool own);

  E2eEngine(std::unique_ptr<MlsStorage> storage, MemberId member, crypto::Ed25519KeyPair signer,
            StateKey state_key, sqlite::Connection conn, std::string account,
            std::string member_label);

  std::unique_ptr<MlsStorage> storage_;
  // The last group stored or read per conversation with the bytes it was stored as: a read
  // whose stored bytes are the same takes a copy instead of decoding them again.
  struct DecodedGroups;
  static std::shared_ptr<DecodedGroups> make_decoded_groups();
  std::shared_ptr<DecodedGroups> decoded_groups_;
  MemberId member_;
  crypto::Ed25519KeyPair signer_;
  StateKey state_key_;
  sqlite::Connection conn_;
  std::string account_;
  std::string member_label_;
};

}  // namespace nimbrel::e2e
