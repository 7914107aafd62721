/*
 * Answers MLS conversation requests from memory and mounts those answers over HTTP with the events
 * they cause. The HTTP handler finds the device's messaging identity, passes a path relative to
 * the API root to `handle`, and works out who must hear of an accepted post or edit. That part
 * runs in one with_model call, while the response and the events follow once it has returned.
 * `handle` follows the group from the outside: it reads the ratchet tree and the commits to keep
 * member labels by leaf index, and refuses group messages of another epoch. Commits, messages and
 * edits all enter a conversation's stream through `push`, which numbers them.
 */
#include "testing/fakeserver/mls_conversations.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>

#include "libs/e2e/member_id.h"
#include "platform/codec/base64.h"
#include "platform/codec/percent.h"
#include "platform/codec/rfc3339.h"
#include "platform/mls/messages.h"
#include "testing/fakeserver/auth_routes.h"
#include "libs/syncclient/events/ws_event.h"
#include "testing/fakeserver/events_hub.h"
#include "testing/fakeserver/messaging_routes.h"
#include "testing/fakeserver/vault_admin_routes.h"

namespace nimbrel::fakeserver {
namespace {

using Json = nlohmann::json;

MlsAnswer ok(const Json& body) { return {200, body.dump()}; }
MlsAnswer error(int status, std::string_view code, std::string_view message) {
  return {status, Json{{"error", {{"code", code}, {"message", message}, {"details", nullptr}}}}.dump()};
}

// Left-pads with zeros so that text order equals number order, which the stream's `after` test
// relies on: padded(7, 12) gives "000000000007". A number wider than `width` stays whole; without
// the max, the negative count would become a huge size.
std::string padded(std::uint64_t n, int width) {
  std::string digits = std::to_string(n);
  return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(digits.size()))), '0') + digits;
}

std::string received_now_text() {
  return codec::format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
                               codec::FractionDigits::milliseconds);
}

// Gives none both for a value that is not a string and for text that is not base64url. Callers
// pass null for an absent field, so a missing and a malformed field end in the same 400.
std::optional<mls::Bytes> b64(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto bytes = codec::decode_base64url(value.get<std::string>());
  if (!bytes) return std::nullopt;
  return mls::Bytes(bytes->begin(), bytes->end());
}

// The credential's identity bytes are read as a JSON member id. An unreadable one becomes "?" and
// not "", because an empty label marks a blank leaf that a later Add may take.
std::string label_of(const mls::LeafNode& leaf) {
  const auto& id = leaf.credential.identity;
  auto member = e2e::MemberId::from_json(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()));
  return member ? e2e::member_label(*member) : std::string("?");
}

std::vector<std::string> strings(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const Json& v : value) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Drops every copy of the label and does nothing when there is none. `label` must not refer into
// `list` itself, since std::remove moves the elements while it still compares against it.
void erase_label(std::vector<std::string>& list, const std::string& label) {
  list.erase(std::remove(list.begin(), list.end(), label), list.end());
}

// The epoch a group message was made in, when it is one.
std::optional<std::uint64_t> epoch_of(const mls::MlsMessage& message) {
  // Both framings carry the epoch in the clear, so no key is needed to read it. Other bodies, such
  // as a Welcome, give none.
  if (const auto* pub = std::get_if<mls::PublicMessage>(&message.body)) return pub->content.epoch;
  if (const auto* priv = std::get_if<mls::PrivateMessage>(&message.body)) return priv->epoch;
  return std::nullopt;
}

}  // namespace

// One counter serves all conversations, so a stream's seqs ascend but may have gaps: pushes to A,
// B, A leave A with 1 and 3. The returned reference holds only until the next push to the same
// conversation, which may reallocate the vector.
Json& MlsConversations::push(const std::string& conversation, Json item) {
  item["seq"] = padded(++next_seq_, 12);
  if (!item.contains("at")) item["at"] = fixed_at ? *fixed_at : received_now_text();
  auto& stream = conversations[conversation].stream;
  stream.push_back(std::move(item));
  return stream.back();
}

