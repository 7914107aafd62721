#pragma once
// A model provider's sign-in terminal, as the server offers it below /api/v1 (Bearer):
// GET providers/{id}/signin upgrades to a WebSocket (an error body otherwise) whose far end
// plays the sign-in tool: it prints a line, announces an authorisation address whose
// redirect_uri is http://127.0.0.1:{free port}/callback with a `state` (and, for the tests
// that play the browser, the code the provider would hand out as `test_code`), answers each
// "callback" with one "callbackResult" (status 200 when its code and state are the ones
// announced, else 400) and, after a good callback or code, reports "exit" 0 while staying
// open. DELETE providers/{id}/signin → 200.
//
// GET /_fake/signin gives the record below as JSON.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

// What the next sessions print before the address: `output_bytes` of terminal output in
// frames of `frame_bytes`; with `close_after_output` the session then reports exit 0 and closes.
struct SigninScript {
  std::size_t output_bytes = 0;
  std::size_t frame_bytes = 16 * 1024;
  bool close_after_output = false;
};

struct SigninTerminal {
  SigninScript script;
  int opened = 0;
  std::vector<std::string> ended;  // provider ids whose sign-in a DELETE ended
  // What the sessions received, in order: "input {hex}", "resize {cols}x{rows}",
  // "code {code}", "callback {query}", "close".
  std::vector<std::string> received;
  std::string url;    // the last address announced
  std::string state;  // and its parts
  std::string code;
  int port = 0;
};

// Reads or changes the terminal's record under the model's lock.
void with_signin_terminal(FakeServer& server, const std::function<void(SigninTerminal&)>& f);

// Whether the WebSocket front hands this request to serve_signin_terminal.
bool is_signin_upgrade(std::string_view method, std::string_view path, std::string_view upgrade_header);

// Answers the upgrade (an error document for a missing or refused token) and plays the
// tool until the connection ends. The socket stays the caller's.
boost::asio::awaitable<void> serve_signin_terminal(FakeServer& server, boost::asio::ip::tcp::socket& socket,
                                                   boost::beast::http::request<boost::beast::http::empty_body> request);

}  // namespace nimbrel::fakeserver
