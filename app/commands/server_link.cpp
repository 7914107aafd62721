/*
 * Takes apart the links and QR payloads that bring a device onto a server. Both link forms, path
 * and deep link, are reduced to a server text and a raw token and end in `make_link`, which holds
 * the checks on them. A QR payload goes its own way and shares only the normalising of the server
 * address.
 */
#include "app/commands/server_link.h"

#include <optional>

#include "app/commands/server_url.h"
#include "app/servers/query_params.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::commands {

namespace {

constexpr std::string_view join_deep_link = "nimbrel://join?";

ShellError not_a_link() { return ShellError::bad_request("not an enrollment or invite link"); }

// The token goes into the request path unchanged: it must stay one segment that names no
// other route.
bool is_one_segment(std::string_view token) {
  // As a path segment these two mean "here" and "one up", so they would change the route.
  if (token == "." || token == "..") return false;
  for (const char c : token) {
    // Where `char` is signed, a byte from 0x80 up is negative and would pass for a control
    // character; the cast keeps non-ASCII tokens acceptable.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '?' || c == '#' || c == '\\' || byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// The server is checked first, so a link with a bad address and a bad token reports the address.
Result<ServerLink, ShellError> make_link(std::string_view server, std::string token, LinkKind kind) {
  auto url = normalize_server_url(server);
  if (!url) return fail(std::move(url.error()));
  // An empty token would ask for the list of every invitation; a server decodes an escape
  // before routing, so "%2e%2e%2f" would climb out of the segment the checks below see.
  if (token.empty()) return fail(ShellError::bad_request("the link has no token"));
  if (token.find('%') != std::string::npos) return fail(ShellError::bad_request("the link's token is percent-encoded"));
  if (!is_one_segment(token)) return fail(not_a_link());
  return ServerLink{std::move(*url), std::move(token), kind};
}

Result<ServerLink, ShellError> parse_deep_link(std::string_view query) {
  std::optional<std::string> token, server;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = piece.substr(0, eq), value = piece.substr(eq + 1);
    // Left undecoded on purpose of the check in `make_link`, which must still see a "%"; the
    // server, a whole URL inside a query, has to be decoded.
    if (name == "token") token = std::string(value);
    if (name == "server") server = percent_decode_form(value);
  }
  if (!token || !server) return fail(ShellError::bad_request("the join link lacks a server or a token"));
  return make_link(*server, std::move(*token), LinkKind::join);
}

}  // namespace

Result<ServerLink, ShellError> parse_server_link(std::string_view link) {
  const std::string_view text = unicode::trim(link);
  // Tested before the markers, since the deep link's server value may itself contain "/enroll/" or
  // "/join/".
  if (text.starts_with(join_deep_link)) return parse_deep_link(text.substr(join_deep_link.size()));
  for (const auto& [marker, kind] : {std::pair{std::string_view("/enroll/"), LinkKind::enroll},
                                     std::pair{std::string_view("/join/"), LinkKind::join}}) {
    const auto at = text.rfind(marker);
    if (at == std::string_view::npos) continue;
    return make_link(text.substr(0, at), std::string(text.substr(at + marker.size())), kind);
  }
  return fail(not_a_link());
}

Result<LinkQr, ShellError> parse_link_qr(std::string_view payload) {
  const auto params = query_params(payload);
  const auto server = params.find("server");
  const auto code = params.find("code");
  const auto ephemeral = params.find("ephemeralPub");
  // Only presence is asked for; `code` and `ephemeralPub` are then passed on as `query_params`
  // gives them.
  if (server == params.end() || code == params.end() || ephemeral == params.end()) {
    return fail(ShellError::bad_request("not a device link QR"));
  }
  auto url = normalize_server_url(server->second);
  if (!url) return fail(std::move(url.error()));
  return LinkQr{std::move(*url), code->second, ephemeral->second};
}

}  // namespace nimbrel::app::commands