// Tries the planted faults, then the device's own key packages, then the conversation routes by
// the path's tail and method. It takes no lock itself. Each refusal returns before the group's
// state or the stream is touched.
MlsAnswer MlsConversations::handle(const MlsCaller& caller, const std::string& method,
                                   const std::string& path, const std::string& body_text) {
  // A fault is used up by its first match, and the request then changes nothing else. The
  // comparison takes the whole path, so a fault for a later stream page must include its "?after="
  // part.
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->method == method && it->path == path) {
      MlsAnswer answer = it->answer;
      faults.erase(it);
      return answer;
    }
  }
  // An empty body counts as null, which lets a GET pass the JSON check. With exceptions off, bad
  // JSON comes back as a discarded value instead of a throw.
  const Json body = Json::parse(body_text.empty() ? "null" : body_text, nullptr, false);
  if (body.is_discarded()) return error(400, "bad_request", "body is not JSON");

  if (path == "/devices/me/key-packages") {
    auto& mine = stock[caller.label()];
    if (method == "GET") return ok({{"count", mine.size()}});
    for (const std::string& kp : strings(body.value("keyPackages", Json()))) mine.push_back({kp, caller.user});
    return ok({{"count", mine.size()}});
  }

  // The last alternative takes any single segment, which is how a message id reaches the edit
  // branch. The vault segment must be present but plays no part in the lookup: conversations are
  // keyed by their id alone.
  static const std::regex conv_path(R"(/vaults/([^/]+)/messages/conversations/([^/]+)(/mls|/stream|/mls/key-packages|/[^/]+)?)");
  const std::string route = path.substr(0, path.find('?'));
  std::smatch m;
  if (!std::regex_match(route, m, conv_path)) return error(404, "not_found", "no such route");
  const std::string id = m[2];
  // Empty when the path ends at the conversation id, which marks a post.
  const std::string tail = m[3];
  // Creates the entry on first sight, so reading an unknown conversation answers with an empty
  // state and not a 404. Map references survive later inserts, so `conv` stays valid through the
  // call.
  MlsConversation& conv = conversations[id];

  if (tail == "/mls" && method == "GET") {
    Json answer = {{"people", conv.people}, {"group", conv.group}, {"records", conv.records},
                   {"remove", conv.remove}, {"add", conv.add}, {"welcome", nullptr}};
    // Only the caller's own Welcome is shown, and reading leaves it filed. Without one the field
    // stays null, whereas `since` is left out altogether when unknown.
    if (auto w = conv.welcomes.find(caller.label()); w != conv.welcomes.end()) answer["welcome"] = {{"data", w->second}};
    if (const auto since = conv.since.find(caller.user); since != conv.since.end()) answer["since"] = since->second;
    return ok(answer);
  }
  if (tail == "/mls" && method == "POST") {
    const std::string kind = body.value("kind", "");
    if (kind == "create") {
      if (conv.group) return error(409, "conflict", "the group exists");
      auto tree_bytes = b64(body.value("ratchetTree", Json()));
      // The group info is only checked to be base64url; its content is not parsed.
      if (!tree_bytes || !b64(body.value("groupInfo", Json()))) return error(400, "bad_request", "bad create");
      auto nodes = mls::decode_all(*tree_bytes, mls::read_ratchet_tree);
      if (!nodes) return error(400, "bad_request", "bad ratchet tree");
      conv.members.clear();
      // In a ratchet tree's node array leaves sit at even indexes and parents at odd ones, so 5
      // nodes hold leaves 0, 1 and 2 at 0, 2 and 4. Blank leaves are kept as "" because a Remove
      // names its target by leaf index.
      for (std::size_t i = 0; i < nodes->size(); i += 2) {
        const auto& node = (*nodes)[i];
        conv.members.push_back(node ? label_of(std::get<mls::LeafNode>(*node)) : "");
      }
      // Whoever the new group holds needs no adding.
      for (const std::string& label : conv.members) erase_label(conv.add, label);
      conv.group = true;
      conv.epoch = 0;
      // The checks above have proved both fields to be strings. That matters because operator[] on
      // a const object must not be given a missing key.
      conv.group_info = body["groupInfo"];
      conv.ratchet_tree = body["ratchetTree"];
      return ok(Json::object());
    }
    if (kind != "commit") return error(400, "bad_request", "unknown kind");
    auto commit_bytes = b64(body.value("commit", Json()));
    if (!commit_bytes) return error(400, "bad_request", "bad commit");
    auto message = mls::decode<mls::MlsMessage>(*commit_bytes);
    // The commit has to be a PublicMessage, since its proposals must be readable here to follow
    // the membership. One sent as a PrivateMessage gets a 400.
    const auto* pub = message ? std::get_if<mls::PublicMessage>(&message->body) : nullptr;
    const auto* commit = pub ? std::get_if<mls::Commit>(&pub->content.content) : nullptr;
    if (commit == nullptr) return error(400, "bad_request", "not a commit");
    // Of two commits made in epoch 4, the first moves the group to 5 and the second gets a 409
    // with nothing changed.
    if (!conv.group || pub->content.epoch != conv.epoch) return error(409, "conflict", "the epoch moved on");
    std::vector<std::string> added;
    for (const auto& p : commit->proposals) {
      // Only proposals carried inside the commit are followed; an entry that merely refers to one
      // is skipped.
      const auto* proposal = std::get_if<mls::Proposal>(&p.value);
      if (proposal == nullptr) continue;
      if (const auto* remove = std::get_if<mls::Remove>(&proposal->body)) {
        // The label is needed to clear the request and the Welcome, so the leaf is blanked last.
        // Trailing blanks are then dropped: removing leaf 1 of [a, b, c] leaves [a, "", c],
        // removing leaf 2 leaves [a, b].
        if (remove->removed < conv.members.size()) {
          erase_label(conv.remove, conv.members[remove->removed]);
          conv.welcomes.erase(conv.members[remove->removed]);
          conv.members[remove->removed].clear();
        }
        while (!conv.members.empty() && conv.members.back().empty()) conv.members.pop_back();
      } else if (const auto* add = std::get_if<mls::Add>(&proposal->body)) {
        const std::string label = label_of(add->key_package.leaf_node);
        // A new member takes the leftmost blank leaf, else a new one at the end, as MLS places it.
        // Adding d to [a, "", c] gives [a, d, c]; any other choice would make later Remove indexes
        // hit the wrong label.
        auto blank = std::find(conv.members.begin(), conv.members.end(), "");
        if (blank != conv.members.end()) *blank = label;
        else conv.members.push_back(label);
        added.push_back(label);
        erase_label(conv.add, label);
      }
    }
    if (body.contains("welcome") && body["welcome"].is_string()) {
      // One Welcome serves all members added by the commit, so the same text is filed under each
      // label.
      for (const std::string& label : added) conv.welcomes[label] = body["welcome"];
    }
    conv.epoch += 1;
    // Three characters and 23 digits make 26, the length of a ULID, which the announcements need
    // to parse message ids. Commits and messages draw on the same id counter.
    push(id, {{"kind", "commit"}, {"id", "01K" + padded(++next_id_, 23)}, {"sender", caller.user},
              {"senderDeviceKey", caller.device_pub}, {"senderKey", caller.identity_pub},
              {"data", body["commit"]}, {"mentions", Json::array()}});
    return ok(Json::object());
  }
  if (tail == "/stream" && method == "GET") {
    std::string after;
    if (auto q = path.find("?after="); q != std::string::npos) after = codec::percent_decode(path.substr(q + 7));
    Json items = Json::array();
    bool more = false;
    for (const Json& item : conv.stream) {
      // Compares text, which works because seqs have equal width. After "000000000002" the page
      // starts at 3 or the next seq present; an empty `after` precedes every seq.
      if (item["seq"].get<std::string>() <= after) continue;
      // `more` is set only on meeting an item beyond a full page, so exactly `page_size` remaining
      // items give false.
      if (items.size() == page_size) {
        more = true;
        break;
      }
      items.push_back(item);
    }
    return ok({{"items", items}, {"more", more}});
  }
  if (tail == "/mls/key-packages" && method == "POST") {
    Json offers = Json::array();
    for (const std::string& label : strings(body.value("members", Json()))) {
      // Each package is handed out once, oldest first, as MLS key packages are meant for a single
      // use. A label with no stock is left out of the answer without an error, and a label listed
      // twice takes two packages.
      auto& mine = stock[label];
      if (mine.empty()) continue;
      Json offer = {{"keyPackage", mine.front().key_package}, {"member", label}};
      if (!mine.front().user.empty()) offer["user"] = mine.front().user;
      mine.pop_front();
      offers.push_back(offer);
    }
    return ok({{"keyPackages", offers}});
  }
  // A message, or an edit of one: its ciphertext must be of the group's current epoch.
  const bool post = tail.empty() && method == "POST";
  const bool edit = !tail.empty() && method == "PATCH";
  if (!post && !edit) return error(404, "not_found", "no such route");
  auto bytes = b64(body.value("ciphertext", Json()));
  if (!bytes) return error(400, "bad_request", "bad ciphertext");
  auto message = mls::decode<mls::MlsMessage>(*bytes);
  const auto epoch = message ? epoch_of(*message) : std::nullopt;
  if (!epoch) return error(400, "bad_request", "not a group message");
  // A sender that missed a commit gets a 409 and must encrypt again in the current epoch. Only the
  // message's framing is read; the ciphertext is stored as posted.
  if (*epoch != conv.epoch) return error(409, "conflict", "the epoch moved on");
  Json item = {{"kind", post ? "message" : "edit"}, {"sender", caller.user}, {"senderDeviceKey", caller.device_pub},
               {"senderKey", caller.identity_pub}, {"data", body["ciphertext"]},
               {"mentions", body.value("mentions", Json::array())}};
  // An edit carries the id of the message it changes, the tail without its slash, but gets a seq
  // of its own, so readers paging by seq come across it.
  item["id"] = post ? "01K" + padded(++next_id_, 23) : tail.substr(1);
  const Json& pushed = push(id, item);
  if (post) return ok({{"id", pushed["id"]}, {"at", pushed["at"]}, {"sender", caller.user}});
  return ok({{"editedAt", pushed["at"]}});
}

