#pragma once
// What went wrong with an HTTP exchange. Texts never hold the request's URL:
// URLs carry tokens in their queries, and these texts reach logs and users.
#include <string>
#include <string_view>

namespace nimbrel::http {

enum class ErrorKind {
  invalid_request,  // the request could not be built (URL, method or header not acceptable)
  setup,            // the client itself could not be built
  resolve,          // host name not resolvable
  connect,          // no connection (refused, unreachable)
  timeout,          // a time limit ran out
  tls,              // handshake or certificate failure
  redirect,         // too many redirects, or a redirect to a scheme other than http(s)
  protocol,         // the peer broke HTTP (bad reply, HTTP/2 stream error, empty reply)
  io,               // sending or receiving failed on an established connection
  canceled,         // the caller cancelled the operation
  other,
};

// How far the exchange got: callers report "could not send" and "could not
// read the body" differently.
enum class Stage {
  build,  // nothing left the process
  send,   // before the answer's status and headers were complete
  body,   // while the answer's body was being read
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  Stage stage = Stage::send;
  std::string text;

  std::string message() const { return text; }
};

std::string_view to_string(ErrorKind kind);

}  // namespace nimbrel::http
