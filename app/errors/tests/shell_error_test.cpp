/*
 * Checks how errors are read from server answers, written out and converted from other layers. For
 * the document cases a local HTTP server on its own thread serves a table of answers, a real
 * client fetches each one by its index, and error_for() turns the outcome into a ShellError that
 * is compared whole. The unreachable-server test takes the same client path without that server,
 * and the other tests call the functions directly.
 */
#include "app/errors/shell_error.h"

#include <gtest/gtest.h>

#include "testing/closed_port.h"
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>

#include "platform/http/client.h"
#include "libs/e2e/e2e_error.h"

namespace nimbrel::app {
namespace {

using Json = nlohmann::json;

// A server on 127.0.0.1 that answers /case/{n} with the n-th status and body.
struct Answer {
  int status;
  std::string body;
  std::string content_type = "application/json";
};

class AnswerServer {
 public:
  // The handler reaches the answers through this, so the object must stay at one address while the
  // thread runs. The port is bound before the thread starts, which makes url() valid once the
  // constructor returns, and the wait at the end keeps a caller from connecting or stopping too
  // early.
  explicit AnswerServer(std::vector<Answer> answers) : answers_(std::move(answers)) {
    server_.Get(R"(/case/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      // The captured digits are the index: /case/3 answers with answers_[3], and at() throws for
      // an index past the end.
      const Answer& a = answers_.at(std::stoul(req.matches[1]));
      res.status = a.status;
      if (!a.body.empty()) res.set_content(a.body, a.content_type);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~AnswerServer() {
    server_.stop();
    // The thread has to end before the members go: it uses answers_ and server_, and destroying a
    // thread that is still joinable terminates the program.
    thread_.join();
  }
  std::string url(std::size_t n) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/case/" + std::to_string(n);
  }

 private:
  std::vector<Answer> answers_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

Result<http::Response, http::Error> get(const std::string& url) {
  http::ClientOptions options;
  // A followed redirect would hide the 301 row's own status.
  options.follow_redirects = false;
  auto client = http::Client::create(options);
  if (!client) return fail(client.error());
  boost::asio::io_context io;
  auto request = http::Request::make("GET", url);
  auto future = boost::asio::co_spawn(io, client->send(std::move(request)), boost::asio::use_future);
  // run() returns once the coroutine has finished, so the future is ready on the next line.
  // Waiting on it first would hang, since nothing else drives this loop.
  io.run();
  return future.get();
}

// What the request code does with a failed answer: the status and the body text.
ShellError error_for(const std::string& url) {
  auto response = get(url);
  if (!response) return server_unreachable(response.error());
  return error_from_response(static_cast<std::uint16_t>(response->status), response->body);
}

// Serves as a readable document with statuses 404, 500 and 503, the last time with white space
// around it, and with 502 as an unusable one once an x is appended.
const std::string not_found_document =
    R"({"error":{"code":"not_found","message":"no such vault","details":{"vault":"01ARZ3NDEKTSV4RRFFQ69G5FAV"}}})";

TEST(ErrorFromResponse, ReadsTheDocumentOrFallsBackToTheStatus) {
  struct Case {
    Answer answer;
    ShellError expected;
  };
  // The details stay at make()'s empty object, so a status error and a document without details
  // differ in that field.
  const auto status_error = [](ErrorCode code, int status) {
    return ShellError::make(code, "the server answered " + std::to_string(status));
  };
  const Json vault_details = {{"vault", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}};
  // Missing details are read as null, not as an empty object. Unknown keys and key order do not
  // matter, but a repeated error, message or details key makes the document unusable, as do a
  // missing or mistyped code or message, an unknown code, trailing bytes and invalid UTF-8. An
  // unusable document contributes nothing: the 409 row with "gone" and "m" yields conflict and
  // "the server answered 409".
  const std::vector<Case> cases = {
      // A readable document wins, whatever the status.
      {{404, not_found_document}, ShellError::make(ErrorCode::not_found, "no such vault", vault_details)},
      {{500, not_found_document}, ShellError::make(ErrorCode::not_found, "no such vault", vault_details)},
      {{409, R"({"error":{"code":"conflict","message":"taken"}})"},
       ShellError::make(ErrorCode::conflict, "taken", nullptr)},
      {{400, R"({"error":{"code":"missing_chunks","message":"send them","details":[1,2]}})"},
       ShellError::make(ErrorCode::missing_chunks, "send them", Json::array({1, 2}))},
      {{400, R"({"error":{"details":null,"message":"x","code":"policy_unsupported","extra":1}})"},
       ShellError::make(ErrorCode::policy_unsupported, "x", nullptr)},
      {{403, R"({"before":[1,{"error":2}],"error":{"code":"forbidden","message":"no"},"after":"x"})"},
       ShellError::make(ErrorCode::forbidden, "no", nullptr)},
      {{503, " \n" + not_found_document + "\n "},
       ShellError::make(ErrorCode::not_found, "no such vault", vault_details)},
      // Bodies that are no usable document.
      {{429, "<html><body>slow down</body></html>", "text/html"}, status_error(ErrorCode::rate_limited, 429)},
      {{418, ""}, status_error(ErrorCode::internal, 418)},
      {{301, ""}, status_error(ErrorCode::internal, 301)},
      {{500, ""}, status_error(ErrorCode::internal, 500)},
      {{400, "   "}, status_error(ErrorCode::bad_request, 400)},
      {{401, "null"}, status_error(ErrorCode::unauthorized, 401)},
      {{403, R"(["error"])"}, status_error(ErrorCode::forbidden, 403)},
      {{404, R"({"error":{"code":"Not_Found","message":"m"}})"}, status_error(ErrorCode::not_found, 404)},
      {{409, R"({"error":{"code":"gone","message":"m"}})"}, status_error(ErrorCode::conflict, 409)},
      {{503, R"({"error":"unavailable"})"}, status_error(ErrorCode::unavailable, 503)},
      {{400, R"({"error":{"code":"conflict","message":"a"},"error":{"code":"conflict","message":"a"}})"},
       status_error(ErrorCode::bad_request, 400)},
      {{400, R"({"error":{"code":"conflict","message":"a","message":"b"}})"},
       status_error(ErrorCode::bad_request, 400)},
      {{400, R"({"error":{"code":"conflict","message":"a","details":1,"details":2}})"},
       status_error(ErrorCode::bad_request, 400)},
      {{400, R"({"error":{"code":"conflict"}})"}, status_error(ErrorCode::bad_request, 400)},
      {{400, R"({"error":{"message":"m"}})"}, status_error(ErrorCode::bad_request, 400)},
      {{400, R"({"error":{"code":5,"message":"m"}})"}, status_error(ErrorCode::bad_request, 400)},
      {{400, R"({"error":{"code":{"conflict":null},"message":"m"}})"}, status_error(ErrorCode::bad_request, 400)},
      {{400, R"({"error":{"code":"conflict","message":null}})"}, status_error(ErrorCode::bad_request, 400)},
      {{400, R"({"other":1})"}, status_error(ErrorCode::bad_request, 400)},
      {{400, R"([{"code":"conflict","message":"m"}])"}, status_error(ErrorCode::bad_request, 400)},
      {{502, not_found_document + "x"}, status_error(ErrorCode::internal, 502)},
      {{502, R"({"error":{"code":"conflict","message":"m"})"}, status_error(ErrorCode::internal, 502)},
      {{502, "{\"error\":{\"code\":\"conflict\",\"message\":\"\xff\"}}"}, status_error(ErrorCode::internal, 502)},
  };
  std::vector<Answer> answers;
  for (const auto& c : cases) answers.push_back(c.answer);
  AnswerServer server(answers);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].answer.body);
    EXPECT_EQ(error_for(server.url(i)), cases[i].expected);
  }
}

// No server is needed here, as the status is passed in directly. The rows after 503 have no code
// of their own and fall back to internal; 0 and 65535 are the two ends of the status type's range.
TEST(ErrorFromResponse, EveryStatusWithoutADocument) {
  const std::pair<std::uint16_t, ErrorCode> table[] = {
      {400, ErrorCode::bad_request}, {401, ErrorCode::unauthorized}, {403, ErrorCode::forbidden},
      {404, ErrorCode::not_found},   {409, ErrorCode::conflict},     {429, ErrorCode::rate_limited},
      {503, ErrorCode::unavailable}, {402, ErrorCode::internal},    {500, ErrorCode::internal},
      {502, ErrorCode::internal},   {0, ErrorCode::internal},       {65535, ErrorCode::internal},
  };
  for (const auto& [status, code] : table) {
    const ShellError e = error_from_response(status, "");
    EXPECT_EQ(e.code, code) << status;
    EXPECT_EQ(e.message(), "the server answered " + std::to_string(status));
    EXPECT_EQ(e.details, Json::object());
  }
}

using nimbrel::testing::ClosedPort;

TEST(ServerUnreachable, MessageNeverCarriesTheUrl) {
  ClosedPort closed;
  const std::string url =
      "http://127.0.0.1:" + std::to_string(closed.port()) + "/api/v1/vaults?token=secret-token";
  const ShellError e = error_for(url);
  EXPECT_EQ(e.code, ErrorCode::unavailable);
  EXPECT_TRUE(e.message().starts_with("the server cannot be reached: ")) << e.message();
  EXPECT_GT(e.message().size(), std::string_view("the server cannot be reached: ").size());
  // Host, port, path and query value are searched for one by one, since a message could carry a
  // part without repeating the whole URL.
  for (const std::string& part : {url, std::string("127.0.0.1"), std::to_string(closed.port()),
                                 std::string("secret-token"), std::string("/api/v1")}) {
    EXPECT_EQ(e.message().find(part), std::string::npos) << part << " in " << e.message();
  }
  EXPECT_EQ(e.details, Json::object());
}

// The two forms order keys differently: nlohmann::json sorts them, which puts details before
// message, while the headless writer keeps code, message, details. The written strings are
// compared because comparing JSON values would ignore the order.
TEST(ShellErrorForms, FrontEndAndHeadlessKeyOrders) {
  const ShellError e = ShellError::not_found("no such file");
  const auto answer = command_result_to_json(fail(e));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().dump(), R"({"error":{"code":"not_found","details":{},"message":"no such file"}})");
  EXPECT_EQ(serialize_error(e), R"({"error":{"code":"not_found","message":"no such file","details":{}}})");