namespace {
// Identities set by register_mls_device, by device id; messaging_caller looks here before the auth
// routes' accounts.
struct MlsDevices {
  std::map<std::string, MlsCaller> by_device;
};

// What an accepted post or edit announces: a "message" event to the devices of the
// conversation's members, and for a post a "notify" to those of the other members whose
// level and mute let it through. A conversation the messaging routes do not know (made
// straight through the MLS routes) announces to the whole vault.
struct Announcement {
  // None and an empty list differ: an empty list names no device at all.
  std::optional<std::vector<std::string>> devices;  // none: every socket of the vault
  syncclient::events::WsEvent event;
};

// Works backwards by building each model user's messaging id and comparing it, so only users and
// devices held in the model can be found.
std::vector<std::string> devices_of_member(FakeServer& server, Model& m, const std::string& member) {
  std::vector<std::string> out;
  for (const auto& [user_id, user] : m.users) {
    if (messaging_user_id(server, m, user_id) != member) continue;
    for (const auto& [id, device] : m.devices) {
      if (device.user_id == user_id) out.push_back(id);
    }
  }
  return out;
}

// The first entry is the "message" event, and any "notify" events follow. Call it inside
// with_model, as it reads the model and the server's extensions.
std::vector<Announcement> post_announcements(FakeServer& server, Model& m, const Caller& caller, const std::string& vault,
                                             const std::string& conversation, const std::string& message, bool edit,
                                             const std::string& answer, const std::string& request) {
  namespace events = syncclient::events;
  auto vault_id = codec::Ulid::parse(vault);
  auto conversation_id = codec::Ulid::parse(conversation);
  auto message_id = codec::Ulid::parse(message);
  // Events carry ULIDs, so a conversation with an id such as "c1" accepts posts but announces
  // nothing.
  if (!vault_id || !conversation_id || !message_id) return {};
  const Json posted = Json::parse(answer, nullptr, false);
  const Json sent = Json::parse(request, nullptr, false);
  const events::WsEvent changed{events::WsEvent::Message{*vault_id, *conversation_id, *message_id,
                                                         edit ? events::MessageChange::edit : events::MessageChange::created}};
  events::WsEvent::Notify notify;
  notify.vault = *vault_id;
  notify.conversation = *conversation_id;
  notify.message = *message_id;
  // An edit's answer has neither sender nor time, so both stay empty here; that has no effect, as
  // edits send no "notify".
  notify.sender = posted.is_object() ? posted.value("sender", "") : "";
  const auto user = m.users.find(caller.user_id);
  notify.sender_name = user == m.users.end() ? notify.sender : user->second.name;
  notify.kind = events::NotifyKind::message;
  notify.at = posted.is_object() ? posted.value("at", "") : "";
  if (sent.is_object() && sent.contains("ciphertext") && sent["ciphertext"].is_string()) {
    notify.ciphertext = sent["ciphertext"].get<std::string>();
  }

  const VaultMessaging& messaging = server.extension<FakeMessaging>().vaults[vault];
  const auto room = messaging.rooms.find(conversation);
  if (room == messaging.rooms.end()) {
    std::vector<Announcement> out{{std::nullopt, changed}};
    if (!edit) out.push_back({std::nullopt, events::WsEvent{notify}});
    return out;
  }
  std::vector<std::string> mentioned;
  if (sent.is_object() && sent.contains("mentions") && sent["mentions"].is_array()) {
    for (const Json& who : sent["mentions"]) {
      if (who.is_string()) mentioned.push_back(who.get<std::string>());
    }
  }
  // The front entry collects the devices of all members, the sender's included, as the loop runs.
  // It is reached through out.front() each time because push_back may move the elements.
  std::vector<Announcement> out{{std::vector<std::string>{}, changed}};
  for (const auto& [member, role] : room->second.roles) {
    const auto devices = devices_of_member(server, m, member);
    out.front().devices->insert(out.front().devices->end(), devices.begin(), devices.end());
    if (edit || member == notify.sender) continue;
    const auto level = messaging.levels.find(member);
    const std::string wants = level == messaging.levels.end() ? "all" : level->second;
    const auto muted = room->second.muted.find(member);
    const bool mention = std::find(mentioned.begin(), mentioned.end(), member) != mentioned.end();
    // A mute wins over a mention. With level "mentions", a member passes only when the request's
    // `mentions` lists their messaging id.
    if ((muted != room->second.muted.end() && muted->second) || wants == "none" || (wants == "mentions" && !mention)) {
      continue;
    }
    events::WsEvent::Notify theirs = notify;
    // In a direct conversation the kind is always direct, even when the member is mentioned.
    theirs.kind = room->second.direct ? events::NotifyKind::direct : mention ? events::NotifyKind::mention : events::NotifyKind::message;
    out.push_back({devices, events::WsEvent{theirs}});
  }
  return out;
}
}  // namespace

