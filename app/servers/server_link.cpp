/*
 * Reads a link into a server, a token and a kind, then sends the request that the link leads to.
 * The deep link and both path forms end in make_link, which checks the address and the token;
 * link_url relies on that when it joins the token to a path without escaping it. invitation_offer
 * takes invitations only, while join_server takes either kind, sends a newly issued device
 * certificate and hands the answer to parse_login_answer.
 */
#include "app/servers/server_link.h"

#include <optional>
#include <utility>

#include "app/server_access/server_api.h"
#include "app/servers/query_params.h"
#include "app/state/server_url.h"
#include "platform/json/record.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app {

namespace {

namespace asio = runtime::asio;

constexpr std::string_view join_deep_link = "nimbrel://join?";
constexpr std::string_view enroll_marker = "/enroll/";
constexpr std::string_view join_marker = "/join/";

ShellError not_a_link() { return ShellError::bad_request("not an enrollment or invite link"); }

// The token goes into the request path unchanged: it must stay one segment that names no
// other route.
bool is_one_segment(std::string_view token) {
  if (token == "." || token == "..") return false;
  for (const char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    // Without the unsigned cast, bytes from 0x80 up could be negative and fall under 0x20; as it
    // is, UTF-8 text beyond ASCII passes.
    if (c == '/' || c == '?' || c == '#' || c == '\\' || byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// The address is checked first, so a link with a bad address and a bad token reports the address.
Result<ServerLink, ShellError> make_link(std::string_view server, std::string token, LinkKind kind) {
  auto url = checked_server_url(server);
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
    // The token stays as written, so a "+" is still a "+" and make_link gets to see any "%"; the
    // server is decoded because an address inside a query may carry its ":" and "/" escaped.
    if (name == "token") token = std::string(value);
    if (name == "server") server = percent_decode_form(value);
  }
  if (!token || !server) return fail(ShellError::bad_request("the join link lacks a server or a token"));
  return make_link(*server, std::move(*token), LinkKind::join);
}

std::string link_url(const ServerLink& link, std::string_view route, std::string_view tail = {}) {
  std::string url = link.server;
  url += api_root;
  url += route;
  url += link.token;
  url += tail;
  return url;
}

// What a device sends to accept an invite or enroll; an enrollment names the account.
struct JoinBody {
  nlohmann::json device_cert;
  std::string device_name;
  std::string device_pub;
  std::string identity_pub;
  std::optional<std::string> username;
};
constexpr auto json_record(json::tag_t<JoinBody>) {
  return json::record("JoinBody", json::required("deviceCert", &JoinBody::device_cert),
                      json::required("deviceName", &JoinBody::device_name),
                      json::required("devicePub", &JoinBody::device_pub),
                      json::required("identityPub", &JoinBody::identity_pub),
                      json::optional("username", &JoinBody::username));
}

}  // namespace

Result<ServerLink, ShellError> parse_server_link(std::string_view link) {
  const std::string_view text = unicode::trim(link);
  // Tested before the markers: a deep link whose server value holds an unescaped "/join/" would
  // otherwise be split there.
  if (text.starts_with(join_deep_link)) return parse_deep_link(text.substr(join_deep_link.size()));
  for (const auto& [marker, kind] : {std::pair{enroll_marker, LinkKind::enroll}, std::pair{join_marker, LinkKind::join}}) {
    const auto at = text.rfind(marker);
    if (at == std::string_view::npos) continue;
    return make_link(text.substr(0, at), std::string(text.substr(at + marker.size())), kind);
  }
  return fail(not_a_link());
}

asio::awaitable<Result<nlohmann::json, ShellError>> invitation_offer(http::Client client, ServerLink link) {
  if (link.kind == LinkKind::enroll) {
    co_return fail(ShellError::bad_request("that is an enrollment link, not an invite"));
  }
  auto answer = co_await request_json(std::move(client), http::Request::make("GET", link_url(link, "/invites/")));
  if (!answer) co_return fail(std::move(answer.error()));
  if (answer->is_null()) *answer = nlohmann::json::object();
  if (!answer->is_object()) co_return fail(ShellError::unavailable("the server's answer is not an invitation"));
  co_return std::move(*answer);
}

// keys is a reference, read before the first wait but only once the awaitable runs, so the caller
// keeps the keys alive until then.
asio::awaitable<Result<LoginAnswer, ShellError>> join_server(http::Client client, ServerLink link,
                                                             const AccountKeys& keys, std::string device_name,
                                                             std::optional<std::string> username) {
  if (link.kind == LinkKind::enroll && !username) {
    co_return fail(ShellError::bad_request("an enrollment link needs a username"));
  }
  // A named local, because post_json takes the body by reference across the wait. The certificate
  // and the body get the same device_name.
  const nlohmann::json body = *json::to_value(JoinBody{.device_cert = issue_device_cert(keys, device_name).serialize(),
                                                      .device_name = device_name,
                                                      .device_pub = public_key_text(keys.device),
                                                      .identity_pub = public_key_text(keys.identity),
                                                      .username = std::move(username)});
  const std::string url =
      link.kind == LinkKind::enroll ? link_url(link, enroll_marker) : link_url(link, "/invites/", "/accept");
  auto answer = co_await post_json(std::move(client), url, body);
  if (!answer) co_return fail(std::move(answer.error()));
  co_return parse_login_answer(std::move(*answer));
}

}  // namespace nimbrel::app
