/*
 * Keeps chat conversations in the model and plays a scripted reply to each accepted turn. A posted
 * message is recorded under the model's lock, then a player thread sends the script's frames to
 * the user's devices through the events hub, pausing where the script waits for a confirmation.
 * Conversations live under the model's lock, while thread bookkeeping has its own mutex, and the
 * two are taken one after the other, not nested. Stopping the server wakes the players and joins
 * them.
 */
#include "testing/fakeserver/chat_routes.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/codec/rfc3339.h"
#include "platform/codec/ulid.h"
#include "testing/fakeserver/events_hub.h"
#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {
namespace {

using Json = nlohmann::json;

// Kept as a model extension, so it may be touched only inside with_model.
struct FakeChat {
  std::map<std::string, FakeChatConversation> conversations;
};

// The threads that play turn scripts; ended when the server stops.
struct ChatPlayers {
  // Guards the fields below. It is separate from the model's lock so that a player can sleep
  // without holding up requests.
  std::mutex mutex;
  // Notified when a confirmation arrives, when a script ends and when the server stops; waiters
  // test their own condition again each time.
  std::condition_variable changed;
  bool stopping = false;
  // Scripts started and not yet ended, including those waiting for a confirmation.
  int playing = 0;
  // The counts only grow. A script compares them with the count at its own start instead of
  // resetting them.
  std::map<std::string, std::size_t> confirms;  // by conversation: how many arrived
  std::vector<std::thread> threads;
};

// Gives the model extension a default state: the pointer is null until players_of fills it.
struct PlayersSlot {
  std::shared_ptr<ChatPlayers> players;
};

// Creates the shared state on the first call and returns the same one afterwards. Handlers,
// threads and the stop hook each hold a shared_ptr, so it lives as long as the last of them.
std::shared_ptr<ChatPlayers> players_of(FakeServer& s) {
  bool made = false;
  auto players = s.with_model([&](Model&) {
    auto& slot = s.extension<PlayersSlot>();
    if (!slot.players) {
      slot.players = std::make_shared<ChatPlayers>();
      made = true;
    }
    return slot.players;
  });
  // Only the call that made the state registers the hook, so the threads are collected by one
  // hook.
  if (made) {
    s.on_stop([players] {
      std::vector<std::thread> threads;
      {
        std::lock_guard l(players->mutex);
        players->stopping = true;
        // The threads are moved out under the mutex but joined after it is released. A player
        // needs this mutex to finish, so joining while holding it would deadlock.
        threads.swap(players->threads);
      }
      players->changed.notify_all();
      for (auto& t : threads) t.join();
    });
  }
  return players;
}

std::string now_text() {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // Whole seconds only, so two changes within the same second get equal texts.
  return codec::format_rfc3339(now, codec::FractionDigits::none, codec::UtcSuffix::z);
}

Json summary(const FakeChatConversation& c) {
  Json out{{"id", c.id}, {"title", c.title}, {"updatedAt", c.updated_at}, {"endpoint", c.endpoint}};
  // The key is left out, not set to null, when the conversation has no vault.
  if (c.vault) out["vault"] = *c.vault;
  return out;
}

void write_json(Response& res, int status, const Json& body) { res.json(status, body.dump()); }

// The caller's conversation of the first capture, or none after a 404.
FakeChatConversation* owned(FakeChat& chat, const Caller& caller, const std::string& id, Response& res) {
  // A conversation of another user gets the same 404 as an unknown id. The pointer returned leads
  // into the map, so it is good only while the model's lock is held and the entry is not erased.
  const auto it = chat.conversations.find(id);
  if (it == chat.conversations.end() || it->second.user != caller.user_id) {
    write_error(res, 404, "not_found", "no such conversation");
    return nullptr;
  }
  return &it->second;
}

std::optional<Json> json_body(const Request& req, Response& res) {
  auto body = Json::parse(req.body, nullptr, false);
  // An array or a bare value is refused too, because the handlers go on to look up keys, which
  // needs an object.
  if (body.is_discarded() || !body.is_object()) {
    write_error(res, 400, "bad_request", "the body is not a JSON object");
    return std::nullopt;
  }
  return body;
}

std::vector<std::string> devices_of_user(Model& m, const std::string& user) {
  std::vector<std::string> out;
  for (const auto& [id, device] : m.devices) {
    if (device.user_id == user) out.push_back(id);
  }
  return out;
}

// Runs on its own thread and owns copies of the devices and steps, so changing or removing the
// conversation does not affect a script in play. Each step waits its delay first and is then
// carried out.
void play(FakeServer& s, std::shared_ptr<ChatPlayers> players, std::string conversation,
          std::vector<std::string> devices, std::vector<ChatScriptStep> script, std::size_t confirms_before) {
  // Confirmations already used up. With 2 counted when the turn was posted, the first wait_confirm
  // needs a count of 3 and the next one 4, so older confirmations do not release this script.
  std::size_t waited = confirms_before;
  for (const auto& step : script) {
    {
      std::unique_lock lock(players->mutex);
      // The delay is a wait on the condition, not a plain sleep, so stopping cuts it short; true
      // here means the server is stopping.
      if (players->changed.wait_for(lock, step.delay, [&] { return players->stopping; })) break;
      if (step.kind == ChatScriptStep::Kind::wait_confirm) {
        // Has no time limit: only a confirmation or the stop ends it. A confirmation that came
        // during an earlier step is already counted, so the wait then returns at once.
        players->changed.wait(lock, [&] { return players->stopping || players->confirms[conversation] > waited; });
        if (players->stopping) break;
        ++waited;
        continue;
      }
    }
    // Reached with the mutex released, so sending does not block confirmations, new turns or other
    // players.
    switch (step.kind) {
      case ChatScriptStep::Kind::frame: s.events().send_to_devices(devices, WsFrame::of_text(step.payload)); break;
      case ChatScriptStep::Kind::close: s.events().drop_device_sockets(devices, true); break;
      case ChatScriptStep::Kind::cut: s.events().drop_device_sockets(devices, false); break;
      // Not reached, since the wait was handled above; it keeps the switch complete.
      case ChatScriptStep::Kind::wait_confirm: break;
    }
  }
  // Both the normal end and a stop come through here, so the count goes back down either way and
  // wait_for_chat_scripts wakes.
  std::lock_guard lock(players->mutex);
  --players->playing;
  players->changed.notify_all();
}

std::vector<ChatScriptStep> default_script(const std::string& conversation) {
  return {ChatScriptStep::chat(conversation, Json{{"kind", "text"}, {"text", "OK"}}),
          ChatScriptStep::chat(conversation, Json{{"kind", "done"}, {"usage", {{"inputTokens", 5}, {"outputTokens", 1}}}})};
}

// The one part "file" of a multipart/form-data body; none when the body is not such a form.
std::optional<ChatUploadRecord> form_file(const Request& req) {
  const std::string type = req.header("content-type");
  const std::string marker = "boundary=";
  if (!type.starts_with("multipart/form-data")) return std::nullopt;
  const auto at = type.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string boundary = type.substr(at + marker.size());
  // The boundary may be sent in quotes, which are not part of it.
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.empty()) return std::nullopt;
  const std::string open = "--" + boundary + "\r\n";
  const std::string close = "\r\n--" + boundary + "--\r\n";
  const std::string& body = req.body;
  // The length test keeps the two markers from sharing bytes. With boundary "b" they take 5 and 9
  // bytes, yet the 12-byte body "--b\r\n--b--\r\n" starts with one and ends with the other.
  if (!body.starts_with(open) || !body.ends_with(close) || body.size() < open.size() + close.size()) return std::nullopt;
  const auto heads_end = body.find("\r\n\r\n", open.size());
  // The blank line must end before the closing marker begins, or the length computed for the bytes
  // below would wrap around. Equality is allowed and means an empty file.
  if (heads_end == std::string::npos || heads_end + 4 > body.size() - close.size()) return std::nullopt;
  ChatUploadRecord part;
  std::string_view heads(body.data() + open.size(), heads_end - open.size());
  while (!heads.empty()) {
    const auto eol = heads.find("\r\n");
    // The last header line has no line break left in `heads`; eol is then npos and the whole rest
    // is taken.
    std::string_view line = heads.substr(0, eol);
    heads = eol == std::string_view::npos ? std::string_view{} : heads.substr(eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name(line.substr(0, colon));
    // Header names compare without regard to case, so "Content-Type" and "content-type" are the
    // same.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    if (name == "content-type") {
      part.mime = std::string(value);
    } else if (name == "content-disposition") {
      auto quoted = [&](std::string_view key) -> std::optional<std::string> {
        const std::string k = std::string(key) + "=\"";
        // In `form-data; filename="a.txt"; name="file"` the first hit for name is inside filename,
        // after an "e"; the loop moves on to the one after the space.
        auto p = value.find(k);
        // "name=" must not be the tail of "filename=".
        while (p != std::string_view::npos && p > 0 && value[p - 1] != ' ' && value[p - 1] != ';') p = value.find(k, p + 1);
        if (p == std::string_view::npos) return std::nullopt;
        const auto start = p + k.size();
        const auto end = value.find('"', start);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(value.substr(start, end - start));
      };
      if (!value.starts_with("form-data")) return std::nullopt;
      // A missing name becomes empty and fails the field test below, while a missing filename is
      // accepted as empty.
      part.field = quoted("name").value_or("");
      part.filename = quoted("filename").value_or("");
    }
  }
  if (part.field != "file") return std::nullopt;
  part.bytes = body.substr(heads_end + 4, body.size() - close.size() - heads_end - 4);
  if (part.bytes.find("\r\n--" + boundary) != std::string::npos) return std::nullopt;  // a second part
  return part;
}

}  // namespace

