// A whole headless run of `nimbrel --cmd devices_list` against the in-process fake server,
// against `curl` sending the same GET of /api/v1/devices with the same token: the start, one
// request with its token from the keychain, and the answer, of the program and of a small
// one. Goal: ratio <= 3. The program is found beside the benchmark's build folder
// (../src/nimbrel), or given as the first argument.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "testing/fakeserver/fake_server.h"

namespace nb = nimbrel::bench;

int main(int argc, char** argv) {
  const nb::fs::path program = nb::nimbrel_program(argc, argv);
  if (program.empty()) return 1;
  nb::TempDir temp("devices-list");
  if (temp.path().empty()) return 1;
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  ::setenv("NIMBREL_LOG", "", 1);
  ::setenv("NIMBREL_TUNNEL", "off", 1);
  nimbrel::fakeserver::FakeServer server;
  std::string token;
  server.with_model([&](nimbrel::fakeserver::Model& m) {
    const auto user = m.add_user("bench");
    for (int i = 0; i < 5; ++i) token = m.issue_token(m.add_device(user, "device " + std::to_string(i)));
  });
  const nb::fs::path keychain = temp.path() / "keychain.json";
  std::ofstream(keychain) << nlohmann::json{{"token:" + server.url(), token}}.dump();
  ::chmod(keychain.c_str(), 0600);
  ::setenv("NIMBREL_KEYCHAIN", ("file:" + keychain.string()).c_str(), 1);
  ::setenv("NIMBREL_APP_DATA", (temp.path() / "data").c_str(), 1);
  const std::string args = nlohmann::json{{"server", server.url()}}.dump();
  const std::string url = server.url() + "/api/v1/devices";

  constexpr int runs = 21;
  nb::Versus times;
  for (int i = 0; i < runs; ++i) {
    const nb::ProgramRun ours = nb::timed_run({program.string(), "--cmd", "devices_list", args});
    const nb::ProgramRun theirs = nb::timed_run({"curl", "-sf", "--noproxy", "*", "-H", "Authorization: Bearer " + token, url});
    if (!ours.ok || !theirs.ok) {
      std::fprintf(stderr, "%s failed\n", ours.ok ? "curl" : "nimbrel --cmd devices_list");
      return 1;
    }
    times.add(ours, theirs);
  }
  const double ours = nb::median(times.ours), theirs = nb::median(times.theirs);
  std::printf("nimbrel --cmd devices_list: %.2f ms; curl GET /api/v1/devices: %.2f ms (medians of %d); "
              "ratio %.2f (goal <= 3)\n",
              ours * 1e3, theirs * 1e3, runs, ours / theirs);
  times.print_processor_time();
  return 0;
}