  // Details keep ascending keys at every level; non-ASCII stays UTF-8; quotes are escaped.
  const ShellError rich = ShellError::make(ErrorCode::conflict, "the \"file\" é changed",
                                           {{"entry", {{"size", 3}, {"hash", "ab"}, {"isDir", false}}}, {"a", nullptr}});
  // The bytes C3 A9 are the UTF-8 form of é. The space after them also ends the hex escape, which
  // would otherwise take the c of the next word as another digit.
  EXPECT_EQ(serialize_error(rich),
            "{\"error\":{\"code\":\"conflict\",\"message\":\"the \\\"file\\\" \xC3\xA9 changed\","
            "\"details\":{\"a\":null,\"entry\":{\"hash\":\"ab\",\"isDir\":false,\"size\":3}}}}");

  const auto ok = command_result_to_json(Json{{"b", 1}, {"a", 2}});
  ASSERT_TRUE(ok);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*ok, (Json{{"a", 2}, {"b", 1}}));
}

TEST(ShellErrorForms, HeadlessDocumentReadsBackForEveryCode) {
  // Counts through the codes by number, which relies on the enumerators running from 0 in the
  // order of error_code_texts.
  for (std::size_t i = 0; i < error_code_texts.size(); ++i) {
    const auto code = static_cast<ErrorCode>(i);
    EXPECT_EQ(error_code_from_text(to_text(code)), code);
    const ShellError e = ShellError::make(code, "message " + std::to_string(i), {{"n", i}, {"list", {1, "x"}}});
    const auto back = ApiError::deserialize(serialize_error(e));
    ASSERT_TRUE(back) << back.error().message();
    // to_shell_error() takes an rvalue and back is const, so a copy is made for it to consume.
    EXPECT_EQ(to_shell_error(ErrorBody(back->error)), e);
    // Status 500 alone would mean internal; getting e back shows that the document decides.
    EXPECT_EQ(error_from_response(500, serialize_error(e)), e);
  }
  EXPECT_EQ(error_code_from_text("NOT_FOUND"), std::nullopt);
  EXPECT_EQ(error_code_from_text("not_found "), std::nullopt);
}

