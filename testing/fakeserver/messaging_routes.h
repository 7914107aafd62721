#pragma once
// The server's plain messaging routes around the MLS conversations (mls_conversations.h):
// below B = /api/v1/vaults/{vault}/messages the conversation list, people, direct
// conversations, rooms and their members, read marks, muting, a message's deletion, the
// vault's mode and the notification level; the device's push registration; and a push relay
// (POST /v1/register). Membership changes fill the conversation model's add and remove
// labels with the users' device labels and send "mls" events; a deletion sends a "message"
// event. Accepted posts and edits send theirs from the MLS routes: "message" to the
// members' devices, and for a post "notify" to the other members whose level and mute allow.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

struct FakeRoom {
  std::string title;
  bool direct = false;
  std::map<std::string, std::string> roles;  // messaging user id → "admin" | "member" | …
  std::map<std::string, bool> muted;         // by user id
  std::map<std::string, std::string> read;   // user id → upTo
  std::set<std::string> ever;                // every user id that was ever a member
};

struct VaultMessaging {
  std::string mode = "e2e";
  std::map<std::string, std::string> levels;  // user id → "all" | "mentions" | "none"
  std::map<std::string, FakeRoom> rooms;      // by conversation id
};

struct FakeMessaging {
  std::map<std::string, VaultMessaging> vaults;          // by vault id
  std::map<std::string, nlohmann::json> push;            // device id → the registration body
  std::vector<nlohmann::json> relay_registrations;       // POST /v1/register bodies
  std::string vapid_key = "BFakeVapidPublicKeyForTests";
};

// Reads or changes the messaging state under the model's lock.
void with_fake_messaging(FakeServer& server, const std::function<void(FakeMessaging&, Model&)>& f);

}  // namespace nimbrel::fakeserver