// Enters with_model itself, unlike the lookups below, which expect to be called inside it.
// Registering a device id again replaces its identity.
void register_mls_device(FakeServer& server, const std::string& device_id, MlsCaller caller) {
  server.with_model([&](Model&) { server.extension<MlsDevices>().by_device[device_id] = std::move(caller); });
}

// A user named "ann" on server "s1" becomes "ann@s1". An id unknown to the model stands in for the
// name.
std::string messaging_user_id(FakeServer& server, Model& m, const std::string& user_id) {
  const auto user = m.users.find(user_id);
  return (user == m.users.end() ? user_id : user->second.name) + "@" + server.extension<VaultAdmin>().server_id;
}

std::optional<MlsCaller> messaging_caller(FakeServer& server, Model& m, const std::string& device_id) {
  const auto& registered = server.extension<MlsDevices>().by_device;
  if (const auto found = registered.find(device_id); found != registered.end()) return found->second;
  auto& auth = server.extension<FakeAuth>();
  const auto device = auth.devices.find(device_id);
  if (device == auth.devices.end()) return std::nullopt;
  const auto account = auth.accounts.find(device->second.user_id);
  if (account == auth.accounts.end()) return std::nullopt;
  return MlsCaller{messaging_user_id(server, m, account->first), device->second.device_pub, account->second.identity_pub};
}

