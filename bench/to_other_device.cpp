// An edit reaching the other device: a 1,000-page vault, device B running the desktop
// program hidden (its background loop), device A committing a 2 KiB edit of one page. L is the
// time from the server's commit to the new bytes in B's folder (inotify). The baseline is what
// the path cannot do without: F, the server's own fan-out (commit to the change frame at a
// bare Beast WebSocket client), plus C, curl fetching the same manifest page, file record
// and chunk. Goals: L under 1 s, and (L - 800 ms debounce) / (F + C) at most 2.
// Needs a display and a session bus: without them B runs under xvfb-run -a dbus-run-session.
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "libs/contracts/chunker.h"
#include "platform/keychain/map_keychain.h"
#include "testing/fakeserver/events_hub.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/run_environment.h"

namespace nb = nimbrel::bench;
namespace fake = nimbrel::fakeserver;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using json = nlohmann::json;

namespace {

// Both numbers are tied to main: the page edited in every round is number 500, so `pages` has to
// stay above that for the edit to replace a file B already holds, and fewer than `rounds`
// latencies make the program return 1.
constexpr int pages = 1000, rounds = 7;
// In seconds, like the medians it is used with. It is taken off L before the division: L 0.9 s, F
// 0.01 s and C 0.04 s give 0.1 / 0.05 = 2.00, just inside the goal.
constexpr double debounce = 0.8;

// Everything a device owns lies under `home`. main first fills `id` and `token` from the server's
// model, then writes prefs.json and the keychain file, and only then starts a program with this
// environment.
struct Device {
  std::string name, id{}, token{};
  nb::fs::path home{};
  nb::fs::path data() const { return home / "data"; }
  nb::fs::path copy() const { return home / "Plans"; }
  // The list replaces the child's environment as a whole; nothing else is inherited here.
  // Keychain, application data and XDG folders all point below `home`, so two devices on one
  // machine share no state with each other or with the user running the bench.
  std::vector<std::string> environment() const {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + home.string(),
                                 "NIMBREL_KEYCHAIN=file:" + (home / "keychain").string(),
                                 "NIMBREL_APP_DATA=" + data().string(),
                                 "XDG_DATA_HOME=" + (home / "xdg-data").string(),
                                 "XDG_CONFIG_HOME=" + (home / "xdg-config").string(), "NO_PROXY=127.0.0.1"};
    // A variable that is not set is left out rather than passed empty; in that case xvfb-run and
    // dbus-run-session provide the display and bus.
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return nimbrel::testing::with_run_environment(std::move(env));
  }
};

// The result points into `strings`, so that vector must stay alive and unchanged while the
// pointers are in use. The closing null is how argv and envp mark their end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts `argv` in a process group of its own, output thrown away; its id, or -1.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, bool wait) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group whose id is the child's own pid. That lets stop_desktop signal -pid
  // and reach the program even when xvfb-run and dbus-run-session stand between it and this
  // process.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = -1;
  // The error comes back as the return value, not in errno, and `pid` means something only when
  // that value is 0.
  const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return -1;
  // Without `wait` the caller has to reap the child itself. With it the child is already reaped on
  // return, so the pid is then merely a sign of success; a signal or a non-zero exit code gives
  // -1.
  if (!wait) return pid;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? pid : -1;
}

// The same arguments give the same text, and the round in the heading makes each edit differ from
// the one before, so an old file cannot pass for the new one in wait_for_bytes.
std::string page_text(int n, int round) {
  std::string text = "# Page " + std::to_string(n) + " (edit " + std::to_string(round) + ")\n\n";
  while (text.size() < 2048) text += "line " + std::to_string(text.size()) + " of page " + std::to_string(n) + "\n";
  // Exactly 2048 bytes come out: the loop stops at 2048 or more, the cut leaves 2047, and the
  // newline adds the last one.
  text.resize(2047);
  return text + "\n";
}

