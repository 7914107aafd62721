// The sign-in commands: their checks, and whole sessions against the fake server's sign-in
// tool and against a sign-in terminal that python3-websockets serves.
#include "app/commands/signin_commands.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "app/commands/run_command.h"
#include "app/servers/tests/servers_fixture.h"
#include "app/signin/callback_listener.h"
#include "app/signin/signin_registry.h"
#include "platform/ws/tests/ws_peer.h"
#include "testing/fakeserver/signin_routes.h"
#include "testing/loopback.h"

namespace nimbrel::app::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct SigninTest : ServersFixture {
  // Kept so that tests can store it for another server's address or revoke it.
  std::string token;
  std::vector<Json> seen;  // every event so far

  SigninTest() {
    // Issues a real device token on the fake server and stores it in the keychain before the app
    // starts; without a stored token, signin_open stops at "no session on" the server.
    server.with_model([&](fakeserver::Model& m) { token = m.issue_token(m.add_device(m.add_user("ada"), "laptop")); });
    EXPECT_TRUE(keychain->set(token_entry(server.url()), token));
    start();
  }
  ~SigninTest() override {
    // The session registry is reached through a free function and is not part of the fixture, so a
    // session left open would carry over into the next test. Closing may finish later, hence the
    // wait of up to 200 × 10 ms, or 2 seconds.
    signin::close_all_signin_sessions();
    for (int i = 0; i < 200 && signin::signin_registry().size() > 0; ++i) std::this_thread::sleep_for(10ms);
  }
  CommandResult run(std::string_view name, Json args) { return wait(commands::run_command(state, name, std::move(args))); }
  ShellError failure(std::string_view name, Json args) {
    auto answer = run(name, std::move(args));
    // The streamed `*answer` is evaluated only when the expectation fails, which is just when
    // there is a value to print.
    EXPECT_FALSE(answer) << name << " " << *answer;
    return answer ? ShellError{} : answer.error();
  }
  // The first event of the session and kind from `from` on, waiting for it.
  std::optional<Json> event(const std::string& session, const std::string& kind, std::size_t from = 0) {
    for (int i = 0; i < 1000; ++i) {
      // Taking from the sink empties it, so every event is kept in `seen`; otherwise waiting for
      // one kind would lose the others. The loop gives up after 1000 × 10 ms, about 10 seconds.
      for (auto& e : sink->take()) seen.push_back(std::move(e));
      for (std::size_t k = from; k < seen.size(); ++k) {
        if (seen[k].value("session", "") == session && seen[k].value("kind", "") == kind) return seen[k];
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  std::size_t count(const std::string& session, const std::string& kind) {
    // Drains the sink but does not wait, so the count covers only events that have arrived by now.
    for (auto& e : sink->take()) seen.push_back(std::move(e));
    return std::ranges::count_if(seen, [&](const Json& e) {
      return e.value("session", "") == session && e.value("kind", "") == kind;
    });
  }
  fakeserver::SigninTerminal terminal() {
    // The copy is a snapshot: a test has to call this again to see what the terminal received
    // later.
    fakeserver::SigninTerminal copy;
    fakeserver::with_signin_terminal(server, [&](fakeserver::SigninTerminal& t) { copy = t; });
    return copy;
  }
};

TEST(SigninCode, TrimsWhiteSpaceAndRefusesControlsInside) {
  // White space is trimmed at both ends, including U+0085, but a control character left inside
  // refuses the whole code. A no-break space is no control character and stays. An empty optional
  // means the code is refused.
  const struct {
    std::string code;
    std::optional<std::string> queued;
  } cases[] = {
      {"  abc123\t", "abc123"},
      {"   ", std::nullopt},
      {std::string(4096, 'a'), std::string(4096, 'a')},
      {std::string(4097, 'a'), std::nullopt},
      {[] { std::string s; for (int i = 0; i < 2048; ++i) s += "\u00e9"; return s; }(), std::nullopt},
      {"a\tb", std::nullopt},
      {"a\nb", std::nullopt},
      {"\nab\n", "ab"},
      {"ab\u0085", "ab"},
      {"a\u0085b", std::nullopt},
      {"a\u00a0b", "a\u00a0b"},
      {"a\u007fb", std::nullopt},
      {"a b", "a b"},
  };
  for (const auto& c : cases) {
    // The table row of two-byte characters lists no result; the condition below picks that row out
    // by its size and first byte and expects the code back unchanged.
    auto expected = c.queued;
    // 2048 two-byte characters are 4096 bytes: allowed.
    if (c.code.size() == 4096 && c.code[0] != 'a') expected = c.code;
    EXPECT_EQ(commands::signin_code_text(c.code), expected) << c.code.substr(0, 20);
  }
  // 2049 characters of two bytes make 4098 bytes, which is refused although the character count is
  // far below 4096: the limit is on bytes.
  std::string over;
  for (int i = 0; i < 2049; ++i) over += "\u00e9";
  EXPECT_EQ(commands::signin_code_text(over), std::nullopt);
}

TEST_F(SigninTest, EachCommandChecksItsArgumentsBeforeTheSession) {
  // No session is called "nope", so an argument error shows that the check runs before the lookup,
  // and this error shows that the arguments passed.
  const auto no_session = ShellError::not_found("no such sign-in session");
  // Near misses of the valid "YQ==": no padding, half the padding, a space inside, stray bits and
  // a trailing newline. In "YR==" the R is 010001, and its last four bits, which belong to no
  // byte, are not zero as they are in Q, 010000.
  for (const char* bad : {"YQ", "YQ=", "Y Q==", "YR==", "YQ==\n"}) {
    EXPECT_EQ(failure("signin_write", {{"session", "nope"}, {"dataBase64", bad}}),
              ShellError::bad_request("dataBase64 is not base64")) << bad;
  }
  EXPECT_EQ(failure("signin_write", {{"session", "nope"}, {"dataBase64", "YQ=="}}), no_session);
  EXPECT_EQ(failure("signin_write", {{"session", "nope"}, {"dataBase64", ""}}), no_session);
  EXPECT_EQ(failure("signin_code", {{"session", "nope"}, {"code", " \t"}}),
            ShellError::bad_request("that is not a sign-in code"));
  EXPECT_EQ(failure("signin_code", {{"session", "nope"}, {"code", "abc"}}), no_session);
  EXPECT_EQ(failure("signin_resize", {{"session", "nope"}, {"cols", 0}, {"rows", 5}}),
            ShellError::bad_request("a terminal has at least one column and row"));
  EXPECT_EQ(failure("signin_resize", {{"session", "nope"}, {"cols", 1}, {"rows", 65535}}), no_session);
  // Closing a session that does not exist succeeds, so closing twice is harmless.
  EXPECT_EQ(run("signin_close", {{"session", "nope"}}), Json::object());
  // Question marks and spaces at the front and spaces at the end are stripped; here nothing
  // remains. The next case keeps `code=a` and so gets as far as the session lookup.
  for (const char* empty : {"?", "  ", " ?? "}) {
    EXPECT_EQ(failure("signin_callback", {{"session", "nope"}, {"query", empty}}),
              ShellError::bad_request("that address has no sign-in code"));
  }
  EXPECT_EQ(failure("signin_callback", {{"session", "nope"}, {"query", "  ??code=a  "}}), no_session);

  // Server and id are both wrong here, and the id is the one reported: signin_end checks it first.
  EXPECT_EQ(failure("signin_end", {{"server", "ftp://x"}, {"id", "a/b"}}), ShellError::bad_request("invalid provider id: a/b"));
  EXPECT_EQ(failure("signin_end", {{"server", "ftp://x"}, {"id", std::string(65, 'a')}}).message(),
            "invalid provider id: " + std::string(65, 'a'));
  EXPECT_EQ(failure("signin_end", {{"server", "ftp://x"}, {"id", "claude"}}),
            ShellError::bad_request("a server URL starts with http:// or https://"));
  // The trailing slash is dropped before the token is looked up, so the address matches the one in
  // the keychain.
  EXPECT_EQ(run("signin_end", {{"server", server.url() + "/"}, {"id", "claude"}}), Json::object());
  EXPECT_EQ(terminal().ended, std::vector<std::string>{"claude"});
  EXPECT_EQ(failure("signin_end", {{"server", "http://127.0.0.1:1"}, {"id", "claude"}}).message(),
            "no session on http://127.0.0.1:1");

  // With both arguments wrong, signin_open reports the server, the reverse of signin_end.
  EXPECT_EQ(failure("signin_open", {{"server", "home"}, {"id", "a/b"}, {"cols", 1}, {"rows", 1}}),
            ShellError::bad_request("a server URL starts with http:// or https://"));
  // The token is read before the id is checked.
  EXPECT_EQ(failure("signin_open", {{"server", "http://127.0.0.1:1"}, {"id", "a/b"}, {"cols", 1}, {"rows", 1}}),
            ShellError::make(ErrorCode::unauthorized, "no session on http://127.0.0.1:1"));
  EXPECT_EQ(failure("signin_open", {{"server", server.url()}, {"id", "a/b"}, {"cols", 1}, {"rows", 1}}),
            ShellError::bad_request("invalid provider id: a/b"));
  // "." and ".." are provider ids by their letters, but in a route they would climb to another.
  for (const std::string dots : {".", ".."}) {
    EXPECT_EQ(failure("signin_open", {{"server", server.url()}, {"id", dots}, {"cols", 1}, {"rows", 1}}),
              ShellError::bad_request("not a provider id: " + dots));
    EXPECT_EQ(failure("signin_end", {{"server", server.url()}, {"id", dots}}),
              ShellError::bad_request("not a provider id: " + dots));
  }
  // The list still holds only the one successful call from above, so no refused signin_end reached
  // the server, and no refused signin_open did either.
  EXPECT_EQ(terminal().ended, std::vector<std::string>{"claude"});
  EXPECT_EQ(terminal().opened, 0);
  // The server's refusal of the upgrade comes back as its error document says.
  server.with_model([&](fakeserver::Model& m) { m.revoke_token(token); });
  const auto refused = failure("signin_open", {{"server", server.url()}, {"id", "claude"}, {"cols", 1}, {"rows", 1}});
  EXPECT_EQ(refused.code, ErrorCode::unauthorized);
  EXPECT_EQ(refused.message(), "device token refused");
}

// The browser's request to the listener; the whole answer, empty when there was none.
std::string browse(int port, const std::string& target) {
  return nimbrel::testing::loopback_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(SigninTest, ASessionWithTheFakeServersSignInTool) {
  const auto opened = run("signin_open", {{"server", server.url() + "/"}, {"id", "claude"}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(opened) << opened.error();
  const std::string session = (*opened)["session"];
  EXPECT_EQ(session.size(), 26u);
  // Events arrive on their own time, so each one is waited for before its fields are read.
  const auto url = event(session, "url");
  ASSERT_TRUE(url);
  const auto fake = terminal();
  EXPECT_EQ((*url)["url"], fake.url);
  EXPECT_EQ((*url)["listening"], true);
  const auto output = event(session, "output");
  ASSERT_TRUE(output);
  EXPECT_EQ((*output)["dataBase64"], "U2lnbiBpbiB0byBjb250aW51ZS4NCg==");
  EXPECT_EQ(server.requests().size(), 0u) << "the upgrade is no HTTP route";

  // A forged state is refused and leaves the listener waiting; the right one signs in.
  EXPECT_EQ(browse(fake.port, "/callback?code=" + fake.code + "&state=forged").substr(0, 22), "HTTP/1.1 404 Not Found");
  const std::string good = "code=" + fake.code + "&state=" + fake.state;
  const std::string answer = browse(fake.port, "/callback?" + good);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with(signin::result_page(Json{{"status", 200}}).html));
  const auto callback = event(session, "callback");
  ASSERT_TRUE(callback);
  EXPECT_EQ(*callback, (Json{{"type", "signin"}, {"session", session}, {"kind", "callback"}, {"ok", true}, {"status", 200}}));
  // The listener may close a little after the callback event, so the port is polled for up to 5
  // seconds before the final check.
  for (int i = 0; i < 500 && nimbrel::testing::loopback_accepts(fake.port); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(nimbrel::testing::loopback_accepts(fake.port));

  // These bytes show up as hex `6869` in the terminal's log below. The empty write is sent too and
  // appears there as an input with nothing after it.
  EXPECT_EQ(run("signin_write", {{"session", session}, {"dataBase64", "aGk="}}), Json::object());
  EXPECT_EQ(run("signin_write", {{"session", session}, {"dataBase64", ""}}), Json::object());
  EXPECT_EQ(run("signin_resize", {{"session", session}, {"cols", 100}, {"rows", 30}}), Json::object());
  EXPECT_EQ(run("signin_code", {{"session", session}, {"code", "  xyz \n"}}), Json::object());
  // With the listener gone, a pasted address still reaches the tool through the session. The
  // tool's refusal is a normal result with `ok` false, not a command error.
  EXPECT_EQ(run("signin_callback", {{"session", session}, {"query", " ?code=nope&state=x"}}),
            (Json{{"ok", false}, {"status", 400}, {"error", "the code or state does not match"}}));

  // Closing every session ends this one once, with the code the tool reported.
  signin::close_all_signin_sessions();
  const auto exit = event(session, "exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["code"], 0);
  // Leaves time for a second exit event to arrive, so that the count of one means something.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count(session, "exit"), 1u);
  EXPECT_EQ(failure("signin_write", {{"session", session}, {"dataBase64", ""}}),
            ShellError::not_found("no such sign-in session"));
  EXPECT_EQ(run("signin_close", {{"session", session}}), Json::object());
  std::vector<std::string> received;
  // The terminal may log the close after the client has seen its exit event, so the log is read
  // again until "close" is last or 2 seconds have passed.
  for (int i = 0; i < 200; ++i) {
    received = terminal().received;
    if (!received.empty() && received.back() == "close") break;
    std::this_thread::sleep_for(10ms);
  }
  // The whole log is compared in order. The size given on opening comes first, and the forged
  // callback is absent, so the listener refused it without asking the tool.
  EXPECT_EQ(received, (std::vector<std::string>{"resize 80x24", "callback " + good, "input 6869", "input ",
                                                "resize 100x30", "code xyz", "callback code=nope&state=x", "close"}));
}

TEST_F(SigninTest, ARelayAgainstAnotherWebSocketServer) {
  nimbrel::testing::WsPeer peer;
  // Without the Python package there is no peer to talk to, so the test is skipped and not failed.
  if (!peer.ok()) GTEST_SKIP() << "python3-websockets is not installed";
  const int port = nimbrel::testing::free_loopback_port();
  // The free port travels in the path of the server address, and the session is later found
  // listening on that same port.
  std::string base = peer.url("signin/" + std::to_string(port));
  // The fixture stored the token only for the fake server's address; this peer has its own and
  // needs its own entry.
  ASSERT_TRUE(keychain->set(token_entry(base), token));
  // Opening accepts a size of 0 by 0, which signin_resize would refuse; the last check shows that
  // it is passed on unchanged.
  const auto opened = run("signin_open", {{"server", base}, {"id", "claude"}, {"cols", 0}, {"rows", 0}});
  ASSERT_TRUE(opened) << opened.error();
  const std::string session = (*opened)["session"];
  const auto url = event(session, "url");
  ASSERT_TRUE(url);
  EXPECT_EQ((*url)["listening"], true);
  EXPECT_TRUE(nimbrel::testing::loopback_accepts(port));

  // Waiting for the address has already moved the earlier events into `seen`. An empty output
  // still counts as an event.
  std::vector<std::string> outputs;
  for (const auto& e : seen) {
    if (e.value("kind", "") == "output") outputs.push_back(e["dataBase64"]);
  }
  EXPECT_EQ(outputs, (std::vector<std::string>{"c2lnbiBpbg0K", ""}));

  // Answers go to the callbacks in the order they were sent; the one nobody asked for is gone.
  EXPECT_EQ(run("signin_callback", {{"session", session}, {"query", "code=1"}}), (Json{{"ok", true}, {"status", 302}, {"error", "  bad <grant>  "}}));
  EXPECT_EQ(run("signin_callback", {{"session", session}, {"query", "code=2"}}), (Json{{"ok", false}, {"status", 400}, {"error", "  bad <grant>  "}}));
  EXPECT_EQ(run("signin_code", {{"session", session}, {"code", "c"}}), Json::object());
  // These two bytes, 00 and ff, are not text; the peer's record of `00ff` below shows that they
  // pass through unaltered.
  EXPECT_EQ(run("signin_write", {{"session", session}, {"dataBase64", "AP8="}}), Json::object());
  // The tool's exit code comes back before the pane closes.
  ASSERT_TRUE(peer.wait_for([](const Json& r) { return r.value("signin", "") == "input"; }));
  // The record shows only that the peer got the input. Its exit message still has to travel back,
  // and closing too early could end the session without the code 3.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(run("signin_close", {{"session", session}}), Json::object());
  const auto exit = event(session, "exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["code"], 3);
  EXPECT_FALSE(nimbrel::testing::loopback_accepts(port)) << "the session's end closes its listener";

  // Waits for the peer to note the end of the connection, so that its list of records is complete
  // when it is read.
  const auto closed = peer.wait_for_key("closed");
  ASSERT_TRUE(closed);
  std::vector<std::string> frames;
  for (const auto& r : peer.records()) {
    // Adds the hex bytes only where a record has them, so other frames are compared by kind alone.
    if (r.contains("signin")) frames.push_back(r["signin"].get<std::string>() + (r.contains("hex") ? " " + r["hex"].get<std::string>() : ""));
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"resize", "callback", "callback", "code", "input 00ff"}));
  const auto first = peer.wait_for([](const Json& r) { return r.value("signin", "") == "resize"; });
  EXPECT_EQ((*first)["frame"], (Json{{"type", "resize"}, {"cols", 0}, {"rows", 0}}));
}


TEST_F(SigninTest, EachAddressReplacesTheListenerAndTheServersCloseEndsTheSession) {
  nimbrel::testing::WsPeer peer;
  if (!peer.ok()) GTEST_SKIP() << "python3-websockets is not installed";
  const int port = nimbrel::testing::free_loopback_port();
  const std::string base = peer.url("signin-addresses/" + std::to_string(port));
  ASSERT_TRUE(keychain->set(token_entry(base), token));
  const auto opened = run("signin_open", {{"server", base}, {"id", "claude"}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(opened) << opened.error();
  const std::string session = (*opened)["session"];
  // Waits for the nth address and returns its `listening` value. The first comes unasked; each
  // later one is prompted by sending the code "next". `count` also fills `seen`, which is then
  // searched. Unless there are exactly n addresses the result is null, which equals neither true
  // nor false, so the comparison fails.
  auto next_address = [&](std::size_t n) {
    if (n > 1) {
      EXPECT_EQ(run("signin_code", {{"session", session}, {"code", "next"}}), Json::object());
    }
    for (int i = 0; i < 500 && count(session, "url") < n; ++i) std::this_thread::sleep_for(10ms);
    std::vector<Json> urls;
    for (const auto& e : seen) {
      if (e.value("session", "") == session && e.value("kind", "") == "url") urls.push_back(e);
    }
    return urls.size() == n ? urls.back()["listening"] : Json();
  };
  // The resize sent on opening is the peer's first word.
  EXPECT_EQ(next_address(1), false) << "an address without a state gets no listener";
  EXPECT_FALSE(nimbrel::testing::loopback_accepts(port));
  EXPECT_EQ(next_address(2), true);
  EXPECT_TRUE(nimbrel::testing::loopback_accepts(port));
  EXPECT_EQ(next_address(3), false);
  EXPECT_FALSE(nimbrel::testing::loopback_accepts(port)) << "a new address ends the listener first";
  // This code leads the peer to end the session; no signin_close is sent, so the exit event comes
  // from the server's side alone.
  EXPECT_EQ(run("signin_code", {{"session", session}, {"code", "bye"}}), Json::object());
  const auto exit = event(session, "exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["code"], nullptr) << "the last exit message carried no code";
  // Once the exit event is out, the session can no longer be found, just as after a local close.
  EXPECT_EQ(failure("signin_code", {{"session", session}, {"code", "late"}}), ShellError::not_found("no such sign-in session"));
}

}  // namespace
}  // namespace nimbrel::app::testing