// Devices without a messaging identity are skipped, so the result can be shorter than the user's
// device list.
std::vector<MlsCaller> messaging_devices_of(FakeServer& server, Model& m, const std::string& user_id) {
  std::vector<MlsCaller> out;
  for (const auto& [id, device] : m.devices) {
    if (device.user_id != user_id) continue;
    if (auto caller = messaging_caller(server, m, id)) out.push_back(std::move(*caller));
  }
  return out;
}

void install_mls_conversations(FakeServer& server) {
  // Captures the server by reference, so the server must outlive its routes.
  const auto handler = [&server](const Request& req, Response& res) {
    const auto caller = server.authorize(req, res);
    if (!caller) return;
    static const std::regex message_path("/api/v1/vaults/([^/]+)/messages/conversations/([^/]+)(?:/([^/]+))?");
    std::smatch parts;
    const bool on_messages = std::regex_match(req.path, parts, message_path);
    std::vector<Announcement> announcements;
    std::string vault;
    const MlsAnswer answer = server.with_model([&](Model& m) {
      const auto found = messaging_caller(server, m, caller->device_id);
      if (!found) return error(403, "forbidden", "not a messaging device");
      std::string path = req.path.substr(std::string_view("/api/v1").size());
      // `handle` takes a single path text, so the query value is put back onto it.
      if (auto after = req.query_value("after")) path += "?after=" + *after;
      MlsAnswer answer = server.extension<MlsConversations>().handle(*found, req.method, path, req.body);
      // A third segment rules out a post: POST to .../mls is a commit or a create and announces
      // nothing here.
      const bool post = req.method == "POST" && on_messages && !parts[3].matched;
      const bool edit = req.method == "PATCH" && on_messages && parts[3].matched;
      if (answer.status == 200 && (post || edit)) {
        vault = parts[1].str();
        const Json posted = Json::parse(answer.body, nullptr, false);
        // A new message's id exists only in the answer, while an edit's id comes from the path.
        const std::string message = edit ? parts[3].str() : posted.is_object() ? posted.value("id", "") : "";
        announcements = post_announcements(server, m, *caller, vault, parts[2].str(), message, edit, answer.body, req.body);
      }
      return answer;
    });
    res.json(answer.status, answer.body);
    for (const Announcement& a : announcements) {
      if (a.devices) server.events().send_event_to(vault, *a.devices, a.event);
      else server.events().send_event(vault, a.event);
    }
  };
  // Narrow patterns: the messaging routes own the conversation's other paths (read, mute, a
  // message's deletion).
  const std::string conv = "/api/v1/vaults/([^/]+)/messages/conversations/([^/]+)";
  server.on("GET", "/api/v1/vaults/[^/]+/messages/conversations/[^/]+/(mls|stream)", handler);
  server.on("POST", "/api/v1/vaults/[^/]+/messages/conversations/[^/]+/mls(/key-packages)?", handler);
  server.on("POST", conv, handler);
  server.on("PATCH", "/api/v1/vaults/[^/]+/messages/conversations/[^/]+/[^/]+", handler);
  for (const char* method : {"GET", "POST"}) server.on(method, "/api/v1/devices/me/key-packages", handler);
}

}  // namespace nimbrel::fakeserver
