/*
 * Runs wireguard-go as a child process and drives it with the wg and ip commands. The constructor
 * makes a key pair, forks the child, waits for its control socket and then configures the
 * interface; ok() is true only if each command succeeded. The queries run wg show and parse its
 * text. The destructor ends the child and removes its socket.
 */
#include "libs/apptunnel/tests/interop/wg_peer.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "libs/apptunnel/tests/interop/peers.h"
#include "platform/codec/base64.h"
#include "platform/crypto/random.h"
#include "testing/run_program.h"

namespace nimbrel::apptunnel::interop {
namespace {

std::string base64(std::span<const std::uint8_t> bytes) { return codec::encode_base64(bytes); }

std::optional<std::string> wg_show(const std::string& name, const std::string& what) {
  return testing::program_output({"wg", "show", name, what});
}

}  // namespace

WgPeer::WgPeer(const crypto::X25519PublicKey& our_public, std::optional<std::uint16_t> endpoint_port)
    : name_(unique_name("nwg")) {
  crypto::X25519Secret secret;
  crypto::random_bytes(secret.writable());
  public_ = crypto::x25519_public_key(secret);
  // Depends on the pid, so that test processes running side by side rarely meet: pid 12345 gives
  // 52000 + 2345 = 54345.
  port_ = static_cast<std::uint16_t>(52000 + ::getpid() % 5000);

  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come. The parent id has
    // then changed, and the child leaves by itself.
    if (::getppid() != parent) ::_exit(1);
    ::setenv("WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD", "1", 1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);  // its banner
    ::execlp("wireguard-go", "wireguard-go", "-f", name_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Without a child ok_ stays false and the destructor has nothing to stop.
  if (pid_ < 0) return;
  const std::string socket = "/var/run/wireguard/" + name_ + ".sock";
  struct stat info{};
  // wg reaches the process through this socket, so it must exist first. The wait is at most 100
  // times 20 ms, 2 s; if it never appears, wg set fails and ok_ stays false.
  for (int i = 0; i < 100 && ::stat(socket.c_str(), &info) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string key_file = "/tmp/" + name_ + ".key";
  {
    // The inner block closes the stream, so the key is on file before wg reads it.
    std::ofstream out(key_file);
    out << base64(secret.view()) << "\n";
  }
  ::chmod(key_file.c_str(), 0600);
  std::vector<std::string> set = {"wg", "set", name_, "private-key", key_file, "listen-port", std::to_string(port_),
                                  "peer", base64(our_public), "allowed-ips", "10.72.0.2/32"};
  if (endpoint_port) {
    set.push_back("endpoint");
    set.push_back("127.0.0.1:" + std::to_string(*endpoint_port));
  }
  // The key and the peer are set before the link comes up, and the first command that fails skips
  // the rest.
  ok_ = run(set) && run({"ip", "addr", "add", "10.72.0.1/16", "dev", name_}) &&
        run({"ip", "link", "set", "dev", name_, "mtu", "1420", "up"});
  ::unlink(key_file.c_str());
}

WgPeer::~WgPeer() {
  // The check matters: kill with a pid of -1 would signal every process it may reach. The wait
  // then reaps the child, so no zombie is left.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ::unlink(("/var/run/wireguard/" + name_ + ".sock").c_str());
}

std::optional<std::uint64_t> WgPeer::latest_handshake() const {
  const auto out = wg_show(name_, "latest-handshakes");
  if (!out) return std::nullopt;
  std::istringstream in(*out);
  std::string key;
  std::uint64_t seconds = 0;
  // wg prints a line for each peer, the key and then the time. One peer is configured, so the
  // first line is enough; empty or malformed output gives nullopt, which differs from a time of 0.
  if (!(in >> key >> seconds)) return std::nullopt;
  return seconds;
}

std::optional<WgTransfer> WgPeer::transfer() const {
  const auto out = wg_show(name_, "transfer");
  if (!out) return std::nullopt;
  std::istringstream in(*out);
  std::string key;
  WgTransfer t;
  // The line holds the key, the bytes received and the bytes sent, in that order, as wireguard-go
  // counts them: rx is what we sent to it.
  if (!(in >> key >> t.rx >> t.tx)) return std::nullopt;
  return t;
}

}  // namespace nimbrel::apptunnel::interop
