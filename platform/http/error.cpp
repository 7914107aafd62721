/*
 * Gives each ErrorKind a fixed name, as a view of a string literal that stays valid for the whole
 * run.
 */
#include "platform/http/error.h"

namespace nimbrel::http {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_request: return "invalid_request";
    case ErrorKind::setup: return "setup";
    case ErrorKind::resolve: return "resolve";
    case ErrorKind::connect: return "connect";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::tls: return "tls";
    case ErrorKind::redirect: return "redirect";
    case ErrorKind::protocol: return "protocol";
    case ErrorKind::io: return "io";
    case ErrorKind::canceled: return "canceled";
    case ErrorKind::other: return "other";
  }
  // Reached only by a value outside the enumerators; having no default label lets compilers warn
  // about an unhandled kind.
  return "other";
}

}  // namespace nimbrel::http
