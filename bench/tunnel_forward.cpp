// The in-app tunnel end to end, in a network namespace of the program's own, against a pair
// of wireguard-go peers as the reference:
//  - 256 MiB of GET /bench/blob/{name} by curl through our forwarder, stack and session to
//    wireguard-go, against curl in a child namespace through a second wireguard-go whose
//    interface was moved there; ratio: our throughput over the reference's, goal at least 1.0;
//  - the first answer on a fresh session, median of 30: AppTunnel::start, then
//    probe_server_api until it answers, against curl's first GET /api/v1/server through the
//    wireguard-go pair just after both peers were removed and added again; ratio: our time
//    over the reference's, goal at most 1.0.
// Needs root, /dev/net/tun, wireguard-go, wg, ip and curl; says so and ends when they fail.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "libs/apptunnel/app_tunnel.h"
#include "platform/codec/base64.h"
#include "platform/crypto/random.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/run_program.h"

namespace {

using namespace nimbrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::size_t blob_size = std::size_t{256} << 20;
constexpr int latency_runs = 30;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// True only when the program could be started and exited with 0. It blocks until then, so calls in
// sequence see each other's effects.
bool run(const std::vector<std::string>& argv) {
  const auto done = testing::run_program(argv, {.error_output = testing::ErrorOutput::discard});
  return done && done->exit_code == 0;
}

std::string b64(std::span<const std::uint8_t> bytes) { return codec::encode_base64(bytes); }

// A network namespace, and a mount namespace so that the child namespace's mount goes with us.
bool own_namespace() {
  // Both namespaces must exist before the mounts are made private, or the change would hit the
  // host's own mounts. Private mounts keep the one made by `ip netns add` from spreading back to
  // the host.
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // The socket is only a handle for the ioctls. A new network namespace starts with its loopback
  // down, and the WireGuard peers reach each other over 127.0.0.1.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  // The flags just read are extended, not replaced, so those already set survive.
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// wireguard-go on one interface, ended with the program.
struct WireguardGo {
  // Makes the key pair, starts the process, waits for its control socket and then hands it key and
  // port. `ok` becomes true only if the last step worked, which covers a process that never came
  // up.
  WireguardGo(std::string interface, std::uint16_t listen) : name(std::move(interface)), port(listen) {
    crypto::random_bytes(secret.writable());
    public_key = crypto::x25519_public_key(secret);
    pid = ::fork();
    // The child asks to be killed when its parent dies, so an early end leaves no stray process.
    // With -f it stays in the foreground, so `pid` is the process the destructor has to stop. If
    // exec fails, _exit keeps the child from running the rest of the bench.
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setenv("WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD", "1", 1);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execlp("wireguard-go", "wireguard-go", "-f", name.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    struct stat info {};
    const std::string socket = "/var/run/wireguard/" + name + ".sock";
    // wg talks to the process through this socket, so its appearance is the sign to go on. After
    // 200 tries at 10 ms, about 2 s, the wg call is made regardless and decides `ok`.
    for (int i = 0; i < 200 && ::stat(socket.c_str(), &info) != 0; ++i) std::this_thread::sleep_for(10ms);
    const std::string key_file = "/tmp/" + name + ".key";
    // The unnamed stream closes at the end of this statement, so the key is in the file before wg
    // opens it.
    std::ofstream(key_file) << b64(secret.view()) << "\n";
    ok = run({"wg", "set", name, "private-key", key_file, "listen-port", std::to_string(port)});
    ::unlink(key_file.c_str());
  }
  ~WireguardGo() {
    // A failed fork leaves -1, and kill(-1) would signal every process it may reach.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    ::unlink(("/var/run/wireguard/" + name + ".sock").c_str());
  }
  // The allowed addresses both select the packets sent to this peer and limit the source addresses
  // accepted from it. Without an endpoint, the interface learns one from the peer's first
  // authenticated packet.
  bool add_peer(const crypto::X25519PublicKey& peer, const std::string& allowed, std::optional<std::uint16_t> endpoint) {
    std::vector<std::string> set = {"wg", "set", name, "peer", b64(peer), "allowed-ips", allowed};
    if (endpoint) {
      set.push_back("endpoint");
      set.push_back("127.0.0.1:" + std::to_string(*endpoint));
    }
    return run(set);
  }
  bool remove_peer(const crypto::X25519PublicKey& peer) { return run({"wg", "set", name, "peer", b64(peer), "remove"}); }

  std::string name;
  std::uint16_t port;
  crypto::X25519Secret secret;
  crypto::X25519PublicKey public_key{};
  pid_t pid = -1;
  bool ok = false;
};

// Needs at least one value. For an even count it takes the upper of the two middle ones: with 30
// values that is index 15, the 16th smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// `prefix` chooses where curl runs: empty for this namespace, `ip netns exec` for the child. The
// time includes starting those processes, and -1 stands for any failure, HTTP errors included
// because of -f.
double curl_seconds(std::vector<std::string> prefix, const std::string& url) {
  prefix.insert(prefix.end(), {"curl", "-s", "-f", "-o", "/dev/null", "--noproxy", "*", url});
  const auto start = Clock::now();
  if (!run(prefix)) return -1;
  return since(start);
}

}  // namespace

int main() {
  if (!own_namespace()) {
    std::printf("tunnel_forward: skipped, no network namespace of its own (root needed)\n");
    return 0;
  }
  // Names are unique per process: /var/run/wireguard is shared by every namespace.
  const std::string tag = std::to_string(::getpid() % 100000);
  const std::string child_namespace = "nimbrel-bench" + tag;
  // Four letters and at most five digits make 9 characters, within Linux's limit of 15 for an
  // interface name.
  WireguardGo server("nbwa" + tag, 51900);
  WireguardGo reference("nbwb" + tag, 51901);
  crypto::X25519Secret own;
  crypto::random_bytes(own.writable());
  const auto own_public = crypto::x25519_public_key(own);
  auto step = [](const char* what, bool ok) {
    if (!ok) std::printf("tunnel_forward: %s failed\n", what);
    return ok;
  };
  // The chain stops at the first failing step, which `step` has then named. The reference
  // interface gets its address only after the move, since changing namespace drops addresses. Its
  // process stays here with its UDP socket, so the encrypted packets still travel over this
  // namespace's loopback.
  const bool ready =
      step("wireguard-go (server)", server.ok) &&
      step("wireguard-go (reference)", reference.ok) &&
      step("ip addr", run({"ip", "addr", "add", "10.72.0.1/16", "dev", server.name})) &&
      step("ip link", run({"ip", "link", "set", "dev", server.name, "mtu", "1420", "up"})) &&
      step("wg peer (ours)", server.add_peer(own_public, "10.72.0.2/32", std::nullopt)) &&
      step("wg peer (reference)", server.add_peer(reference.public_key, "10.72.0.3/32", reference.port)) &&
      step("wg peer (server)", reference.add_peer(server.public_key, "10.72.0.1/32", server.port)) &&
      step("ip netns add", run({"ip", "netns", "add", child_namespace})) &&
      step("ip link set netns", run({"ip", "link", "set", reference.name, "netns", child_namespace})) &&
      step("ip addr (child)", run({"ip", "-n", child_namespace, "addr", "add", "10.72.0.3/16", "dev", reference.name})) &&
      step("ip link (child)", run({"ip", "-n", child_namespace, "link", "set", "dev", reference.name, "mtu", "1420", "up"})) &&
      step("ip link lo (child)", run({"ip", "-n", child_namespace, "link", "set", "dev", "lo", "up"}));
  if (!ready) {
    std::printf("tunnel_forward: skipped, wireguard-go, wg or ip did not set up\n");
    // The mount vanishes with our mount namespace, but the name's file under the netns directory
    // is on a shared filesystem and has to be deleted.
    run({"ip", "netns", "del", child_namespace});
    return 0;
  }

  std::setvbuf(stdout, nullptr, _IONBF, 0);
  fakeserver::FakeServer fake;
  // Works only now that the server's interface carries 10.72.0.1.
  if (fake.listen_also("10.72.0.1", 8787) < 0) {
    std::printf("tunnel_forward: the fake server cannot listen on 10.72.0.1:8787\n");
    return 1;
  }
  {
    std::vector<char> blob(blob_size);
    crypto::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(blob.data()), blob.size()));
    const std::string path = "/tmp/nimbrel-bench-blob";
    std::ofstream(path, std::ios::binary).write(blob.data(), static_cast<std::streamsize>(blob.size()));
    // Sent to an address of this same namespace, so the upload crosses no tunnel. If it fails, the
    // run goes on to the downloads, where -f turns the missing blob into an error.
    const bool stored = run({"curl", "-s", "-f", "--noproxy", "*", "-o", "/dev/null", "-X", "PUT", "-H",
                             "Content-Type: application/octet-stream", "--data-binary",
                             "@" + path, "http://10.72.0.1:8787/bench/blob/big"});
    if (!stored) std::printf("tunnel_forward: the blob was not stored\n");
    ::unlink(path.c_str());
  }

