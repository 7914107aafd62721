#pragma once
// The server's assistant conversations below /api/v1/chat/conversations (Bearer; 404 for an
// id the caller's account does not hold):
//   GET  C                 -> [{id, title, vault?, updatedAt, endpoint}]
//   POST C {title?,vault?} -> {id}
//   GET  C/{id}            -> {id, title, vault?, updatedAt, endpoint, messages}
//   POST C/{id}/messages {attachments?, endpoint?, text, timeZone?} -> {}, then the
//        conversation's script plays as frames on the account's events sockets
//   POST C/{id}/confirm {allow, confirm} -> {} and releases a step that waits for it
//   POST C/{id}/uploads    multipart/form-data, one part "file" -> {id, name, mime, size};
//        400 when malformed
//   PUT  C/{id}/endpoint {endpoint} -> {};  POST C/{id}/file {asPage, vault} -> {path};
//   DELETE C/{id} -> {}
//   POST C/import {endpoint, messages, title, uploads} -> {id}
//   POST C/{id}/import {from, messages, uploads} -> {} (404 once the copy is gone)
// Faults, statuses, bodies and delays per route come from FakeServer::inject; every request
// is in FakeServer::requests().
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbrel::fakeserver {

class FakeServer;

// One step of a conversation's script, played after a turn is posted.
struct ChatScriptStep {
  enum class Kind {
    frame,         // `payload` as one text frame
    close,         // the account's sockets closed with a Close frame
    cut,           // the account's sockets cut without one
    wait_confirm,  // nothing more until a confirm arrives for the conversation
  };
  Kind kind = Kind::frame;
  std::chrono::milliseconds delay{0};
  std::string payload;

  // {"type":"chat","conversation":id,"step":step}.
  static ChatScriptStep chat(const std::string& conversation, nlohmann::json step,
                             std::chrono::milliseconds delay = {});
  static ChatScriptStep raw(std::string payload, std::chrono::milliseconds delay = {});
  static ChatScriptStep of(Kind kind, std::chrono::milliseconds delay = {});
};

struct ChatUploadRecord {
  std::string id;
  std::string field;     // the part's form name
  std::string filename;  // as sent
  std::string mime;
  std::string bytes;
};

struct FakeChatConversation {
  std::string id;
  std::string user;  // the account's user id
  std::string title;
  std::optional<std::string> vault;
  std::string endpoint;  // provider id
  std::string updated_at;
  nlohmann::json messages = nlohmann::json::array();
  std::vector<nlohmann::json> turns;     // the bodies of POST messages
  std::vector<nlohmann::json> confirms;  // the bodies of POST confirm
  std::vector<nlohmann::json> files;     // the bodies of POST file
  std::vector<ChatUploadRecord> uploads;
  // POST import's body, then every POST {id}/import body with its messages and uploads
  // counted (the bytes themselves are not kept).
  std::vector<nlohmann::json> imports;
  std::size_t imported_messages = 0;
  std::size_t imported_uploads = 0;
  // Played after each turn; none: a text step "OK" and a done step.
  std::optional<std::vector<ChatScriptStep>> script;
};

// Adds a conversation for the user (id chosen when empty) and answers its id.
std::string add_chat_conversation(FakeServer& server, FakeChatConversation conversation);
// A copy of the conversation, none when it does not exist (or was deleted).
std::optional<FakeChatConversation> chat_conversation(FakeServer& server, const std::string& id);
void set_chat_script(FakeServer& server, const std::string& id, std::vector<ChatScriptStep> script);
// Forgets the conversation, as if the server had lost the copy.
void remove_chat_conversation(FakeServer& server, const std::string& id);
// Waits until every turn script started so far has played out; false on time-out.
bool wait_for_chat_scripts(FakeServer& server, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace nimbrel::fakeserver
