/*
 * Serves scripted model replies and a small provider store over the fake server's routes. Replies
 * are queued by path, either in process or through /testing/model/script; next_reply takes the
 * oldest or builds a default, and answer turns it into the response's stream script. Queues and
 * providers live in the server's extension objects and are touched inside with_model, so handlers
 * and test code share its lock. The handlers hold the server by reference, so it must outlive
 * them.
 */
#include "testing/fakeserver/model_routes.h"

#include <deque>
#include <fstream>
#include <iterator>

#include "testing/fakeserver/fake_server.h"

#ifndef NIMBREL_FAKESERVER_MODEL_DIR
// The fallback is a relative path, so model_transcript then depends on the working directory. A
// build can define its own.
#define NIMBREL_FAKESERVER_MODEL_DIR "testing/fakeserver/model"
#endif

namespace nimbrel::fakeserver {

namespace {

// std::less<> lets next_reply look up a string_view without building a std::string.
struct ModelScripts {
  std::map<std::string, std::deque<ModelReply>, std::less<>> queued;
};

// seeded is the list a test supplies as a whole; stored holds what PUT wrote, keyed by the id in
// the URL.
struct ServerProviders {
  nlohmann::json seeded = nlohmann::json::array();
  std::map<std::string, nlohmann::json> stored;
};

// Each format says "OK" and reports 5 input tokens and 1 output token, so expectations can be
// shared. The last return serves any path that is not one of the three model endpoints, in
// practice the proxy's.
std::string default_body(std::string_view path) {
  if (path == chat_completions_path) {
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"OK\"}}]}\n\n"
           "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":1}}\n\n"
           "data: [DONE]\n\n";
  }
  if (path == responses_path) {
    return "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":\"OK\"}\n\n"
           "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"usage\":"
           "{\"input_tokens\":5,\"output_tokens\":1}}}\n\n";
  }
  if (path == messages_path) {
    return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":5}}}\n\n"
           "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
           "{\"type\":\"text_delta\",\"text\":\"OK\"}}\n\n"
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":1}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  }
  return "data: {\"type\":\"text\",\"data\":\"OK\"}\n\n"
         "data: {\"type\":\"done\",\"data\":{\"inputTokens\":5,\"outputTokens\":1}}\n\n";
}

void answer(Response& res, ModelReply reply) {
  res.status = reply.status;
  res.headers = std::move(reply.headers);
  res.content_type = std::move(reply.content_type);
  auto script = std::make_shared<StreamScript>();
  script->pause = reply.pause;
  script->cut_after = reply.cut_after;
  script->hang = reply.hang;
  // A view into reply.body, which therefore must not be moved from while the pieces are cut.
  std::string_view body = reply.body;
  std::size_t n = 0;
  while (!body.empty()) {
    // Sizes {3, 5} cut a 12-byte body into 3, 5 and 4: from the third piece on, the index stays at
    // the last size, and substr shortens the final piece. A size of 0 counts as 1, or the loop
    // would never end. An empty body gives a script with no pieces.
    const std::size_t size = reply.piece_sizes.empty()
                                 ? body.size()
                                 : std::max<std::size_t>(1, reply.piece_sizes[std::min(n, reply.piece_sizes.size() - 1)]);
    script->pieces.emplace_back(body.substr(0, size));
    body.remove_prefix(std::min(size, body.size()));
    ++n;
  }
  res.stream = std::move(script);
}

// Looking up and popping happen in one with_model call, so two requests cannot take the same
// reply. A drained queue falls back to the default.
ModelReply next_reply(FakeServer& server, std::string_view path) {
  return server.with_model([&](Model&) {
    auto& scripts = server.extension<ModelScripts>();
    const auto it = scripts.queued.find(path);
    if (it == scripts.queued.end() || it->second.empty()) return ModelReply::of(default_body(path));
    ModelReply reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
  });
}

// Works on a copy, so seeded stays as given. Stored values follow in id order, exactly as they
// were PUT, with no id added.
nlohmann::json provider_list(ServerProviders& p) {
  nlohmann::json list = p.seeded;
  for (const auto& [id, value] : p.stored) list.push_back(value);
  return list;
}

}  // namespace

// Appends to whatever is still queued, so repeated calls extend the script.
void script_model_replies(FakeServer& server, std::string_view path, std::vector<ModelReply> replies) {
  server.with_model([&](Model&) {
    auto& queue = server.extension<ModelScripts>().queued[std::string(path)];
    for (auto& r : replies) queue.push_back(std::move(r));
  });
}

