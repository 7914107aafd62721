#pragma once
// The engine's transport over the fake server's conversation model, without a network:
// 2xx answers as JSON, 409 as conflict, every other answer (or one that is not JSON) as
// transport. Also runs a sync to its end on the calling thread.
#include <functional>

#include <nlohmann/json.hpp>

#include "libs/e2e/conversation_sync.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/mls_conversations.h"

namespace nimbrel::e2e::testing {

class ModelTransport : public EngineTransport {
 public:
  ModelTransport(fakeserver::MlsConversations& model, fakeserver::MlsCaller caller)
      : model_(model), caller_(std::move(caller)) {}

  runtime::asio::awaitable<Result<nlohmann::json, E2eError>> request(
      std::string method, std::string path, std::optional<nlohmann::json> body) override {
    if (before_answer) before_answer(method, path);
    co_return answer(method, path, body ? body->dump() : std::string());
  }
  // Runs before each request of a sync is answered.
  std::function<void(const std::string& method, const std::string& path)> before_answer;

  Result<nlohmann::json, E2eError> answer(const std::string& method, const std::string& path,
                                          const std::string& body) {
    const fakeserver::MlsAnswer a = model_.handle(caller_, method, path, body);
    paths.push_back(method + " " + path);
    auto json = nlohmann::json::parse(a.body, nullptr, false);
    if (a.status == 409) return fail(E2eError::conflict(json.is_discarded() ? a.body : json["error"].value("message", "")));
    if (a.status / 100 != 2) return fail(E2eError::transport("the server answered " + std::to_string(a.status)));
    if (json.is_discarded()) return fail(E2eError::transport("the server's answer is not JSON"));
    return json;
  }

  std::vector<std::string> paths;  // "METHOD path" of every request, in order

 private:
  fakeserver::MlsConversations& model_;
  fakeserver::MlsCaller caller_;
};

template <class T>
T run(runtime::asio::awaitable<T> body) {
  runtime::IoRunner runner(0);
  auto outcome = runner.block_on(std::move(body));
  EXPECT_TRUE(outcome.has_value());
  return std::move(*outcome);
}

}  // namespace nimbrel::e2e::testing

namespace nimbrel::e2e {
// Test output for sync outcomes and their errors.
inline void PrintTo(const Result<SyncOutcome, E2eError>& r, std::ostream* os) {
  if (r) *os << "outcome " << static_cast<int>(*r);
  else *os << r.error().message();
}
}  // namespace nimbrel::e2e
