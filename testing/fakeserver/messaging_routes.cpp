/*
 * Serves the messaging side of a vault over HTTP for tests: rooms and direct conversations, their
 * members, read marks, mutes, the vault's mode, notification levels and push registration. A vault
 * request passes through vault_route, which checks the caller, takes the model's lock, runs the
 * route's own function and sends the queued events once the lock is released. Room state lives in
 * FakeMessaging, while message streams and the device labels waiting to be added or removed live
 * in MlsConversations, so a change of members must reach both. Routes therefore change a room's
 * roles first, then call sync_people, then queue the event that tells clients to act.
 */
#include "testing/fakeserver/messaging_routes.h"

#include <algorithm>
#include <optional>

#include "platform/codec/ulid.h"
#include "libs/syncclient/events/ws_event.h"
#include "testing/fakeserver/events_hub.h"
#include "testing/fakeserver/mls_conversations.h"
#include "testing/fakeserver/request_checks.h"
#include "testing/fakeserver/vault_admin_routes.h"

namespace nimbrel::fakeserver {
namespace {

using Json = nlohmann::json;
using syncclient::events::MlsPending;
using syncclient::events::WsEvent;

// The first group is the vault id, so it is captures[0] in the routes built on this, and a
// conversation or room id that follows is captures[1].
const std::string base = "/api/v1/vaults/([^/]+)/messages";

// What a vault route's function works with. It holds references into state guarded by the model's
// lock and lives only for the one call, so nothing in it may be kept afterwards.
struct Ctx {
  FakeServer& s;
  Model& m;
  FakeMessaging& messaging;
  std::string caller;  // messaging user id
  // Pairs of vault id and event, queued here rather than sent because the lock is still held.
  std::vector<std::pair<std::string, WsEvent>> events;
};

// Turns a messaging user id, the user's name and the server's id joined by "@", into the model's
// user id. The split is at the last "@", so with server id "srv1" the id "a@b@srv1" looks up the
// name "a@b". An id without "@" or with another server's id gives none.
std::optional<std::string> model_user(Model& m, FakeServer& s, std::string_view user) {
  const auto at = user.rfind('@');
  if (at == std::string_view::npos || user.substr(at + 1) != s.extension<VaultAdmin>().server_id) return std::nullopt;
  // The model is keyed by its own user id, not by name, hence the scan.
  for (const auto& [id, known] : m.users) {
    if (known.name == user.substr(0, at)) return id;
  }
  return std::nullopt;
}

// A user the model does not know has no devices here, so callers loop over nothing instead of
// failing.
std::vector<MlsCaller> devices_of(Ctx& c, const std::string& user) {
  const auto id = model_user(c.m, c.s, user);
  return id ? messaging_devices_of(c.s, c.m, *id) : std::vector<MlsCaller>{};
}

// The room as one caller sees it: "muted" and "readUpTo" are the caller's own. "readUpTo" is left
// out until the caller has a read mark, and "records" until the vault is in that mode, whereas
// "muted" is present even when nothing was set.
Json room_json(const VaultMessaging& vault, const std::string& id, const FakeRoom& room, const std::string& caller) {
  Json members = Json::array();
  for (const auto& [user, role] : room.roles) members.push_back({{"user", user}, {"role", role}});
  Json out = {{"id", id}, {"kind", room.direct ? "direct" : "room"}, {"title", room.title}, {"members", members}};
  const auto muted = room.muted.find(caller);
  out["muted"] = muted != room.muted.end() && muted->second;
  if (const auto read = room.read.find(caller); read != room.read.end()) out["readUpTo"] = read->second;
  if (vault.mode == "records") out["records"] = true;
  return out;
}

void mls_event(Ctx& c, const std::string& vault, const std::string& conversation, MlsPending pending) {
  // The event carries parsed ULIDs. An id that does not parse drops the event silently, and the
  // request itself still succeeds.
  auto v = codec::Ulid::parse(vault);
  auto conv = codec::Ulid::parse(conversation);
  if (!v || !conv) return;
  c.events.emplace_back(vault, WsEvent{WsEvent::Mls{*v, *conv, pending}});
}

// The conversation model's people and the labels to add for `added` users.
void sync_people(Ctx& c, const std::string& conversation, const FakeRoom& room, const std::vector<std::string>& added,
                 const std::vector<std::string>& removed) {
  // The people list is rebuilt from room.roles, so callers must have changed the roles before they
  // call this; `added` and `removed` only steer the device labels.
  MlsConversation& conv = c.s.extension<MlsConversations>().conversation(conversation);
  Json people = Json::array();
  for (const auto& [user, role] : room.roles) {
    const auto devices = devices_of(c, user);
    // The identity key is taken from the first device, so someone without a device cannot be
    // listed and is left out until a later call finds one.
    if (!devices.empty()) people.push_back({{"user", user}, {"identityPub", devices.front().identity_pub}});
  }
  conv.people = std::move(people);
  for (const std::string& user : added) {
    for (const MlsCaller& device : devices_of(c, user)) {
      const std::string label = device.label();
      if (std::find(conv.members.begin(), conv.members.end(), label) != conv.members.end()) continue;
      // Looked up first so that a label waits only once, even when the same user is named in two
      // requests before the add is carried out.
      if (std::find(conv.add.begin(), conv.add.end(), label) == conv.add.end()) conv.add.push_back(label);
      std::erase(conv.remove, label);
    }
  }
  for (const std::string& user : removed) {
    for (const MlsCaller& device : devices_of(c, user)) {
      const std::string label = device.label();
      // A device that was still waiting to be added just loses its place and its welcome. Only a
      // label already in conv.members goes on to the remove list, since there is nothing to take
      // out for the others.
      std::erase(conv.add, label);
      conv.welcomes.erase(label);
      if (std::find(conv.members.begin(), conv.members.end(), label) == conv.members.end()) continue;
      if (std::find(conv.remove.begin(), conv.remove.end(), label) == conv.remove.end()) conv.remove.push_back(label);
    }
  }
}

// Stores a room whose roles are already filled in and sets up its conversation; the new id is
// returned. It takes the room by value and moves it into the vault.
std::string new_room(Ctx& c, const std::string& vault, FakeRoom room) {
  const std::string id = codec::Ulid::generate().to_string();
  std::vector<std::string> users;
  for (const auto& [user, role] : room.roles) users.push_back(user);
  // The founders count as having been in the room, so one who leaves and is added again gets no
  // join point and keeps the history from the start.
  room.ever.insert(users.begin(), users.end());
  auto& stored = c.messaging.vaults[vault].rooms[id] = std::move(room);
  sync_people(c, id, stored, users, {});
  // Copies the vault's mode as it is now. A later change of mode reaches this conversation through
  // PUT /mode, which goes over the existing rooms.
  c.s.extension<MlsConversations>().conversation(id).records = c.messaging.vaults[vault].mode == "records";
  mls_event(c, vault, id, MlsPending::add);
  return id;
}

// Lenient reading of a list: anything but an array gives an empty list, and entries that are not
// strings are skipped, so ["a", 5, "b"] gives "a" and "b".
std::vector<std::string> member_strings(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const Json& v : value) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Runs `f` for a member of the request's vault (captures[0]) under the model's lock, then
// sends the events it queued.
void vault_route(FakeServer& s, const Request& req, Response& res, const std::function<void(Ctx&, Vault&)>& f) {
  const auto caller = s.authorize(req, res);
  if (!caller) return;
  std::vector<std::pair<std::string, WsEvent>> events;
  s.with_model([&](Model& m) {
    // Membership with the view role is all that is asked here; rules about room admins or senders
    // are up to the route's function.
    Vault* vault = member_vault(m, *caller, req.captures.at(0), Role::view, res);
    if (!vault) return;
    Ctx c{s, m, s.extension<FakeMessaging>(), messaging_user_id(s, m, caller->user_id), {}};
    f(c, *vault);
    // The context ends with this lambda, so the events are moved out to be sent below, in the
    // order they were queued. A function that returns early with an error before queueing anything
    // sends nothing.
    events = std::move(c.events);
  });
  for (const auto& [vault, event] : events) s.events().send_event(vault, event);
}

// The room of captures[1], for a member; 404 otherwise.
FakeRoom* member_room(Ctx& c, const Request& req, Response& res) {
  auto& rooms = c.messaging.vaults[req.captures.at(0)].rooms;
  const auto room = rooms.find(req.captures.at(1));
  // A room that does not exist and one the caller is not in get the same answer, so the reply does
  // not tell them apart. The pointer returned leads into the stored room and holds only under the
  // lock and until that room is erased.
  if (room == rooms.end() || !room->second.roles.contains(c.caller)) {
    write_error(res, 404, "not_found", "no such conversation");
    return nullptr;
  }
  return &room->second;
}

// Both sides of a conversation made by POST /direct are "member", so the admin-only routes answer
// 403 for it.
bool is_admin(const Ctx& c, const FakeRoom& room) {
  const auto role = room.roles.find(c.caller);
  return role != room.roles.end() && role->second == "admin";
}

// The conversation's message of that id as its post record stands in the stream; none when it
// was never posted or has been deleted.
const Json* posted_message(Ctx& c, const std::string& conversation, const std::string& id) {
  // Deleting appends a record and leaves the post in place, so the scan must go on past the match:
  // a post followed by a "delete" of the same id gives none. The result points into the stream, so
  // finish with it before pushing another record.
  const Json* found = nullptr;
  for (const Json& item : c.s.extension<MlsConversations>().conversation(conversation).stream) {
    if (item.value("id", "") != id) continue;
    const std::string kind = item.value("kind", "");
    if (kind == "message") found = &item;
    if (kind == "delete") return nullptr;
  }
  return found;
}

// Where a member added now starts: after the conversation's last record.
void mark_join_point(Ctx& c, const std::string& conversation, const std::string& user) {
  MlsConversation& conv = c.s.extension<MlsConversations>().conversation(conversation);
  std::string last;
  // Ids are ULIDs, whose text sorts by time, so the greatest string is the latest record. With an
  // empty stream no mark is set, as there is no earlier history to leave out.
  for (const Json& item : conv.stream) last = std::max(last, item.value("id", std::string()));
  if (!last.empty()) conv.since[user] = last;
}

void ok(Response& res) { res.json(200, "{}"); }

}  // namespace

// Runs `f` inside with_model, so a test's look at or change to this state cannot interleave with a
// route's.
void with_fake_messaging(FakeServer& server, const std::function<void(FakeMessaging&, Model&)>& f) {
  server.with_model([&](Model& m) { f(server.extension<FakeMessaging>(), m); });
}

// The handlers keep a reference to the server, which must outlive them. The inner lambdas may
// capture locals by reference because vault_route runs them before it returns.
void install_messaging_routes(FakeServer& s) {
  s.on("GET", base + "/conversations", [&s](const Request& req, Response& res) {
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      const VaultMessaging& vault = c.messaging.vaults[req.captures[0]];
      Json list = Json::array();
      for (const auto& [id, room] : vault.rooms) {
        if (room.roles.contains(c.caller)) list.push_back(room_json(vault, id, room, c.caller));
      }
      res.json(200, list.dump());
    });
  });
  s.on("GET", base + "/people", [&s](const Request& req, Response& res) {
    vault_route(s, req, res, [&](Ctx& c, Vault& vault) {
      Json people = Json::array();
      for (const auto& [user, role] : vault.members) {
        const auto known = c.m.users.find(user);
        // A vault member the model has no user record for is still listed, with the model's user
        // id standing in for the name.
        people.push_back({{"user", messaging_user_id(s, c.m, user)},
                          {"name", known == c.m.users.end() ? user : known->second.name}});
      }
      res.json(200, people.dump());
    });
  });
  s.on("POST", base + "/direct", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    vault_route(s, req, res, [&](Ctx& c, Vault& vault) {
      const std::string user = body->value("user", "");
      const auto id = model_user(c.m, s, user);
      if (!id || !vault.members.contains(*id)) return write_error(res, 404, "not_found", "no such person here");
      VaultMessaging& messaging = c.messaging.vaults[req.captures[0]];
      for (const auto& [conversation, room] : messaging.rooms) {
        // Asking again returns the existing conversation. One with yourself has a single role
        // entry, since both keys in the list below are equal, so the expected size is 1 there and
        // 2 otherwise.
        if (room.direct && room.roles.size() == (user == c.caller ? 1u : 2u) && room.roles.contains(user) &&
            room.roles.contains(c.caller)) {
          return res.json(200, room_json(messaging, conversation, room, c.caller).dump());
        }
      }
      FakeRoom room;
      room.direct = true;
      room.roles = {{c.caller, "member"}, {user, "member"}};
      const std::string conversation = new_room(c, req.captures[0], std::move(room));
      res.json(200, room_json(messaging, conversation, messaging.rooms[conversation], c.caller).dump());
    });
  });
  s.on("POST", base + "/rooms", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      FakeRoom room;
      room.title = body->value("title", "");
      room.roles[c.caller] = "admin";
      // emplace does not overwrite, so a caller who also names themselves in "members" stays
      // admin, and a name given twice is stored once.
      for (const std::string& user : member_strings(body->value("members", Json()))) room.roles.emplace(user, "member");
      const std::string id = new_room(c, req.captures[0], std::move(room));
      VaultMessaging& messaging = c.messaging.vaults[req.captures[0]];
      res.json(200, room_json(messaging, id, messaging.rooms[id], c.caller).dump());
    });
  });
  s.on("PATCH", base + "/rooms/([^/]+)", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      FakeRoom* room = member_room(c, req, res);
      if (!room) return;
      if (!is_admin(c, *room)) return write_error(res, 403, "forbidden", "only an admin may rename the room");
      // A body without "title" leaves the old title as it is.
      room->title = body->value("title", room->title);
      ok(res);
    });
  });
  s.on("DELETE", base + "/rooms/([^/]+)", [&s](const Request& req, Response& res) {
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      FakeRoom* room = member_room(c, req, res);
      if (!room) return;
      if (!is_admin(c, *room)) return write_error(res, 403, "forbidden", "only an admin may delete the room");
      // `room` dangles from here on, so the admin check has to come first. Only the room entry
      // goes; the conversation's stream is not touched here.
      c.messaging.vaults[req.captures[0]].rooms.erase(req.captures[1]);
      ok(res);
    });
  });
  s.on("POST", base + "/rooms/([^/]+)/members", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      FakeRoom* room = member_room(c, req, res);
      if (!room) return;
      if (!is_admin(c, *room)) return write_error(res, 403, "forbidden", "only an admin may add people");
      const std::vector<std::string> users = member_strings(body->value("users", Json()));
      // Added from now on: a member's history starts where they first joined.
      for (const std::string& user : users) {
        // Someone already in the room keeps their role, so naming an admin here does not demote
        // them.
        room->roles.emplace(user, "member");
        // The insert succeeds only the first time, so a person who left and returns keeps their
        // earlier starting point. If they first joined after record 5, they still start there when
        // added again after record 9.
        if (room->ever.insert(user).second) mark_join_point(c, req.captures[1], user);
      }
      sync_people(c, req.captures[1], *room, users, {});
      mls_event(c, req.captures[0], req.captures[1], MlsPending::add);
      ok(res);
    });
  });
  s.on("PATCH", base + "/rooms/([^/]+)/members/([^/]+)", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      FakeRoom* room = member_room(c, req, res);
      if (!room) return;
      if (!is_admin(c, *room)) return write_error(res, 403, "forbidden", "only an admin may change roles");
      // The member is looked up before the role is checked, so an unknown member gives 404 even
      // when the role is not valid either.
      const auto member = room->roles.find(req.captures[2]);
      if (member == room->roles.end()) return write_error(res, 404, "not_found", "no such member");
      const std::string role = body->value("role", "");
      if (role != "admin" && role != "member") return write_error(res, 400, "bad_request", "role is admin or member");
      member->second = role;
      ok(res);
    });
  });
  s.on("DELETE", base + "/rooms/([^/]+)/members/([^/]+)", [&s](const Request& req, Response& res) {
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      FakeRoom* room = member_room(c, req, res);
      if (!room) return;
      const std::string user = req.captures[2];
      // Removing yourself is leaving and needs no admin role.
      if (user != c.caller && !is_admin(c, *room)) return write_error(res, 403, "forbidden", "only an admin may remove people");
      // Goes before sync_people, which builds the people list from the roles that remain. The user
      // stays in room->ever, which is what a later add relies on.
      if (!room->roles.erase(user)) return write_error(res, 404, "not_found", "no such member");
      sync_people(c, req.captures[1], *room, {}, {user});
      mls_event(c, req.captures[0], req.captures[1], MlsPending::remove);
      ok(res);
    });
  });
  s.on("DELETE", base + "/conversations/([^/]+)/([^/]+)", [&s](const Request& req, Response& res) {
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      auto& rooms = c.messaging.vaults[req.captures[0]].rooms;
      const auto room = rooms.find(req.captures[1]);
      // A conversation with no room entry is let through: its messages can still be deleted, but
      // only by their sender, as there are no roles to name an admin. Where there is a room, the
      // caller must be in it.
      if (room != rooms.end() && !room->second.roles.contains(c.caller)) {
        return write_error(res, 404, "not_found", "no such conversation");
      }
      const Json* posted = posted_message(c, req.captures[1], req.captures[2]);
      if (posted == nullptr) return write_error(res, 404, "not_found", "no such message");
      const bool admin = room != rooms.end() && is_admin(c, room->second);
      if (posted->value("sender", "") != c.caller && !admin) {
        return write_error(res, 403, "forbidden", "you can delete only your own messages");
      }
      // The deletion is itself a record in the stream, so readers of the stream learn of it. A
      // second delete of the same id then finds no posted message and gets 404.
      Json record = {{"kind", "delete"}, {"id", req.captures[2]}, {"sender", c.caller}};
      // at() cannot fail here, because a caller without a role in an existing room was turned away
      // above.
      if (room != rooms.end()) record["senderRole"] = room->second.roles.at(c.caller);
      c.s.extension<MlsConversations>().push(req.captures[1], std::move(record));
      const auto v = codec::Ulid::parse(req.captures[0]);
      const auto conversation = codec::Ulid::parse(req.captures[1]);
      const auto message = codec::Ulid::parse(req.captures[2]);
      // The record stands even if one of the ids is not a ULID; only the event is left out then.
      if (v && conversation && message) {
        c.events.emplace_back(req.captures[0], WsEvent{WsEvent::Message{*v, *conversation, *message, syncclient::events::MessageChange::deleted}});
      }
      ok(res);
    });
  });
  s.on("POST", base + "/conversations/([^/]+)/read", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      if (!body->contains("upTo") || !(*body)["upTo"].is_string()) return write_error(res, 400, "bad_request", "upTo");
      FakeRoom* room = member_room(c, req, res);
      if (!room) return;
      const std::string up_to = (*body)["upTo"].get<std::string>();
      bool known = false;
      for (const Json& item : c.s.extension<MlsConversations>().conversation(req.captures[1]).stream) {
        // Commits cannot be read up to, but a delete record's id counts as well as a message's.
        known = known || (item.value("id", "") == up_to && item.value("kind", "") != "commit");
      }
      if (!known) return write_error(res, 404, "not_found", "no such message");
      // A read mark only moves forward (ids sort by time).
      std::string& mark = room->read[c.caller];
      mark = std::max(mark, up_to);
      ok(res);
    });
  });
  s.on("PUT", base + "/conversations/([^/]+)/mute", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      if (!body->contains("muted") || !(*body)["muted"].is_boolean()) return write_error(res, 400, "bad_request", "muted");
      FakeRoom* room = member_room(c, req, res);
      if (!room) return;
      room->muted[c.caller] = (*body)["muted"].get<bool>();
      ok(res);
    });
  });
  s.on("PUT", base + "/mode", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      const std::string mode = body->value("mode", "");
      if (mode != "e2e" && mode != "records") return write_error(res, 400, "bad_request", "mode");
      VaultMessaging& vault = c.messaging.vaults[req.captures[0]];
      vault.mode = mode;
      // Each conversation has its own copy of the setting, so the existing ones have to be brought
      // along; rooms made later take it from vault.mode in new_room.
      for (const auto& [id, room] : vault.rooms) c.s.extension<MlsConversations>().conversation(id).records = mode == "records";
      ok(res);
    });
  });
  s.on("GET", base + "/notifications", [&s](const Request& req, Response& res) {
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      const auto& levels = c.messaging.vaults[req.captures[0]].levels;
      const auto level = levels.find(c.caller);
      // "all" is the level of a caller who never set one; reading it stores no level.
      res.json(200, Json{{"level", level == levels.end() ? "all" : level->second}}.dump());
    });
  });
  s.on("PUT", base + "/notifications", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    vault_route(s, req, res, [&](Ctx& c, Vault&) {
      const std::string level = body->value("level", "");
      if (level != "all" && level != "mentions" && level != "none") return write_error(res, 400, "bad_request", "level");
      c.messaging.vaults[req.captures[0]].levels[c.caller] = level;
      ok(res);
    });
  });

  // Push registration of the calling device, and the relay that turns a device token into an
  // endpoint.
  s.on("GET", "/api/v1/devices/me/push/vapid", [&s](const Request& req, Response& res) {
    if (!s.authorize(req, res)) return;
    with_fake_messaging(s, [&](FakeMessaging& messaging, Model&) {
      res.json(200, Json{{"publicKey", messaging.vapid_key}}.dump());
    });
  });
  s.on("POST", "/api/v1/devices/me/push", [&s](const Request& req, Response& res) {
    const auto caller = s.authorize(req, res);
    if (!caller) return;
    const auto body = body_object(req, res);
    if (!body) return;
    // Kept per device, so registering again replaces the device's earlier body instead of adding a
    // second one.
    with_fake_messaging(s, [&](FakeMessaging& messaging, Model&) { messaging.push[caller->device_id] = *body; });
    ok(res);
  });
  s.on("DELETE", "/api/v1/devices/me/push", [&s](const Request& req, Response& res) {
    const auto caller = s.authorize(req, res);
    if (!caller) return;
    // Erasing a device that never registered changes nothing and still answers 200.
    with_fake_messaging(s, [&](FakeMessaging& messaging, Model&) { messaging.push.erase(caller->device_id); });
    ok(res);
  });
  // Fake-only, for tests that run the program: makes a user of that name a member of a vault.
  s.on("POST", "/_fake/vault-members", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    s.with_model([&](Model& m) {
      const std::string name = body->value("username", "");
      const std::string vault = body->value("vault", "");
      for (const auto& [id, user] : m.users) {
        // An unknown vault makes the loop skip the users one by one, so it ends in the same 404 as
        // an unknown name.
        if (user.name != name || !m.vaults.contains(vault)) continue;
        // Only the exact text "view" gives the view role; a missing role or another text gives
        // edit.
        m.set_member(vault, id, body->value("role", "edit") == "view" ? Role::view : Role::edit);
        return res.json(200, "{}");
      }
      write_error(res, 404, "not_found", "no such user or vault");
    });
  });
  s.on("POST", "/v1/register", [&s](const Request& req, Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    const std::string token = body->value("deviceToken", "");
    // An empty token is refused because the relay token is built from it, and "fcm" is the only
    // platform accepted.
    if (token.empty() || body->value("platform", "") != "fcm") return write_error(res, 400, "bad_request", "deviceToken");
    with_fake_messaging(s, [&](FakeMessaging& messaging, Model&) { messaging.relay_registrations.push_back(*body); });
    // The relay token follows from the device token, so a test can work it out beforehand: "abc"
    // gives "relay-abc". Repeated registrations get the same answer, but each one is added to the
    // list.
    res.json(200, Json{{"relayToken", "relay-" + token}}.dump());
  });
}

}  // namespace nimbrel::fakeserver
