// 200 challenge_login runs against the in-process fake server, against the same two POSTs
// per log-in sent with bodies built beforehand (challenge, then a log-in whose nonce the fake
// was given ahead and whose signature and certificate are ready), so that the server does
// the same work both ways. Goal: ratio <= 1.3.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/servers/account_keys.h"
#include "app/servers/server_login.h"
#include "bench/bench_support.h"
#include "libs/contracts/key_derivation.h"
#include "libs/contracts/key_labels.h"
#include "platform/codec/base64.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/auth_routes.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_admin_routes.h"

namespace nb = nimbrel::bench;
namespace app = nimbrel::app;
namespace asio = nimbrel::runtime::asio;
using nlohmann::json;

namespace {

// Log-ins per side in each round. The printed times are for the whole batch, so 300 ms would mean
// 1.5 ms per log-in.
constexpr int logins = 200;
constexpr int rounds = 5;

// Logs in one at a time, each waiting for the one before, and stops at the first failure. `keys`
// is a reference held across suspensions, so the caller must keep it alive until the coroutine
// ends; block_on in main does so by waiting.
asio::awaitable<bool> ours(nimbrel::http::Client client, std::string base, const app::AccountKeys& keys) {
  for (int i = 0; i < logins; ++i) {
    auto answer = co_await app::challenge_login(client, base, keys, "bench");
    if (!answer) co_return false;
  }
  co_return true;
}

// Sends two requests in sequence for each prepared body, as one log-in needs. `challenge` and
// `bodies` are references and must outlive the coroutine.
asio::awaitable<bool> theirs(nimbrel::http::Client client, std::string base, const std::string& challenge,
                             const std::vector<std::string>& bodies) {
  for (const std::string& body : bodies) {
    // The pairs hold pointers to the texts, so the list itself copies no body. The challenge's
    // answer is checked for status 200 but its content is not used: the log-in body already
    // carries a nonce planted in the server.
    for (const auto& [path, text] : {std::pair{"/api/v1/auth/challenge", &challenge}, std::pair{"/api/v1/auth/login", &body}}) {
      auto request = nimbrel::http::Request::make("POST", base + path);
      request.header("Content-Type", "application/json");
      request.set_body(*text);
      auto answer = co_await client.send(std::move(request));
      if (!answer || answer->status != 200) co_return false;
    }
  }
  co_return true;
}

}  // namespace

int main() {
  // Set before the client exists, so that a proxy configured in the environment does not come
  // between it and the loopback server.
  setenv("NO_PROXY", "127.0.0.1", 1);
  nimbrel::fakeserver::FakeServer server;
  std::string server_id;
  // The id has to be read first, because the label of the device key below is made from it.
  nimbrel::fakeserver::with_vault_admin(server, [&](auto& admin) { server_id = admin.server_id; });
  // Fixed seeds give the same keys on every run; they differ from each other so that identity and
  // device do not share one.
  const std::vector<std::uint8_t> device_seed(32, 1), identity_seed(32, 2);
  const app::AccountKeys keys{nimbrel::contracts::signing_key_from_seed(identity_seed, "identity"),
                              nimbrel::contracts::signing_key_from_seed(device_seed,
                                                                        nimbrel::contracts::device_key_label(server_id))};
  // The server must know the account's identity key before the first log-in.
  nimbrel::fakeserver::add_account(server, "bench", app::public_key_text(keys.identity));
  auto client = nimbrel::http::Client::create();
  if (!client) return 1;
  nimbrel::runtime::IoRunner runner{2};
  const std::string device_pub = app::public_key_text(keys.device);
  const std::string challenge = json{{"devicePub", device_pub}}.dump();

  nb::Versus times;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> bodies;
    for (int i = 0; i < logins; ++i) {
      // Round and index make each nonce unique across the benchmark, such as `bench-3-17`, so no
      // body repeats one from an earlier round.
      const std::string nonce = "bench-" + std::to_string(round) + "-" + std::to_string(i);
      // Plants the nonce with the device key it belongs to, as the log-in body names that same
      // key.
      nimbrel::fakeserver::with_fake_auth(server, [&](auto& auth, auto&) { auth.nonces[nonce] = device_pub; });
      const std::string text = nimbrel::contracts::login_text(nonce);
      // Issuing the certificate and signing happen here, before either clock starts. This is the
      // client-side work that `ours` has to do within its time, and so what the ratio exposes.
      bodies.push_back(json{{"deviceCert", app::issue_device_cert(keys, "bench").serialize()},
                            {"deviceName", "bench"},
                            {"devicePub", device_pub},
                            {"nonce", nonce},
                            {"signature", nimbrel::codec::encode_base64url(keys.device.sign(nimbrel::crypto::as_bytes(text)))}}
                           .dump());
    }
    auto start = nb::Clock::now();
    const auto a = runner.block_on(ours(*client, server.url(), keys));
    const double our_time = nb::seconds_since(start);
    start = nb::Clock::now();
    const auto b = runner.block_on(theirs(*client, server.url(), challenge, bodies));
    const double their_time = nb::seconds_since(start);
    // For each side, first whether the coroutine finished, then the bool it returned. A failed
    // round ends the benchmark, since a batch cut short would look fast.
    if (!a || !*a || !b || !*b) {
      std::fprintf(stderr, "a log-in failed\n");
      return 1;
    }
    // Processor time is left at 0: client and server share this process, so its total could not be
    // split between them. Only wall times are reported.
    times.add({true, our_time, 0}, {true, their_time, 0});
  }
  std::printf("%d challenge_login: %.1f ms; the same POSTs with bodies built beforehand: %.1f ms (medians of %d); "
              "ratio %.2f (goal <= 1.3)\n",
              logins, nb::median(times.ours) * 1e3, nb::median(times.theirs) * 1e3, rounds, times.ratio());
  return 0;
}