TEST(ShellErrorForms, DisplayAndDiagnosticTexts) {
  EXPECT_EQ(to_string(model_not_set_up()), "Unavailable: that model is not set up on this device");
  EXPECT_EQ(to_string(ShellError::not_found("no such file")), "NotFound: no such file");

  const ShellError e = ShellError::make(ErrorCode::scope_violation, "out of \"scope\"", {{"k", {1}}});
  EXPECT_EQ(debug_text(e), R"(ShellError { code: ScopeViolation, message: "out of \"scope\"", details: {"k":[1]} })");
  // The writer indents "k" by 4 and the array element by 8; the shift for the field makes them 8
  // and 12, and the closing brace of the details moves from 0 to 4.
  EXPECT_EQ(debug_text(e, true),
            "ShellError {\n"
            "    code: ScopeViolation,\n"
            "    message: \"out of \\\"scope\\\"\",\n"
            "    details: {\n"
            "        \"k\": [\n"
            "            1\n"
            "        ]\n"
            "    },\n"
            "}");
}

TEST(ShellErrorForms, ConversionsOfJsonAndIoErrors) {
  // The two numbers are line and column; the second error below has none, and its text ends
  // without a position.
  EXPECT_EQ(ShellError::from_json_error(nimbrel::json::Error{"expected value", 1, 2}),
            ShellError::internal("json: expected value at line 1 column 2"));
  EXPECT_EQ(ShellError::from_json_error(nimbrel::json::Error{"missing field `a`"}), ShellError::internal("json: missing field `a`"));
  const ShellError io = ShellError::from_io_error(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(io.code, ErrorCode::internal);
  EXPECT_EQ(io.message(), "io: No such file or directory");
  EXPECT_EQ(io.details, Json::object());
}

TEST(ShellErrorForms, ConversionOfEngineErrors) {
  using e2e::E2eError;
  // The rows split after the third: the first three kinds have a code of their own and show the
  // bare text, while the others share internal and show the kind in front, as in "storage: sealed
  // value too short".
  const struct {
    E2eError error;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {E2eError::invalid("not base64url"), ErrorCode::bad_request, "not base64url"},
      {E2eError::not_member("01HCONV"), ErrorCode::forbidden, "01HCONV"},
      {E2eError::conflict("epoch moved"), ErrorCode::conflict, "epoch moved"},
      {E2eError::storage("sealed value too short"), ErrorCode::internal, "storage: sealed value too short"},
      {E2eError::stale_epoch("3 > 2"), ErrorCode::internal, "stale epoch: 3 > 2"},
      {E2eError::transport("down"), ErrorCode::internal, "transport: down"},
      {E2eError::internal("store lock"), ErrorCode::internal, "internal: store lock"},
  };
  for (const auto& c : cases) {
    const ShellError shell = ShellError::from_e2e_error(c.error);
    EXPECT_EQ(shell.code, c.code) << c.error;
    EXPECT_EQ(shell.message(), c.message);
    EXPECT_EQ(shell.details, Json::object());
  }
}

}  // namespace
}  // namespace nimbrel::app