// Wraps the step in the envelope of a chat event, naming the conversation it belongs to.
ChatScriptStep ChatScriptStep::chat(const std::string& conversation, Json step, std::chrono::milliseconds delay) {
  return ChatScriptStep{Kind::frame, delay,
                        Json{{"type", "chat"}, {"conversation", conversation}, {"step", std::move(step)}}.dump()};
}
// The payload goes out exactly as given, so a test can also send text that is not valid JSON.
ChatScriptStep ChatScriptStep::raw(std::string payload, std::chrono::milliseconds delay) {
  return ChatScriptStep{Kind::frame, delay, std::move(payload)};
}
// Leaves the payload empty: play reads it only for a frame.
ChatScriptStep ChatScriptStep::of(Kind kind, std::chrono::milliseconds delay) { return ChatScriptStep{kind, delay, {}}; }

std::string add_chat_conversation(FakeServer& s, FakeChatConversation conversation) {
  if (conversation.id.empty()) conversation.id = codec::Ulid::generate().to_string();
  if (conversation.updated_at.empty()) conversation.updated_at = now_text();
  // Copied first, because the conversation is moved into the map and the id is still needed as key
  // and result.
  const std::string id = conversation.id;
  s.with_model([&](Model&) { s.extension<FakeChat>().conversations[id] = std::move(conversation); });
  return id;
}