// A file that cannot be opened reads as an empty string, which matches no page text, so
// wait_for_bytes simply goes on waiting.
std::string read_file(const nb::fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The change frames a bare WebSocket client reads, each with the time it arrived.
class BareClient {
 public:
  // Connecting and the handshake block, and throw on failure. Once the thread runs, it alone reads
  // the stream until the destructor cuts the socket.
  BareClient(int port, const std::string& vault, const std::string& token) {
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.next_layer().set_option(asio::ip::tcp::no_delay(true));
    // The decorator changes the upgrade request, so it has to be set before the handshake sends
    // it.
    ws_.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { req.set("Authorization", "Bearer " + token); }));
    ws_.handshake("127.0.0.1", "/api/v1/events?vault=" + vault);
    thread_ = std::thread([this] {
      for (;;) {
        // A new buffer for each frame, because read() appends to what the buffer already holds.
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return;
        // Taken before parsing and before the lock, so neither counts towards F.
        const auto now = nb::Clock::now();
        // With exceptions off, text that is not JSON yields a discarded value; that is no object,
        // and the next line skips it.
        const json event = json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
        if (!event.is_object() || event.value("type", "") != "change") continue;
        std::lock_guard lock(mutex_);
        arrivals_[event["change"]["rev"].get<std::uint64_t>()] = now;
      }
    });
  }
  // The reader sits in a blocking read; shutting the socket down makes that read fail and the loop
  // return. The join must finish before the mutex and the map are destroyed.
  ~BareClient() {
    boost::system::error_code ec;
    ws_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    thread_.join();
  }
  // Looks up to 5000 times with 1 ms between, so it gives up after 5 s at the earliest. What it
  // returns is the recorded arrival, so the polling adds nothing to F. The lock is released before
  // each sleep to let the reader store frames.
  std::optional<nb::Clock::time_point> arrival(std::uint64_t rev) {
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (auto found = arrivals_.find(rev); found != arrivals_.end()) return found->second;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }

 private:
  // Declared ahead of `ws_`, which is built on it and has to be destroyed first. It is never run,
  // since the blocking calls do not need it.
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_{io_};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::uint64_t, nb::Clock::time_point> arrivals_;
};

