#pragma once
// The scripted model servers: POST /v1/chat/completions, /v1/responses and /v1/messages (no
// token), and a server's chat proxy POST /api/v1/providers/{id}/chat (Bearer). Each path
// answers the replies the test queued for it, one per request, in order; with none queued it
// answers a short "OK" in its own format. Transcripts are byte-for-byte bodies kept under
// testing/fakeserver/model/.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbrel::fakeserver {

class FakeServer;

inline constexpr std::string_view chat_completions_path = "/v1/chat/completions";
inline constexpr std::string_view responses_path = "/v1/responses";
inline constexpr std::string_view messages_path = "/v1/messages";
// The proxy's replies are queued under this path, whatever the provider id.
inline constexpr std::string_view proxy_chat_path = "/api/v1/providers/{id}/chat";

struct ModelReply {
  int status = 200;
  std::multimap<std::string, std::string> headers;  // e.g. {"retry-after", "1"}
  std::string body;
  std::string content_type = "text/event-stream";
  // The body in pieces of these sizes (the last size repeats); empty: one piece.
  std::vector<std::size_t> piece_sizes;
  std::chrono::milliseconds pause{0};  // before each piece
  std::optional<std::size_t> cut_after;  // bytes, then the connection ends mid-body
  bool hang = false;                     // after the body, nothing more until the server stops

  static ModelReply of(std::string body) {
    ModelReply r;
    r.body = std::move(body);
    return r;
  }
  static ModelReply status_only(int status, std::string body = R"({"error":{"message":"scripted"}})") {
    ModelReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
  }
};

void script_model_replies(FakeServer& server, std::string_view path, std::vector<ModelReply> replies);

// The bytes of testing/fakeserver/model/{name}; empty when the file is missing.
std::string model_transcript(std::string_view name);

// The server's provider API below /api/v1 (Bearer): GET /providers answers the seeded list
// (the stored providers appended); PUT /providers/{id} stores any JSON and echoes it;
// POST /providers/{id}/test answers {"ok","model","latencyMs"}; DELETE /providers/{id} and
// POST /providers/{id}/logout answer {}; an unknown id is 404.
void seed_server_providers(FakeServer& server, nlohmann::json list);
std::map<std::string, nlohmann::json> server_providers(FakeServer& server);

}  // namespace nimbrel::fakeserver
