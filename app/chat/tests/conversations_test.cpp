// The chat area's calls wherever a conversation lives, against the fake server, and the
// upload's reading of base64.
#include <gtest/gtest.h>

#include <functional>

#include "app/chat/chat_routes.h"
#include "app/chat/chat_server.h"
#include "app/chat/conversations.h"
#include "app/chat/tests/chat_fixture.h"
#include "testing/run_program.h"

namespace nimbrel::app::chat {
namespace {

using Json = nlohmann::json;
using testing::ChatFixture;
using testing::server_id;

TEST(ChatUploadText, Base64AsUploadsTakeIt) {
  // Whatever python3's base64.b64encode gives back for bytes passes, padded or not.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},         {" YQ==\n", "a"}, {"YQ", "a"},      {"YQ=", std::nullopt}, {"YR==", std::nullopt},
      {"-_8=", std::nullopt}, {"YW Jj", std::nullopt}, {"YWJj", "abc"}};
  for (const auto& [text, bytes] : cases) {
    auto decoded = decode_upload_base64(text);
    if (bytes) {
      ASSERT_TRUE(decoded) << text;
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *bytes) << text;
    } else {
      EXPECT_FALSE(decoded) << text;
    }
  }
  if (nimbrel::testing::program_available("python3")) {
    for (std::string sample : {"", "a", "ab", "abc", "\xff\xfe\x00z"}) {
      auto encoded = nimbrel::testing::program_output(
          {"python3", "-c", "import base64,sys; sys.stdout.write(base64.b64encode(sys.stdin.buffer.read()).decode())"},
          {.input = sample});
      ASSERT_TRUE(encoded);
      auto decoded = decode_upload_base64(*encoded);
      ASSERT_TRUE(decoded) << *encoded;
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), sample);
    }
  }
  EXPECT_EQ(sanitize_header_text("a\"b\r\nc\xc3\xa9"), "a_b__c\xc3\xa9");
  for (const auto& [text, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"", 0}, {"YQ==", 1}, {"YQ", 1}, {"YWI=", 2}, {"YWI", 2}, {"YWJj", 3}, {"YWJjZA==", 4}}) {
    EXPECT_EQ(decoded_size(text), size) << text;
  }
}

class Conversations : public ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    ASSERT_TRUE(change_prefs(*state, [](Prefs& p) {
      p.providers.push_back(DeviceProvider{.id = "fake", .kind = "chat", .adapter = "openai", .default_model = "m1"});
    }));
  }
  // Requests of any method to the server's chat routes.
  std::size_t chat_requests() {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path.starts_with("/api/v1/chat/conversations");
    return n;
  }
};

enum class Kept { device, server, remembered_gone };

ChatResult<std::string> confirm_unknown_question(SharedState state, std::string conversation) {
  chat_args::ConfirmArgs args{.conversation = std::move(conversation), .confirm = "no-such-question", .allow = true};
  auto answered = co_await answer_question(std::move(state), std::move(args));
  if (!answered) co_return fail(std::move(answered.error()));
  co_return std::string("answered");
}

// Each area call decides between this device's store and the server; where the conversation
// is kept, whether the change is allowed and whether it is found there are the three things
// that change the outcome.
TEST_F(Conversations, EachCallWorksWhereTheConversationIsKept) {
  using Call = std::function<ChatResult<std::string>(SharedState, std::string)>;
  const std::string server_model = "server:" + std::string(server_id) + ":p2";
  auto change_to = [](std::string endpoint) -> Call {
    return [endpoint](SharedState state, std::string conversation) {
      chat_args::EndpointSetArgs args{.conversation = std::move(conversation), .endpoint = endpoint};
      return change_endpoint(std::move(state), std::move(args));
    };
  };
  const Call confirm_unknown = &confirm_unknown_question;
  struct Cell {
    std::string name;
    Kept kept;
    Call call;
    std::optional<std::string> answer;  // none: refused with `refused`
    std::optional<ShellError> refused;
    std::optional<fakeserver::FaultRule> fault{};
  };
  const std::vector<Cell> cells = {
      {"device ok", Kept::device, change_to("device:fake"), "device:fake", std::nullopt},
      {"device conflict", Kept::device, change_to(server_model), std::nullopt,
       ShellError::conflict("a conversation on this device continues on a model on this device")},
      // The locator has just found the row, so a device conversation's own change cannot miss
      // it; what a device conversation may not find is an open question of its turn.
      {"device not found", Kept::device, confirm_unknown, std::nullopt, ShellError::not_found("no such open question")},
      {"server ok", Kept::server, change_to(server_model), server_model, std::nullopt},
      {"server conflict", Kept::server, change_to("device:fake"), std::nullopt,
       ShellError::conflict("a conversation on a server continues on a model of that server")},
      {"server conflict, the server's own", Kept::server, change_to(server_model), std::nullopt,
       ShellError::conflict("the turn is still running"),
       fakeserver::FaultRule{"PUT", "/api/v1/chat/conversations/[^/]+/endpoint",
                             fakeserver::Fault::answer(409, R"({"error":{"code":"conflict","message":"the turn is still running"}})"),
                             1}},
      {"server not found", Kept::remembered_gone, change_to(server_model), std::nullopt,
       ShellError::not_found("no such conversation")},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.name);
    std::string conversation;
    switch (cell.kept) {
      case Kept::device: conversation = device_conversation(); break;
      case Kept::server: conversation = server_conversation(); break;
      case Kept::remembered_gone:
        conversation = codec::Ulid::generate().to_string();
        remember_server_conversation(*state, conversation, server.url(), "");
        break;
    }
    server.clear_log();
    if (cell.fault) server.inject(*cell.fault);
    auto outcome = wait(cell.call(state, conversation));
    if (cell.answer) {
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_EQ(*outcome, *cell.answer);
    } else {
      ASSERT_FALSE(outcome) << *outcome;
      EXPECT_EQ(outcome.error().code, cell.refused->code);
      EXPECT_EQ(outcome.error().message(), cell.refused->message());
    }
    // This device's conversations never reach the server; a server's are asked there.
    EXPECT_EQ(chat_requests() > 0, cell.kept != Kept::device);
    if (cell.kept == Kept::device && cell.answer) {
      EXPECT_EQ(wait(load_conversation(state->chat_db, conversation)).value().endpoint, *cell.answer);
    }
    if (cell.kept == Kept::server) {
      // Remembered only once the server took it.
      EXPECT_EQ(server_conversation_route(*state, conversation)->endpoint, cell.answer.value_or(""));
    }
  }
}

}  // namespace
}  // namespace nimbrel::app::chat