// Waits for `path` in the watched folder to hold `text`; the time it first did, or none
// after 20 s.
std::optional<nb::Clock::time_point> wait_for_bytes(int watch, const nb::fs::path& path, const std::string& text) {
  const auto limit = nb::Clock::now() + std::chrono::seconds(20);
  char events[64 * 1024];
  while (nb::Clock::now() < limit) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      const ssize_t n = ::read(watch, events, sizeof events);
      // The clock is read before the file is compared, which keeps the comparison out of L.
      const auto now = nb::Clock::now();
      // One read can return several records, each a header followed by `len` bytes of name, so the
      // step is the sum of both. A failed read gives -1 and skips the loop.
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        // Events without a name have `len` 0. Other files, and this file with different contents,
        // are passed over and the wait continues.
        if (event->len > 0 && path.filename() == event->name && read_file(path) == text) return now;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const auto program = nb::nimbrel_program(argc, argv);
  if (program.empty()) return 1;
  const bool display = std::getenv("DISPLAY") != nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  nb::TempDir temp("to-other-device");
  fake::FakeServer server;
  Device a{.name = "alpha"}, b{.name = "beta"};
  std::string user;
  server.with_model([&](fake::Model& m) {
    user = m.add_user("ada");
    for (Device* d : {&a, &b}) {
      d->id = m.add_device(user, d->name);
      d->token = m.issue_token(d->id);
    }
  });
  for (Device* d : {&a, &b}) {
    d->home = temp.path() / d->name;
    nb::fs::create_directories(d->data());
    nb::fs::create_directories(d->copy());
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // program can read it.
    std::ofstream(d->data() / "prefs.json")
        << json{{"deviceName", d->name},
                {"servers",
                 {{{"url", server.url()}, {"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"}, {"name", "home"},
                   {"username", "ada"}, {"deviceId", d->id}}}}}
               .dump();
    auto keychain = nimbrel::keychain::FileKeychain::open(d->home / "keychain");
    if (!keychain || !keychain->set("token:" + server.url(), d->token)) return 1;
  }
  // Runs to the end of the program and is true only for exit code 0, so the next step can build on
  // what the command did.
  auto command = [&](const Device& d, const std::string& name, const json& args) {
    return spawn({program.string(), "--cmd", name, args.dump()}, d.environment(), true) > 0;
  };

  // The vault, its pages (as A's), and B's copy of all of them.
  auto start = nb::Clock::now();
  if (!command(a, "vault_create", {{"server", server.url()}, {"name", "Plans"}})) return 1;
  std::string vault;
  // Pages go straight into the model, which spares a thousand uploads, and carry A's id as their
  // origin.
  server.with_model([&](fake::Model& m) {
    for (auto& [id, v] : m.vaults) vault = id;
    for (int n = 0; n < pages; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "page-%04d.md", n);
      m.put_bytes(vault, name, page_text(n, 0), nimbrel::contracts::ChangeOrigin::device(*nimbrel::codec::Ulid::parse(a.id)));
    }
  });
  if (!command(b, "vaults_list", json::object()) || !command(b, "vault_add_copy", {{"vault", vault}, {"path", b.copy().string()}})) return 1;
  std::printf("set-up: %d pages in B's copy in %.1f s\n", pages, nb::seconds_since(start));

  std::vector<std::string> desktop{program.string(), "--hidden"};
  if (!display) desktop.insert(desktop.begin(), {"xvfb-run", "-a", "dbus-run-session", "--"});
  const pid_t desktop_pid = spawn(desktop, b.environment(), false);
  // A negative pid addresses the whole group. After SIGTERM it polls 100 times at 100 ms, about 10
  // s, then kills whatever is left of the group.
  auto stop_desktop = [&] {
    ::kill(-desktop_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(desktop_pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(-desktop_pid, SIGKILL);
    ::waitpid(desktop_pid, &status, WNOHANG);
  };
  // This check has to precede any call of stop_desktop: with -1, the negated value would be 1, the
  // pid of another process.
  if (desktop_pid < 0) return 1;
  // B's loop is up once its socket is and its first cycle has gone quiet.
  if (!server.events().wait_for_sockets(vault, 1, std::chrono::seconds(60))) {
    std::fprintf(stderr, "B opened no events socket\n");
    stop_desktop();
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Opened only after the wait for one socket on this vault; any earlier, this client's own socket
  // could have ended that wait in B's place.
  BareClient bare(server.port(), vault, a.token);

  // Set up before the first edit, so events that come before wait_for_bytes is called stay queued.
  // The two event kinds cover a file written in place and one renamed into place, both with
  // complete contents.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ::inotify_add_watch(watch, b.copy().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  httplib::Client http("127.0.0.1", server.port());
  http.set_bearer_token_auth(a.token);
  const std::string page = "page-0500.md";
  const std::string base = "/api/v1/vaults/" + vault + "/";
  std::vector<double> latency, fan_out, fetch;
  for (int round = 1; round <= rounds; ++round) {
    const std::string text = page_text(500, round);
    const auto cut = nimbrel::contracts::chunk_bytes(text);
    json refs = json::array();
    for (const auto& c : cut.chunks) refs.push_back(json{{"hash", c.hash.as_str()}, {"size", c.size}});
    // The whole text is sent as chunk 0, so a page must be cut into a single chunk. It is uploaded
    // before the commit that names its hash.
    http.Put(base + "chunks/" + cut.chunks[0].hash.as_str(), text, "application/octet-stream");
    // Every round commits to the same path and the search below takes the first match, so older
    // entries must go.
    server.clear_log();
    auto committed = http.Put(base + "files/" + page, {{"x-hash", cut.hash.as_str()}}, json{{"chunks", refs}}.dump(),
                              "application/json");
    if (!committed || committed->status != 200) {
      std::fprintf(stderr, "the commit failed\n");
      break;
    }
    const auto rev = json::parse(committed->body)["entry"]["rev"].get<std::uint64_t>();
    const auto log = server.requests();
    const auto commit = std::find_if(log.begin(), log.end(), [&](const fake::LoggedRequest& r) {
      return r.method == "PUT" && r.path.ends_with("/files/" + page);
    });
    if (commit == log.end()) break;
    const auto commit_at = commit->at;
    // Waiting for B first does not distort F, because the bare client has noted its own arrival
    // time by revision.
    const auto arrived = wait_for_bytes(watch, b.copy() / page, text);
    const auto framed = bare.arrival(rev);
    if (!arrived || !framed) {
      std::fprintf(stderr, "round %d: %s\n", round, arrived ? "no frame at the bare client" : "B never got the edit");
      break;
    }
    latency.push_back(std::chrono::duration<double>(*arrived - commit_at).count());
    fan_out.push_back(std::chrono::duration<double>(*framed - commit_at).count());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + base;
    // A single curl process makes all three requests, with one -o for each URL. Asking since `rev
    // - 1` starts the manifest just before this edit.
    const auto curl = nb::timed_run({"curl", "-sf", "-H", "Authorization: Bearer " + a.token, "-o", "/dev/null",
                                     url + "manifest?sinceRev=" + std::to_string(rev - 1), "-o", "/dev/null",
                                     url + "files/" + page, "-o", "/dev/null", url + "chunks/" + cut.chunks[0].hash.as_str()});
    if (!curl.ok) {
      std::fprintf(stderr, "curl failed\n");
      break;
    }
    fetch.push_back(curl.wall);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ::close(watch);
  // Each break in the loop also leads here, so B's program is stopped after a failed round too.
  stop_desktop();
  if (latency.size() != static_cast<std::size_t>(rounds)) return 1;
  const double l = nb::median(latency), f = nb::median(fan_out), c = nb::median(fetch);
  std::printf("to the other device: L %.0f ms (goal < 1000 ms); F %.2f ms, C %.1f ms; (L - 800 ms) / (F + C) = %.2f "
              "(goal <= 2)\n",
              l * 1e3, f * 1e3, c * 1e3, (l - debounce) / (f + c));
  return 0;
}
