// nimbrel-fakeserver: the fake server as a program, for tests that span processes and for
// manual runs. Prints its URL and one seeded user, device, token and vault, one
// "key value" line each, and the address of its UDP rendezvous service, then serves until
// its standard input closes.
#include <iostream>
#include <string>

#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/rendezvous.h"
#include "testing/fakeserver/web_routes.h"

int main(int argc, char** argv) {
  using namespace nimbrel::fakeserver;
  int devices = 1;
  std::string web_root;  // the fixtures of GET /web/{file}
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--devices" && i + 1 < argc) {
      devices = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--web-root" && i + 1 < argc) {
      web_root = argv[++i];
    } else {
      std::cerr << "usage: nimbrel-fakeserver [--devices N] [--web-root DIR]\n";
      return 2;
    }
  }
  FakeServer server;
  FakeRendezvous rendezvous;
  change_web_data(server, [&](WebData& w) { w.root = web_root; });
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
