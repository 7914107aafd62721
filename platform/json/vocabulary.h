/*
 * Holds constant tables of the JSON names that input is matched against and of the type names used
 * in failure texts. A match yields a position: begin_variant puts it in VariantTag::index and
 * EnumDecoder casts it to the enum, so inserting or reordering names changes what the same input
 * decodes to unless the enumerators move along. Each array states its length by hand: too many
 * names fail to compile, while too few leave empty views at the end.
 */
#pragma once
// The shared decoding vocabulary: record keys and enumeration names in declaration order
// (failure texts list them in this order), and the type names behind "struct ..." texts.
// Names are matched exactly, case included (json::match_name).
#include <array>
#include <string_view>

namespace nimbrel::json::vocabulary {

using Names = std::string_view;

// Record keys.
inline constexpr std::array<Names, 8> change_keys{"rev",  "op",   "path", "fromPath",
                                                  "hash", "size", "at",   "origin"};
inline constexpr std::array<Names, 5> task_filter_keys{"state", "folder", "tag", "priority",
                                                       "limit"};
// Several keys are camel case, and the match is exact: `senderName` is found, `sender_name` is
// not.
inline constexpr std::array<Names, 8> notify_event_keys{
    "vault", "conversation", "message", "sender", "senderName", "kind", "at", "ciphertext"};
inline constexpr std::array<Names, 6> confirm_step_keys{"id",   "action", "vault",
                                                        "path", "to",     "rewrites"};
inline constexpr std::array<Names, 3> tool_result_keys{"callId", "content", "isError"};

// Enumeration names.
inline constexpr std::array<Names, 3> change_op_names{"put", "delete", "rename"};
inline constexpr std::array<Names, 6> change_origin_names{"device",  "peer",  "job",
                                                          "replica", "local", "access"};
inline constexpr std::array<Names, 2> channel_names{"stable", "testing"};
// When such a table backs an EnumSpec, `ask` matches at position 1 and becomes the enumerator
// numbered 1; name_of reads the same slot for writing, so one table serves both directions.
inline constexpr std::array<Names, 3> update_mode_names{"off", "ask", "auto"};
inline constexpr std::array<Names, 2> phrase_kind_names{"main", "own"};
inline constexpr std::array<Names, 3> task_state_filter_names{"open", "done", "all"};
// These are the spellings found in JSON, in an order of their own: `toolCall` is 1 and `confirm`
// is 3, whereas chat_step_variants puts Confirm first. A position in one table must not be used in
// the other.
inline constexpr std::array<Names, 6> chat_step_kind_names{"text", "toolCall", "citation",
                                                           "confirm", "done", "error"};
// Statuses of two words take underscores, unlike the camel case of chat_step_kind_names:
// `overBudget` would not match.
inline constexpr std::array<Names, 7> job_status_names{
    "queued", "running", "ok", "failed", "over_budget", "scope_violation", "canceled"};
inline constexpr std::array<Names, 3> notification_kind_names{"direct", "mention", "message"};
// Plain verbs, where conversation_change_names has past forms: `removed` is not found here, nor
// `remove` there.
inline constexpr std::array<Names, 2> group_change_names{"add", "remove"};
inline constexpr std::array<Names, 3> vault_event_names{"detached", "removed", "wipe"};
inline constexpr std::array<Names, 2> access_event_names{"revoked", "changed"};
// `up` is position 0 and `down` is 1, so the position must not be read as a truth value.
inline constexpr std::array<Names, 2> tunnel_state_names{"up", "down"};
// `delete` is position 2 here but 1 in change_op_names: a position has a meaning only together
// with the table it was matched in.
inline constexpr std::array<Names, 3> message_change_names{"new", "edit", "delete"};
inline constexpr std::array<Names, 4> conversation_change_names{"created", "renamed", "members",
                                                                "removed"};

// Type names of the "struct {name}" texts. Records of one name in several command areas
// share the text.
inline constexpr std::array<Names, 45> argument_record_names{
    "RestoreArgs",   "ChatArgs",         "EditArgs",          "JobArgs",
    "Empty",         "PushSelectArgs",   "CallbackArgs",      "OpenArgs",
    "PutContactArgs", "LinkArgs",        "PauseArgs",         "AnswerDeletesArgs",
    "LevelArgs",     "RoomRoleArgs",     "IdArgs",            "RoomRenameArgs",
    "MemberServerArgs", "CreateArgs",    "PushPermissionArgs", "AutostartArgs",
    "PinsArgs",      "UploadArgs",       "EnrollArgs",        "MessageArgs",
    "RuleArgs",      "ReadArgs",         "SpacesArgs",        "UrlArgs",
    "ConfirmArgs",   "TreeArgs",         "SetArgs",           "InstallArgs",
    "RoomAddArgs",   "SendArgs",         "PeerAddArgs",       "RunArgs",
    "RoomArgs",      "MemberSetArgs",    "ContactsArgs",      "PageArgs",
    "PersonArgs",    "FocusArgs",        "DeleteArgs",        "QrArgs",
    "EndArgs"};
// A single name is still kept in an array, so that code taking a span of names accepts it like the
// longer tables.
inline constexpr std::array<Names, 1> captured_item_names{"SourceItem"};
inline constexpr std::array<Names, 4> settings_record_names{"ServerRecord", "TunnelRecord",
                                                            "VaultPrefs", "Offer"};
inline constexpr std::array<Names, 4> release_answer_names{"VersionInfo", "Range", "AppTarget",
                                                           "MinRelease"};
inline constexpr std::array<Names, 1> registry_names{"Registry"};
inline constexpr std::array<Names, 1> sync_transport_names{"ChunkRef"};
inline constexpr std::array<Names, 2> key_record_names{"DeviceCert", "LinkSeeds"};
inline constexpr std::array<Names, 1> layout_file_names{"LayoutFile"};
inline constexpr std::array<Names, 1> tool_call_names{"ToolCall"};
// Variants carrying named keys: "struct variant {name}".
inline constexpr std::array<Names, 5> server_event_variants{
    "WsEvent::Change", "WsEvent::Tunnel", "WsEvent::Job", "WsEvent::Read", "WsEvent::Chat"};
// Qualified names for failure texts, not input: the JSON spelling of `ChatStep::ToolCall` is
// `toolCall`.
inline constexpr std::array<Names, 2> chat_step_variants{"ChatStep::Confirm",
                                                         "ChatStep::ToolCall"};
inline constexpr std::array<Names, 1> chat_part_variants{"Part::ToolResult"};

}  // namespace nimbrel::json::vocabulary
