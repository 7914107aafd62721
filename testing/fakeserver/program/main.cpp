// nimbrel-fakeserver: the fake server as a program, for tests that span processes and for
// manual runs. Prints its URL and one seeded user, device, token and vault, one
// "key value" line each, and the address of its UDP rendezvous service, then serves until
// its standard input closes.
//
// --listen ADDR:PORT (any number of times) serves the same state on more addresses, such as
// the tunnel address 10.72.0.1:8787; --wg IFACE makes the server's WireGuard key, sets it
// on the interface and answers device enrolments, adding each peer there.
#include <cstdio>
#include <iostream>
#include <string>

#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/rendezvous.h"
#include "testing/fakeserver/web_routes.h"
#include "testing/fakeserver/tunnel_routes.h"
#include <vector>

int main(int argc, char** argv) {
  using namespace nimbrel::fakeserver;
  int devices = 1;
  std::string web_root;  // the fixtures of GET /web/{file}
  std::vector<std::string> listens;
  std::string wg_interface;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--devices" && i + 1 < argc) {
      devices = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--web-root" && i + 1 < argc) {
      web_root = argv[++i];
    } else if (arg == "--listen" && i + 1 < argc) {
      listens.emplace_back(argv[++i]);
    } else if (arg == "--wg" && i + 1 < argc) {
      wg_interface = argv[++i];
    } else {
      std::cerr << "usage: nimbrel-fakeserver [--devices N] [--web-root DIR] [--listen ADDR:PORT]... [--wg IFACE]\n";
      return 2;
    }
  }
  FakeServer server;
  FakeRendezvous rendezvous;
  change_web_data(server, [&](WebData& w) { w.root = web_root; });
  for (const auto& listen : listens) {
    const auto colon = listen.rfind(':');
    const int port = colon == std::string::npos ? -1 : std::atoi(listen.c_str() + colon + 1);
    if (port <= 0 || server.listen_also(listen.substr(0, colon), port) < 0) {
      std::cerr << "nimbrel-fakeserver: cannot listen on " << listen << "\n";
      return 1;
    }
  }
  // The rendezvous service's tunnel controls: {lookup: ["a.b.c.d:port", ...] or null, lifetime, drop}.
  server.on("POST", "/_fake/rendezvous", [&rendezvous](const Request& req, Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
      write_error(res, 400, "bad_request", "an object please", "{}");
      return;
    }
    if (body.contains("lookup")) {
      std::optional<std::vector<nimbrel::rendezvous_client::SocketAddress>> addresses;
      if (body["lookup"].is_array()) {
        addresses.emplace();
        for (const auto& text : body["lookup"]) {
          const std::string t = text.get<std::string>();
          unsigned a, b, c, d, port;
          if (std::sscanf(t.c_str(), "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port) != 5) continue;
          addresses->push_back(nimbrel::rendezvous_client::SocketAddress::v4(
              {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)}, std::uint16_t(port)));
        }
      }
      rendezvous.set_lookup_addresses(std::move(addresses));
    }
    if (body.contains("lifetime")) rendezvous.set_lifetime(body["lifetime"].get<std::uint16_t>());
    if (body.value("drop", false)) rendezvous.drop_registrations();
    res.json(200, nlohmann::json{{"relayed", rendezvous.relayed()}}.dump());
  });
  if (!wg_interface.empty()) {
    if (!enable_fake_tunnel(server, wg_interface)) {
      std::cerr << "nimbrel-fakeserver: cannot set up WireGuard on " << wg_interface << "\n";
      return 1;
    }
    with_fake_tunnel(server, [&](FakeTunnel& t) {
      rendezvous.set_wireguard_endpoint(t.wg_port);
      t.rendezvous = "udp://" + rendezvous.address();
      std::cout << "wg " << t.wg_port << "\n";
    });
  }
  server.with_model([&](Model& m) {
    auto user = m.add_user("tester");
    auto vault = m.add_vault("Notes", user);
    std::cout << "url " << server.url() << "\nuser " << user << "\nvault " << vault << "\n";
    for (int i = 0; i < devices; ++i) {
      auto device = m.add_device(user, "device " + std::to_string(i + 1));
      std::cout << "device " << device << "\ntoken " << m.issue_token(device) << "\n";
    }
  });
  std::cout << "rendezvous " << rendezvous.address() << "\n" << std::flush;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