std::optional<FakeChatConversation> chat_conversation(FakeServer& s, const std::string& id) {
  // Returns a copy taken under the lock, so a test sees one moment and has to ask again for later
  // changes.
  return s.with_model([&](Model&) -> std::optional<FakeChatConversation> {
    auto& all = s.extension<FakeChat>().conversations;
    const auto it = all.find(id);
    if (it == all.end()) return std::nullopt;
    return it->second;
  });
}

void set_chat_script(FakeServer& s, const std::string& id, std::vector<ChatScriptStep> script) {
  // Counts from the next posted turn; a script already playing keeps its own copy.
  s.with_model([&](Model&) { s.extension<FakeChat>().conversations[id].script = std::move(script); });
}

void remove_chat_conversation(FakeServer& s, const std::string& id) {
  s.with_model([&](Model&) { s.extension<FakeChat>().conversations.erase(id); });
}

bool wait_for_chat_scripts(FakeServer& s, std::chrono::milliseconds limit) {
  auto players = players_of(s);
  std::unique_lock lock(players->mutex);
  // True as soon as nothing plays, at once if nothing was started; false when the limit passes
  // first, for instance while a script still waits for a confirmation.
  return players->changed.wait_for(lock, limit, [&] { return players->playing == 0; });
}

void install_chat_routes(FakeServer& s) {
  const std::string c = "/api/v1/chat/conversations";
  // Made before any route is registered, so the message and confirm handlers can capture it and
  // the stop hook is in place before the first thread starts.
  auto players = players_of(s);

  s.on("GET", c, [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    Json list = Json::array();
    s.with_model([&](Model&) {
      for (const auto& [id, conv] : s.extension<FakeChat>().conversations) {
        if (conv.user == caller->user_id) list.push_back(summary(conv));
      }
    });
    write_json(res, 200, list);
  });

  s.on("POST", c, [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    auto body = json_body(req, res);
    if (!body) return;
    FakeChatConversation conv;
    conv.user = caller->user_id;
    conv.title = body->value("title", std::string("New conversation"));
    // A vault that is null or not a string counts as none.
    if (body->contains("vault") && (*body)["vault"].is_string()) conv.vault = (*body)["vault"].get<std::string>();
    // Called outside with_model, because add_chat_conversation enters it itself.
    write_json(res, 200, Json{{"id", add_chat_conversation(s, std::move(conv))}});
  });

  s.on("POST", c + "/import", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    auto body = json_body(req, res);
    if (!body) return;
    FakeChatConversation conv;
    conv.user = caller->user_id;
    conv.title = body->value("title", std::string("Conversation"));
    conv.endpoint = body->value("endpoint", std::string());
    if (body->contains("messages") && (*body)["messages"].is_array()) {
      conv.messages = (*body)["messages"];
      conv.imported_messages = conv.messages.size();
    }
    if (body->contains("uploads") && (*body)["uploads"].is_array()) conv.imported_uploads = (*body)["uploads"].size();
    // The record of the import keeps the number of uploads in place of their contents: a body with
    // three uploads is kept with "uploadCount" 3.
    Json kept = *body;
    kept.erase("uploads");
    kept["uploadCount"] = conv.imported_uploads;
    conv.imports.push_back(std::move(kept));
    write_json(res, 200, Json{{"id", add_chat_conversation(s, std::move(conv))}});
  });

  s.on("GET", c + "/([^/]+)", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    s.with_model([&](Model&) {
      auto* conv = owned(s.extension<FakeChat>(), *caller, req.captures[0], res);
      if (!conv) return;
      Json out = summary(*conv);
      out["messages"] = conv->messages;
      write_json(res, 200, out);
    });
  });

  s.on("DELETE", c + "/([^/]+)", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    s.with_model([&](Model&) {
      auto& chat = s.extension<FakeChat>();
      if (!owned(chat, *caller, req.captures[0], res)) return;
      chat.conversations.erase(req.captures[0]);
      write_json(res, 200, Json::object());
    });
  });

  s.on("POST", c + "/([^/]+)/messages", [&s, players](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    auto body = json_body(req, res);
    if (!body) return;
    if (!body->contains("text") || !(*body)["text"].is_string()) {
      write_error(res, 400, "bad_request", "a turn needs a text");
      return;
    }
    // Filled under the model's lock and handed to the thread, so that the player never has to read
    // the model.
    std::vector<ChatScriptStep> script;
    std::vector<std::string> devices;
    const std::string id = req.captures[0];
    bool found = s.with_model([&](Model& m) {
      auto* conv = owned(s.extension<FakeChat>(), *caller, id, res);
      if (!conv) return false;
      conv->turns.push_back(*body);
      conv->messages.push_back(Json{{"role", "user"}, {"content", (*body)["text"]}});
      conv->updated_at = now_text();
      // A script that was set replaces the default even when it is empty, and then nothing is
      // sent.
      script = conv->script.value_or(default_script(id));
      devices = devices_of_user(m, caller->user_id);
      return true;
    });
    if (!found) return;
    // Held to the end of the handler. A player takes the same mutex before its first step, so no
    // frame goes out before the answer below has been written into `res`.
    std::lock_guard lock(players->mutex);
    // Tested under the mutex that the stop hook uses: a thread added after the hook took the list
    // would not be joined.
    if (players->stopping) return;
    // Raised before the thread exists, so a test that waits right after the answer cannot find
    // zero too early.
    ++players->playing;
    // std::ref is needed because std::thread copies its arguments and play takes the server by
    // reference. The confirmation count is copied here, under the mutex, as the script's starting
    // point.
    players->threads.emplace_back(play, std::ref(s), players, id, std::move(devices), std::move(script),
                                  players->confirms[id]);
    write_json(res, 200, Json::object());
  });

  s.on("POST", c + "/([^/]+)/confirm", [&s, players](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    auto body = json_body(req, res);
    if (!body) return;
    const std::string id = req.captures[0];
    bool found = s.with_model([&](Model&) {
      auto* conv = owned(s.extension<FakeChat>(), *caller, id, res);
      if (!conv) return false;
      conv->confirms.push_back(*body);
      return true;
    });
    if (!found) return;
    {
      std::lock_guard lock(players->mutex);
      // Counted apart from the stored bodies, because the players wait on this mutex and not on
      // the model's lock. The increment comes before the notification, so a woken player sees it.
      ++players->confirms[id];
    }
    players->changed.notify_all();
    write_json(res, 200, Json::object());
  });

  s.on("POST", c + "/([^/]+)/uploads", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    s.with_model([&](Model&) {
      auto* conv = owned(s.extension<FakeChat>(), *caller, req.captures[0], res);
      if (!conv) return;
      // The form is read only after the ownership check, so an unknown conversation answers 404
      // even when the body is malformed.
      auto part = form_file(req);
      if (!part) {
        write_error(res, 400, "bad_request", "not a form with one file");
        return;
      }
      part->id = codec::Ulid::generate().to_string();
      // Built before the move below, which empties the part.
      Json out{{"id", part->id}, {"name", part->filename}, {"mime", part->mime}, {"size", part->bytes.size()}};
      conv->uploads.push_back(std::move(*part));
      write_json(res, 200, out);
    });
  });

  s.on("PUT", c + "/([^/]+)/endpoint", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    auto body = json_body(req, res);
    if (!body) return;
    s.with_model([&](Model&) {
      auto* conv = owned(s.extension<FakeChat>(), *caller, req.captures[0], res);
      if (!conv) return;
      // A body without "endpoint" sets it back to empty.
      conv->endpoint = body->value("endpoint", std::string());
      write_json(res, 200, Json::object());
    });
  });

  s.on("POST", c + "/([^/]+)/file", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    auto body = json_body(req, res);
    if (!body) return;
    s.with_model([&](Model&) {
      auto* conv = owned(s.extension<FakeChat>(), *caller, req.captures[0], res);
      if (!conv) return;
      conv->files.push_back(*body);
      std::string path = body->value("asPage", std::string());
      // "notes/a" answers "notes/a.md" and "a.md" stays as it is. No page is written; only the
      // request body is kept.
      if (!path.ends_with(".md")) path += ".md";
      write_json(res, 200, Json{{"path", path}});
    });
  });

  s.on("POST", c + "/([^/]+)/import", [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    auto body = json_body(req, res);
    if (!body) return;
    s.with_model([&](Model&) {
      auto* conv = owned(s.extension<FakeChat>(), *caller, req.captures[0], res);
      if (!conv) return;
      // Anything but an array counts as 0, so the loop below runs only over a real list.
      const std::size_t messages = body->contains("messages") && (*body)["messages"].is_array() ? (*body)["messages"].size() : 0;
      const std::size_t uploads = body->contains("uploads") && (*body)["uploads"].is_array() ? (*body)["uploads"].size() : 0;
      if (messages) {
        for (const auto& m : (*body)["messages"]) conv->messages.push_back(m);
      }
      // The totals grow with each import while "uploadCount" holds this request alone: after 2
      // earlier uploads, a body with 3 records 3 and brings the total to 5.
      conv->imported_messages += messages;
      conv->imported_uploads += uploads;
      Json kept = *body;
      kept.erase("uploads");
      kept["uploadCount"] = uploads;
      conv->imports.push_back(std::move(kept));
      write_json(res, 200, Json::object());
    });
  });
}

}  // namespace nimbrel::fakeserver