std::string model_transcript(std::string_view name) {
  std::ifstream in(std::string(NIMBREL_FAKESERVER_MODEL_DIR) + "/" + std::string(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void seed_server_providers(FakeServer& server, nlohmann::json list) {
  server.with_model([&](Model&) { server.extension<ServerProviders>().seeded = std::move(list); });
}

// Returns a copy that can be read without the lock, of the stored providers only, not the seeded
// ones.
std::map<std::string, nlohmann::json> server_providers(FakeServer& server) {
  return server.with_model([&](Model&) { return server.extension<ServerProviders>().stored; });
}

void install_model_routes(FakeServer& s) {
  for (const std::string_view path : {chat_completions_path, responses_path, messages_path}) {
    // path is captured by value because the loop variable is gone when a request arrives; the text
    // it views is a constant.
    s.on("POST", std::string(path), [&s, path](const Request&, Response& res) { answer(res, next_reply(s, path)); });
  }
  // For tests in another process: queue replies ({"path", "replies": [body, ...]}) and read
  // back the bodies the model paths were sent, oldest first.
  s.on("POST", "/testing/model/script", [&s](const Request& req, Response& res) {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // gets the same 400 as a missing field.
    const auto value = nlohmann::json::parse(req.body, nullptr, false);
    if (!value.is_object() || !value.contains("path") || !value["path"].is_string() || !value.contains("replies") ||
        !value["replies"].is_array()) {
      write_error(res, 400, "bad_request", "path and replies are required");
      return;
    }
    std::vector<ModelReply> replies;
    for (const auto& body : value["replies"]) {
      // Entries that are not strings are skipped. Replies queued here have the defaults of
      // ModelReply: status 200, sent as an event stream in one piece.
      if (body.is_string()) replies.push_back(ModelReply::of(body.get<std::string>()));
    }
    script_model_replies(s, value["path"].get<std::string>(), std::move(replies));
    res.status = 200;
    res.content_type = "application/json";
    res.body = "{}";
  });
  s.on("GET", "/testing/model/log", [&s](const Request&, Response& res) {
    nlohmann::json bodies = nlohmann::json::array();
    for (const auto& r : s.requests()) {
      // Chat requests to the provider proxy are not part of this log.
      if (r.path == chat_completions_path || r.path == responses_path || r.path == messages_path) bodies.push_back(r.body);
    }
    res.status = 200;
    res.content_type = "application/json";
    res.body = bodies.dump();
  });
  s.on("POST", "/api/v1/providers/([^/]+)/chat", [&s](const Request& req, Response& res) {
    if (!s.authorize(req, res)) return;
    // The captured id is not used: all providers draw from one queue, and an unknown id is
    // answered too.
    answer(res, next_reply(s, proxy_chat_path));
  });

  // Writes the 404 itself, so a handler only has to return on false. Handlers copy this lambda,
  // since the local one ends with install_model_routes.
  const auto known = [&s](const std::string& id, Response& res) {
    const bool found = s.with_model([&](Model&) {
      auto& p = s.extension<ServerProviders>();
      if (p.stored.contains(id)) return true;
      for (const auto& item : p.seeded) {
        if (item.is_object() && item.value("id", "") == id) return true;
      }
      return false;
    });
    if (!found) write_error(res, 404, "not_found", "no provider " + id);
    return found;
  };
  s.on("GET", "/api/v1/providers", [&s](const Request& req, Response& res) {
    if (!s.authorize(req, res)) return;
    res.json(200, s.with_model([&](Model&) { return provider_list(s.extension<ServerProviders>()); }).dump());
  });
  s.on("PUT", "/api/v1/providers/([^/]+)", [&s](const Request& req, Response& res) {
    if (!s.authorize(req, res)) return;
    auto value = nlohmann::json::parse(req.body, nullptr, false);
    // Any valid JSON passes, even a bare number or null, and replaces what the id held before.
    if (value.is_discarded()) return write_error(res, 400, "bad_request", "not JSON");
    s.with_model([&](Model&) { s.extension<ServerProviders>().stored[req.captures[0]] = value; });
    res.json(200, value.dump());
  });
  s.on("POST", "/api/v1/providers/([^/]+)/test", [&s, known](const Request& req, Response& res) {
    // The order matters: known runs only after authorize succeeds, so a refused request does not
    // get a second error written over the first.
    if (!s.authorize(req, res) || !known(req.captures[0], res)) return;
    res.json(200, R"({"latencyMs":7,"model":"server-model","ok":true})");
  });
  s.on("DELETE", "/api/v1/providers/([^/]+)", [&s, known](const Request& req, Response& res) {
    if (!s.authorize(req, res) || !known(req.captures[0], res)) return;
    s.with_model([&](Model&) { s.extension<ServerProviders>().stored.erase(req.captures[0]); });
    res.json(200, "{}");
  });
  s.on("POST", "/api/v1/providers/([^/]+)/logout", [&s, known](const Request& req, Response& res) {
    if (!s.authorize(req, res) || !known(req.captures[0], res)) return;
    res.json(200, "{}");
  });
}

}  // namespace nimbrel::fakeserver