  runtime::IoRunner runner(2);
  int code = 0;
  // Every tunnel gets the same key and address, so one peer entry on the server serves them all,
  // one after another.
  auto config = [&] {
    apptunnel::TunnelConfig c;
    c.endpoint = "127.0.0.1:" + std::to_string(server.port);
    c.private_key = own;
    c.server_key = server.public_key;
    c.address = apptunnel::Ipv4Address{{10, 72, 0, 2}};
    return c;
  };
  // The clock starts before the tunnel does, so session set-up is part of the time. Any outcome
  // but an answer leads to another try, up to 200. The coroutine reaches its captures through the
  // lambda object, which must therefore outlive it; main keeps it, and block_on waits for the end.
  auto first_answer = [&]() -> runtime::asio::awaitable<double> {
    const auto start = Clock::now();
    auto tunnel = co_await apptunnel::AppTunnel::start(config());
    if (!tunnel) co_return -1;
    for (int i = 0; i < 200; ++i) {
      auto outcome = co_await apptunnel::probe_server_api(4s, **tunnel, 8787);
      if (std::holds_alternative<apptunnel::ProbeAnswer>(outcome)) co_return since(start);
    }
    co_return -1;
  };

  // Throughput.
  auto tunnel = runner.block_on(apptunnel::AppTunnel::start(config()));
  // Two results are nested: the outer one from block_on, the inner one from the start itself.
  if (!tunnel || !*tunnel) {
    std::printf("tunnel_forward: the tunnel did not start\n");
    return 1;
  }
  auto forwarded = runner.block_on((**tunnel)->forward(8787));
  if (!forwarded || !*forwarded) {
    std::printf("tunnel_forward: no forwarder\n");
    tunnel->value().reset();
    std::this_thread::sleep_for(700ms);
    return 1;
  }
  const std::string ours_url = "http://127.0.0.1:" + std::to_string((**forwarded).first.port()) + "/bench/blob/big";
  const std::vector<std::string> in_child = {"ip", "netns", "exec", child_namespace};
  // Larger than any expected time, so the first success replaces it. The two paths take turns, and
  // the best of three counts for each.
  double ours = 1e9, theirs = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double a = curl_seconds({}, ours_url);
    const double b = curl_seconds(in_child, "http://10.72.0.1:8787/bench/blob/big");
    // Checked before the minimum is taken, where a -1 would win as the fastest time.
    if (a < 0 || b < 0) {
      std::printf("tunnel_forward: a download failed (ours %.3f, reference %.3f)\n", a, b);
      code = 1;
      break;
    }
    ours = std::min(ours, a);
    theirs = std::min(theirs, b);
  }
  (**forwarded).second.abort();
  // The forwarder, which works through this tunnel, is aborted first. The tunnel then has to go
  // before the first-answer runs reuse its key and address.
  tunnel->value().reset();
  if (code != 0) {
    run({"ip", "netns", "del", child_namespace});
    std::this_thread::sleep_for(700ms);
    return code;
  }
  const double mib = static_cast<double>(blob_size) / (1 << 20);
  // Both values are seconds, so the throughput ratio is theirs over ours: 0.5 s against 1.0 s is
  // 512 against 256 MiB/s, a ratio of 2.00.
  std::printf("256 MiB download: ours %.1f MiB/s, two wireguard-go %.1f MiB/s; ratio %.2f (goal >= 1.0)\n",
              mib / ours, mib / theirs, theirs / ours);

  // First answer on a fresh session.
  std::vector<double> ours_first, theirs_first;
  for (int i = 0; i < latency_runs; ++i) {
    auto took = runner.block_on(first_answer());
    // Runs without an answer are left out, so no -1 can enter the median.
    if (took && *took > 0) ours_first.push_back(*took);
    // Removing a peer discards its session, so the next packet needs a new handshake. Both ends
    // are cleared before curl starts, and the peers are added back with the same addresses and
    // endpoints as at set-up.
    server.remove_peer(reference.public_key);
    server.add_peer(reference.public_key, "10.72.0.3/32", reference.port);
    run({"ip", "netns", "exec", child_namespace, "wg", "set", reference.name, "peer", b64(server.public_key),
         "remove"});
    run({"ip", "netns", "exec", child_namespace, "wg", "set", reference.name, "peer", b64(server.public_key),
         "allowed-ips", "10.72.0.1/32", "endpoint", "127.0.0.1:" + std::to_string(server.port)});
    const double b = curl_seconds(in_child, "http://10.72.0.1:8787/api/v1/server");
    if (b > 0) theirs_first.push_back(b);
  }
  run({"ip", "netns", "del", child_namespace});
  // The tunnels' tasks end before the runtime goes.
  std::this_thread::sleep_for(700ms);
  // The median indexes into its values, so neither list may be empty.
  if (ours_first.empty() || theirs_first.empty()) {
    std::printf("tunnel_forward: no first answer (ours %zu, reference %zu)\n", ours_first.size(), theirs_first.size());
    return 1;
  }
  const double a = median(ours_first), b = median(theirs_first);
  std::printf("first answer, median of %d: ours %.1f ms, wireguard-go pair %.1f ms; ratio %.2f (goal <= 1.0)\n",
              latency_runs, a * 1000, b * 1000, a / b);
  return 0;
}
