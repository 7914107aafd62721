/*
 * Picks an ErrorKind and wording for a curl result code through the switch in describe_failure().
 * The TLS and protocol groups go through with_detail(), which appends curl's own message when
 * detail_of() lets it pass; the other cases use fixed texts or curl's generic string for the code.
 * The stage is copied from the facts unchanged, so the caller must set it. The returned Error owns
 * its text, so the views in FailureFacts need to live only as long as the call.
 */
#include "platform/http/curl_error.h"

#include <cerrno>
#include <string>

#include "platform/http/curl_api.h"

namespace nimbrel::http::detail {

namespace {

// curl's own text adds useful detail for TLS and protocol failures (which
// certificate check failed, which HTTP/2 error). It may name the host, but
// it is dropped whenever it could hold any part of the URL.
std::string detail_of(const FailureFacts& f) {
  // Trimming comes first, so that a buffer holding only newlines or spaces counts as empty below.
  std::string_view text = f.curl_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return {};
  if (text.find("://") != std::string_view::npos) return {};
  // An empty needle is found in any string, at position 0, so without the emptiness tests a
  // request with no query would lose every detail.
  if (!f.url.empty() && text.find(f.url) != std::string_view::npos) return {};
  if (!f.query.empty() && text.find(f.query) != std::string_view::npos) return {};
  // A question mark may introduce a query that differs from the request's own, for instance after
  // a redirect.
  if (text.find('?') != std::string_view::npos) return {};
  return std::string(text);
}

Error make(ErrorKind kind, Stage stage, std::string text) { return Error{kind, stage, std::move(text)}; }

// With curl text "certificate has expired" and base "TLS failure" the result is "TLS failure:
// certificate has expired"; when the detail is dropped, the base stands alone with no trailing
// colon.
Error with_detail(ErrorKind kind, const FailureFacts& f, std::string_view base) {
  std::string text(base);
  if (auto d = detail_of(f); !d.empty()) {
    text += ": ";
    text += d;
  }
  return make(kind, f.stage, std::move(text));
}

}  // namespace

Error canceled_error(Stage stage) { return make(ErrorKind::canceled, stage, "canceled"); }

Error describe_failure(const FailureFacts& f) {
  switch (f.code) {
    case CURLE_URL_MALFORMAT:
      return make(ErrorKind::invalid_request, f.stage, "invalid request: URL not acceptable");
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The first URL's scheme was checked before sending: this is a redirect.
      return make(ErrorKind::redirect, f.stage, "redirect to a scheme other than http or https");
    case CURLE_TOO_MANY_REDIRECTS:
      return make(ErrorKind::redirect, f.stage, "too many redirects");
    case CURLE_COULDNT_RESOLVE_HOST:
      return make(ErrorKind::resolve, f.stage, "could not resolve host");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return make(ErrorKind::resolve, f.stage, "could not resolve proxy");
    case CURLE_COULDNT_CONNECT:
      // The kind is connect in all three cases; the errno only refines the wording, and 0 or an
      // unlisted value ends at "could not connect".
      if (f.os_errno == ECONNREFUSED) return make(ErrorKind::connect, f.stage, "connection refused");
      if (f.os_errno == ENETUNREACH || f.os_errno == EHOSTUNREACH) {
        return make(ErrorKind::connect, f.stage, "network unreachable");
      }
      return make(ErrorKind::connect, f.stage, "could not connect");
    case CURLE_OPERATION_TIMEDOUT:
      return make(ErrorKind::timeout, f.stage, "timed out");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return with_detail(ErrorKind::tls, f, "TLS failure");
    case CURLE_GOT_NOTHING:
      return make(ErrorKind::protocol, f.stage, "empty reply from server");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RANGE_ERROR:
      return with_detail(ErrorKind::protocol, f, "protocol error");
    case CURLE_PARTIAL_FILE:
      return make(ErrorKind::io, f.stage, "connection closed before the end of the body");
    case CURLE_SEND_ERROR:
      return make(ErrorKind::io, f.stage, "error sending data");
    case CURLE_RECV_ERROR:
      return make(ErrorKind::io, f.stage, "error receiving data");
    // Gives the same kind and text as a cancel handled by the engine, so callers need not tell the
    // two apart.
    case CURLE_ABORTED_BY_CALLBACK:
      return canceled_error(f.stage);
    case CURLE_OUT_OF_MEMORY:
      return make(ErrorKind::other, f.stage, "out of memory");
    // The function table is all null until load_curl() succeeds, hence the test before the call.
    default:
      // curl's error strings are fixed texts, free of anything request-specific.
      if (curl().easy_strerror == nullptr) return make(ErrorKind::other, f.stage, "transfer failed");
      return make(ErrorKind::other, f.stage, curl().easy_strerror(f.code));
  }
}

}  // namespace nimbrel::http::detail
