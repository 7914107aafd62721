/*
 * Enrols this device as a tunnel peer of one server and leaves the result in the prefs, the
 * keychain and the tunnel table. setup_app_tunnel runs enrol, which gets the key from tunnel_key,
 * posts its public half through send_enrolment, checks the answer with read_enrolment_answer and
 * stores a TunnelRecord. Key and record must both be stored before start_app_tunnel is called,
 * because that function reads them back itself instead of being handed them. Errors travel up as
 * Result values and end in setup_app_tunnel as a log line and a reason text.
 */
#include "app/tunnel/tunnel_setup.h"

#include "app/server_access/server_api.h"
#include "app/startup/state_construction.h"
#include "app/state/keychain_task.h"
#include "app/tunnel/tunnel_start.h"
#include "app/tunnel/tunnel_utils.h"
#include "platform/codec/base64.h"
#include "platform/crypto/random.h"
#include "platform/crypto/x25519.h"
#include "platform/log/log.h"

namespace nimbrel::app {

namespace asio = runtime::asio;

namespace {

// Drops every trailing slash, so "host//" and "host" give the same text when enrol looks for the
// server's record.
std::string trimmed(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// The enrolment request with its answer's status kept: only an answered 503 means the
// server switched its tunnel off; a server out of reach is an ordinary failure.
struct Sent {
  Result<nlohmann::json, ShellError> answer;
  bool switched_off = false;
};

// Each outcome after the request is opened may also update the server's state; a failure of
// api_request returns before this function touches it.
asio::awaitable<Sent> send_enrolment(SharedState state, const std::string& url, const nlohmann::json& body) {
  auto request = co_await api_request(state, url, "POST", "/tunnel/peers");
  if (!request) co_return Sent{fail(std::move(request.error()))};
  request->header("Content-Type", "application/json");
  request->set_body(body.dump());
  auto stream = co_await state->http.open(std::move(*request));
  if (!stream) {
    state->set_server_state(url, ServerStatus::unreachable);
    co_return Sent{fail(server_unreachable(stream.error()))};
  }
  std::string text;
  // A piece is an error, an empty optional at the end of the body, or data to append.
  for (;;) {
    auto piece = co_await stream->next();
    if (!piece) {
      state->set_server_state(url, ServerStatus::unreachable);
      co_return Sent{fail(server_unreachable(piece.error()))};
    }
    if (!*piece) break;
    // Checked before appending, so text never grows past max_answer_bytes; an answer of exactly
    // that size still passes.
    if (text.size() + (*piece)->size() > max_answer_bytes) {
      state->set_server_state(url, ServerStatus::unreachable);
      co_return Sent{fail(server_unreachable({http::ErrorKind::io, http::Stage::body, "the answer is too large"}))};
    }
    text += **piece;
  }
  const int status = stream->status();
  Sent sent{answer_json(status, text), status == 503};
  // An error with any other code leaves the server's state as it was.
  if (sent.answer) {
    state->set_server_state(url, ServerStatus::ok);
  } else if (sent.answer.error().code == ErrorCode::unauthorized) {
    state->set_server_state(url, ServerStatus::expired);
  } else if (sent.answer.error().code == ErrorCode::unavailable) {
    state->set_server_state(url, ServerStatus::unreachable);
  }
  co_return sent;
}

// A failed keychain read is returned as an error and not taken for a missing entry; otherwise a
// fresh key would be written over one that may still be there.
asio::awaitable<Result<crypto::X25519Secret, ShellError>> tunnel_key(SharedState state, const std::string& url) {
  const std::string name = wireguard_entry(url);
  auto stored = co_await keychain_get(*state->blocking, state->keychain, name);
  if (!stored) co_return fail(std::move(stored.error()));
  if (*stored) {
    auto decoded = codec::decode_base64url(**stored);
    if (!decoded) co_return fail(ShellError::bad_request("not base64url"));
    // A decoded value of another length falls through and is replaced by a fresh key.
    if (decoded->size() == 32) co_return *crypto::X25519Secret::from(*decoded);
  }
  crypto::X25519Secret fresh;
  crypto::random_bytes(fresh.writable());
  // Stored before it is returned, so the public key sent to the server belongs to the private key
  // that start_app_tunnel later reads.
  auto written = co_await keychain_set(*state->blocking, state->keychain, name, codec::encode_base64url(fresh.view()));
  if (!written) co_return fail(std::move(written.error()));
  co_return fresh;
}

asio::awaitable<Result<void, ShellError>> enrol(SharedState state, const std::string& server) {
  const std::string url = trimmed(server);
  const Prefs prefs = state->prefs();
  const auto record = std::ranges::find(prefs.servers, url, &ServerRecord::url);
  if (record == prefs.servers.end()) co_return fail(ShellError::not_found("not enrolled on that server"));
  if (!record->device_id) co_return fail(ShellError::not_found("no device id for that server"));
  const ServerRecord enrolled = *record;

  auto key = co_await tunnel_key(state, url);
  if (!key) co_return fail(std::move(key.error()));
  const auto public_key = crypto::x25519_public_key(*key);
  const nlohmann::json body{
      {"kind", "device"}, {"id", enrolled.device_id->to_string()}, {"publicKey", codec::encode_base64url(public_key)}};
  auto sent = co_await send_enrolment(state, server, body);
  // A tunnel switched off is a normal end, not a failure: success is returned so that
  // setup_app_tunnel does not replace the reason set here with an error text.
  if (!sent.answer && sent.switched_off) {
    // send_enrolment may just have marked the server unreachable for this 503, yet the server did
    // answer.
    state->set_server_state(server, ServerStatus::ok);
    state->tunnels.remove_tunnel(server);
    // With the record gone, a later start_app_tunnel finds nothing to start and returns.
    auto removed = co_await change_prefs_on_pool(state, [&](Prefs& p) { p.app_tunnels.erase(server); });
    if (!removed) co_return fail(std::move(removed.error()));
    state->tunnels.set_reason(server, "the server's tunnel is off; using the server's address");
    co_return Result<void, ShellError>{};
  }
  if (!sent.answer) co_return fail(std::move(sent.answer.error()));
  auto reading = read_enrolment_answer(*sent.answer);
  if (!reading) co_return fail(std::move(reading.error()));

  std::optional<std::string> rendezvous = reading->rendezvous;
  // A key that is present but blank or null counts as the server's word: rendezvous stays empty
  // and the settings are not asked.
  if (!reading->has_rendezvous_key) {
    auto settings = co_await api_send(state, server, "GET", "/settings");
    if (settings) {
      const auto* inner = settings->is_object() && settings->contains("server") ? &(*settings)["server"] : nullptr;
      rendezvous = inner && inner->is_object() && inner->contains("rendezvous") ? usable_text((*inner)["rendezvous"])
                                                                                : std::nullopt;
    } else {
      // When the settings can't be read, the value stored earlier is kept, so a passing failure
      // does not wipe it. Settings that were read but hold no usable text do clear it.
      const Prefs fresh = state->prefs();
      if (auto at = fresh.app_tunnels.find(server); at != fresh.app_tunnels.end()) rendezvous = at->second.rendezvous;
    }
  }
  TunnelRecord next{reading->address, reading->server_public_key, reading->endpoint, rendezvous, reading->api_url,
                    std::nullopt, false};
  // Read again because the prefs may have changed while this coroutine was suspended in the calls
  // above.
  const Prefs fresh = state->prefs();
  bool changed = true;
  if (auto at = fresh.app_tunnels.find(server); at != fresh.app_tunnels.end()) {
    // The answer carries neither api_port nor api_https, so the stored ones are kept as long as
    // address and server key are the same. With a new address or key they start over as unset and
    // false.
    if (at->second.address == next.address && at->second.server_public_key == next.server_public_key) {
      next.api_port = at->second.api_port;
      next.api_https = at->second.api_https;
    }
    changed = !(at->second == next);
  }
  auto stored = co_await change_prefs_on_pool(state, [&](Prefs& p) { p.app_tunnels.insert_or_assign(server, next); });
  if (!stored) co_return fail(std::move(stored.error()));
  state->tunnels.set_reason(server, std::nullopt);
  log::info(tunnel_log_target, "in-app tunnel set up",
            {{"server", server},
             {"address", next.address},
             {"endpoint", next.endpoint},
             {"rendezvous", next.rendezvous ? std::string_view(*next.rendezvous) : std::string_view("none")}});
  bool running = false;
  bool known = false;
  // The guard lives only inside this if, so the table is unlocked before start_app_tunnel locks it
  // again.
  if (auto tunnels = state->tunnels.tunnels.lock()) {
    known = true;
    running = (**tunnels).contains(server);
  }
  // A tunnel already running on an unchanged record is left alone, so repeating the set-up does
  // not interrupt it. If the table could not be locked, known stays false and the tunnel is
  // started anyway.
  if (!known || !running || changed) co_await start_app_tunnel(state, enrolled);
  co_return Result<void, ShellError>{};
}

}  // namespace

std::optional<std::string> usable_text(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // An empty text counts as blank, since all_of is true for no characters. The unsigned char
  // matters: std::isspace is undefined for negative values.
  const bool blank = std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
  if (blank) return std::nullopt;
  // Returned as it came, with any spaces around it.
  return text;
}

std::optional<std::string> tunnel_address(std::string_view allowed_ip) {
  while (allowed_ip.ends_with("/32")) allowed_ip.remove_suffix(3);
  if (allowed_ip.size() > 15 || !parse_ipv4(allowed_ip)) return std::nullopt;
  return std::string(allowed_ip);
}

// Address and server key are required and fail the reading; endpoint, rendezvous and apiUrl are
// optional and keep their defaults when missing or of the wrong type.
Result<EnrolmentReading, ShellError> read_enrolment_answer(const nlohmann::json& answer) {
  // An answer that is not an object is read as an empty one, so it fails with the missing address.
  // It is static because the reference below needs an object that outlives this line.
  static const nlohmann::json none = nlohmann::json::object();
  const nlohmann::json& a = answer.is_object() ? answer : none;
  const auto field = [&](const char* key) -> const nlohmann::json* {
    const auto at = a.find(key);
    return at == a.end() ? nullptr : &*at;
  };
  EnrolmentReading out;
  const auto* allowed = field("allowedIp");
  const auto address = allowed && allowed->is_string() ? tunnel_address(allowed->get_ref<const std::string&>())
                                                       : std::nullopt;
  if (!address) return fail(ShellError::internal("the server gave no tunnel address"));
  out.address = *address;
  const auto* key = field("serverPublicKey");
  // Decoded here only as a check; the record keeps the text, and start_app_tunnel decodes it
  // again.
  if (!key || !key->is_string() || !decode_tunnel_key(key->get_ref<const std::string&>())) {
    return fail(ShellError::internal("the server gave no tunnel key"));
  }
  out.server_public_key = key->get<std::string>();
  if (const auto* endpoint = field("endpoint"); endpoint && endpoint->is_string()) out.endpoint = endpoint->get<std::string>();
  if (const auto* rendezvous = field("rendezvous")) {
    out.has_rendezvous_key = true;
    out.rendezvous = usable_text(*rendezvous);
  }
  if (const auto* api = field("apiUrl"); api && api->is_string() && parse_api_url(api->get_ref<const std::string&>())) {
    out.api_url = api->get<std::string>();
  }
  return out;
}

// The server is taken by value so that the text lives in this coroutine's frame while enrol, which
// holds a reference to it, is suspended.
asio::awaitable<void> setup_app_tunnel(SharedState state, std::string server) {
  if (state->environment.tunnels_off()) co_return;
  auto done = co_await enrol(state, server);
  if (!done) {
    log::info(tunnel_log_target, "in-app tunnel not set up", {{"server", server}, {"error", done.error().message()}});
    state->tunnels.set_reason(server, done.error().message());
  }
}

}  // namespace nimbrel::app
