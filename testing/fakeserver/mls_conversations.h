#pragma once
// The server's MLS transport of conversations, in memory: per conversation its people, the
// group's existence and public state, Welcomes filed per member label, the stream of
// records (zero-padded text seq), the labels the server wants added or removed, and per
// device label a stock of key packages. `handle` answers one request as the HTTP routes
// do, so engine tests can call it without a network; the route set mounts it over HTTP.
// Paths (relative to the API root), {conv} = /vaults/{vault}/messages/conversations/{id}:
//   GET|POST {conv}/mls, GET {conv}/stream[?after=], POST {conv}/mls/key-packages,
//   POST {conv} (a message), PATCH {conv}/{message} (an edit),
//   GET|POST /devices/me/key-packages.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

// Who asks: the user id ("name@server"), the device's key and the user's identity key
// (base64url texts as in the device certificate). A server member has no device key.
struct MlsCaller {
  std::string user;
  std::string device_pub;
  std::string identity_pub;
  std::string label() const { return device_pub.empty() ? "server" : "device:" + device_pub; }
};

struct MlsAnswer {
  int status = 200;
  std::string body;  // JSON text, unless a fault says otherwise
};

struct MlsConversation {
  nlohmann::json people = nlohmann::json::array();  // [{"user","identityPub"}]
  bool group = false;
  std::uint64_t epoch = 0;
  std::string group_info, ratchet_tree;       // base64url as posted
  std::map<std::string, std::string> welcomes;  // label → base64url Welcome
  // By user id: the last record before that user first joined, their history's start.
  std::map<std::string, std::string> since;
  bool records = false;
  std::vector<std::string> remove, add;  // labels the server asks for
  std::vector<std::string> members;      // labels by leaf index ("" for a blank leaf)
  std::vector<nlohmann::json> stream;    // items, seq ascending
};

struct KeyPackageOffer {
  std::string key_package;  // base64url
  std::string user;
};

class MlsConversations {
 public:
  std::size_t page_size = 100;
  // The time of every record pushed without one; none: the time the server takes it, as a
  // real server stamps it. A test that compares times sets one.
  std::optional<std::string> fixed_at;
  std::map<std::string, MlsConversation> conversations;  // by conversation id
  std::map<std::string, std::deque<KeyPackageOffer>> stock;  // by device label
  // Answers in place of the next requests whose method and path match, oldest first:
  // a status with a body (which need not be JSON).
  struct Fault {
    std::string method;
    std::string path;
    MlsAnswer answer;
  };
  std::deque<Fault> faults;

  MlsAnswer handle(const MlsCaller& caller, const std::string& method, const std::string& path,
                   const std::string& body);

  MlsConversation& conversation(const std::string& id) { return conversations[id]; }
  // Appends a record to the stream with the next seq and returns it.
  nlohmann::json& push(const std::string& conversation, nlohmann::json item);

 private:
  std::uint64_t next_seq_ = 0;
  std::uint64_t next_id_ = 0;
};

// Routes the HTTP requests of registered devices to the server's MlsConversations (the
// extension of the FakeServer; take it inside with_model).
void register_mls_device(FakeServer& server, const std::string& device_id, MlsCaller caller);

// Inside with_model. A device's messaging identity: the one registered above, else that of
// a device enrolled or logged in through the auth routes (user id "{name}@{serverId}").
std::optional<MlsCaller> messaging_caller(FakeServer& server, Model& m, const std::string& device_id);
// Inside with_model: "{name}@{serverId}" of a model user, and the callers of its devices.
std::string messaging_user_id(FakeServer& server, Model& m, const std::string& user_id);
std::vector<MlsCaller> messaging_devices_of(FakeServer& server, Model& m, const std::string& user_id);

}  // namespace nimbrel::fakeserver
