#pragma once
// Where an assistant conversation lives and how the device reaches one a server keeps:
// model endpoint ids, the in-memory routes of server-kept conversations, the locator, the
// per-server listing with its provider map, and the relay of a server turn's steps from a
// server's events socket to the front end.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/records/conversation_summary.h"
#include "app/settings/prefs_records.h"
#include "app/state/app_state.h"
#include "libs/agent/endpoints.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"
#include "platform/ws/client.h"

namespace nimbrel::app::chat {

namespace asio = runtime::asio;

inline constexpr std::string_view chat_log_target = "nimbrel_lib::commands::chat";

// ---- endpoint ids: "device:{provider}", "server:{server}:{provider}", "owner:{server}:{provider}" ----

enum class EndpointKind { device, server, owner };

struct EndpointId {
  EndpointKind kind = EndpointKind::device;
  std::string provider;
  std::optional<codec::Ulid> server;  // for server and owner
  friend bool operator==(const EndpointId&, const EndpointId&) = default;
};

// Failure: bad_request "not an endpoint id: {text}".
Result<EndpointId, ShellError> parse_endpoint_id(std::string_view text);
// 1 to 64 bytes of ASCII letters, digits, "-", "." and "_".
bool is_provider_id(std::string_view text);
// The run loop's form of the same endpoint.
agent::EndpointRef to_endpoint_ref(const EndpointId& id);
// "{kind}:{SERVERID}:{provider}" or "device:{provider}".
std::string endpoint_id_text(const EndpointId& id);

// The enrolled server of a server or owner endpoint. No server id: internal "a device
// endpoint"; none enrolled: not_found "this device is not enrolled on that server".
Result<ServerRecord, ShellError> enrolled_server(AppState& state, const std::optional<codec::Ulid>& server);
// The first server record whose url is the address without its trailing "/".
std::optional<ServerRecord> server_of_url(AppState& state, std::string_view url);
// A provider of kind "chat" with exactly that id.
bool offers_chat_provider(const std::vector<DeviceProvider>& providers, std::string_view id);

// ---- routes ----

std::optional<ConversationRoute> server_conversation_route(AppState& state, const std::string& conversation);
void remember_server_conversation(AppState& state, std::string conversation, std::string server,
                                  std::string endpoint);
void forget_server_conversation(AppState& state, const std::string& conversation);

// A server list's element as a summary (never fails): id or "", title or "Conversation",
// vault when a text, updatedAt or now, where "server", the server given, no mirror.
ConversationSummary server_conversation_summary(const std::string& server, const nlohmann::json& object,
                                                std::string endpoint);

// ---- locating, listing ----

struct OnDevice {
  ConversationSummary summary;
};
struct OnServer {
  std::string server;  // the URL of its record, or of the remembered route
};
using ConversationLocation = std::variant<OnDevice, OnServer>;

// How long one probe, the provider list or another request the servers may leave
// unanswered is waited for.
inline constexpr std::chrono::seconds server_request_limit{10};
// How long one server's conversation list is waited for.
inline constexpr std::chrono::seconds server_list_limit{5};

// The chat store first, then the remembered route, then every enrolled server in order (GET
// the conversation; the first to answer keeps it and is remembered with an empty
// endpoint). Nowhere: not_found "no conversation {id}".
asio::awaitable<Result<ConversationLocation, ShellError>> locate_conversation(SharedState state,
                                                                              std::string conversation);

// Provider id -> "server:{SERVERID}:{id}" when its owner is this account, else "owner:...".
// Empty when the server cannot be asked.
asio::awaitable<std::map<std::string, std::string>> fetch_server_providers(SharedState state, ServerRecord server);
// The server's conversations in its order, each route remembered; empty on any failure or
// after 5 s.
asio::awaitable<std::vector<ConversationSummary>> list_server_conversations(SharedState state, ServerRecord server);
// Stable, by updatedAt compared byte for byte, greatest first.
void sort_summaries_newest_first(std::vector<ConversationSummary>& summaries);

// ---- the relay of a server turn ----

inline constexpr std::chrono::seconds relay_limit{1800};
inline constexpr std::string_view connection_lost = "the connection to the server was lost";

// The chat events of `conversation` read from the socket go to the front end until a done or
// error step (then a Close frame), the socket's end (then one error step "the connection to
// the server was lost") or `limit` (then nothing more).
asio::awaitable<void> relay_server_turn(SharedState state, codec::Ulid conversation, ws::Connection socket,
                                        std::chrono::milliseconds limit = relay_limit);

}  // namespace nimbrel::app::chat
