#pragma once
// The one fake server of the tests: an HTTP server in the test process on 127.0.0.1 (port 0),
// with an in-memory model of users, devices, tokens and vaults, fault injection per route
// and counters per route. Routes are registered with `on`; the table is independent of the
// listener that carries it, so a listener that also speaks WebSocket can replace the
// default one on the same port. See README.md for adding routes and the control API.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "testing/fakeserver/model.h"

namespace nimbrel::fakeserver {

struct Request {
  std::string method;  // upper case: GET, PUT, POST, DELETE
  std::string path;    // percent-decoded, without the query
  std::string raw_path;  // as sent, without the query
  std::string raw_query;  // as sent, after the "?"
  std::multimap<std::string, std::string> query;
  std::multimap<std::string, std::string> headers;  // names in lower case
  // Every header line as sent (name as sent), in wire order where the listener sees it.
  std::vector<std::pair<std::string, std::string>> header_lines;
  std::string body;
  // The client's address as the listener saw it ("127.0.0.1" through the default front).
  std::string peer;
  // The pattern's capture groups, in order (percent-decoded like `path`).
  std::vector<std::string> captures;

  std::string header(std::string_view name) const;  // name in any case; empty when absent
  std::optional<std::string> query_value(std::string_view key) const;
};

// How the listener treats the connection instead of answering normally.
// stall_mid_body sends half the body, then nothing more until the server stops.
enum class Abort { none, before_answer, mid_body, stall_mid_body };

// A body sent piece by piece (chunked): each piece after `pause`; `cut_after` bytes end the
// connection without the closing chunk; `hang` keeps it open, silent, until the server stops.
struct StreamScript {
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0};
  std::optional<std::size_t> cut_after;
  bool hang = false;
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::multimap<std::string, std::string> headers;
  Abort abort = Abort::none;
  // Announced in place of the body's true length: a longer body is cut to it, a shorter one
  // ends the connection early.
  std::optional<std::uint64_t> content_length;
  // Set: the body goes out as this script says instead of `body`.
  std::shared_ptr<const StreamScript> stream;

  void json(int status, std::string body);
};

using Handler = std::function<void(const Request&, Response&)>;

// A fault injected into the answers of one route (method plus a regular expression over
// the decoded path, matched whole). Its action runs instead of, or after, the handler.
struct Fault {
  enum class Kind { delay, close_before_answer, close_mid_body, reply, rewrite };
  Kind kind = Kind::reply;
  std::chrono::milliseconds delay{0};  // for delay: then the route answers as usual
  int status = 0;                      // for reply
  std::string content_type;            // for reply
  std::string body;                    // for reply
  std::function<std::string(std::string)> rewrite_body;  // for rewrite: the handler's body in, the sent body out

  static Fault sleep(std::chrono::milliseconds d);
  static Fault close_before_answer();
  static Fault close_mid_body();
  static Fault answer(int status, std::string body = {}, std::string content_type = "application/json");
  static Fault rewrite(std::function<std::string(std::string)> f);
  // The ready-made bad bodies.
  static Fault truncated_body();                 // the first half of the real body
  static Fault trailing_bytes(std::string extra = "x");
  static Fault upper_case_hashes();              // every 64-hex-digit run in upper case
  static Fault replace_text(std::string from, std::string to);  // every occurrence
  static Fault other_bytes();                    // the first byte of the body flipped
  static Fault one_byte_more();
  static Fault html_502();
};

// How many times a fault fires: `times` 0 means always.
struct FaultRule {
  std::string method;
  std::string path_regex;
  Fault fault;
  int times = 1;
};

struct RouteStats {
  std::uint64_t requests = 0;
  std::uint64_t bytes_in = 0;   // request bodies
  std::uint64_t bytes_out = 0;  // response bodies
  int in_flight = 0;
  int most_in_flight = 0;
};

// Bodies up to this size are kept in the log; larger ones (bulk transfers) are not.
inline constexpr std::size_t logged_body_limit = std::size_t{4} << 20;

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string token;  // the Bearer token sent, empty when none
  int status = 0;     // as answered (before faults rewrote it)
  std::chrono::steady_clock::time_point at{};  // when the request reached the route table
  std::string raw_path;   // as sent, percent-encoding kept
  std::string raw_query;  // as sent, after the "?"
  std::vector<std::pair<std::string, std::string>> headers;  // Request::header_lines
  std::string body;  // empty above logged_body_limit
  std::string peer;  // Request::peer

  // The value of the first header of that name (any case); empty when absent.
  std::string header(std::string_view name) const;
};

// The error document {"error": {"code", "message", "details"}}; `details_json` is JSON text.
void write_error(Response& res, int status, std::string_view code, std::string_view message,
                 std::string_view details_json = "null");

// Role checks for a vault route: the vault when the caller may act on it with `least`;
// otherwise none, after writing 404 (not a member, or no such vault) or 403 into `res`.
Vault* member_vault(Model& model, const Caller& caller, const std::string& vault_id, Role least, Response& res);

class FakeServer;
class EventsHub;

// What carries the route table over the network. The default serves HTTP/1.1 with
// cpp-httplib, TCP_NODELAY on; another listener (e.g. with WebSocket) can take its place.
class Listener {
 public:
  virtual ~Listener() = default;
  // Binds 127.0.0.1 on a free port, starts serving `server.dispatch`, returns the port.
  virtual int start(FakeServer& server) = 0;
  virtual void stop() = 0;
};
std::unique_ptr<Listener> make_http_listener();
// Plain HTTP on `address`:`port` (0: a free port), for a server's second address.
std::unique_ptr<Listener> make_http_listener_at(std::string address, int port);
// The HTTP listener behind a front that also takes the events WebSocket (events_hub.h).
std::unique_ptr<Listener> make_ws_listener();
// The same front on `address`:`port`, for a server's second address (a tunnel's, a fixed
// port): a client that reaches the server there opens its events socket there too.
std::unique_ptr<Listener> make_ws_listener_at(std::string address, int port);

struct FakeServerOptions {
  bool install_routes = true;  // every route set of routes.def
  std::function<std::unique_ptr<Listener>()> listener = make_ws_listener;
};

class FakeServer {
 public:
  explicit FakeServer(FakeServerOptions options = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:{port}", no trailing "/".
  std::string url() const;
  int port() const { return port_; }

  // One more listener over the same routes, model and events sockets, on `address`:`port`;
  // its port, or -1 when it could not bind.
  int listen_also(std::string address, int port);

  // Routes. The pattern is a regular expression over the decoded path, matched whole; its
  // groups become Request::captures. Later registrations of the same method and pattern
  // replace earlier ones. Handlers run on the listener's threads, several at once.
  void on(std::string method, std::string pattern, Handler handler);
  // Answers one request: routing, counters, faults. Listeners call it.
  Response dispatch(Request request);

  // The model, under its lock; handlers and tests alike go through it.
  template <class F>
  decltype(auto) with_model(F&& f) {
    std::lock_guard lock(model_mutex_);
    return f(model_);
  }
  // State of a route set kept beside the model (one per type, made on first use); take it
  // inside with_model.
  template <class T>
  T& extension() {
    auto& slot = extensions_[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
    return *static_cast<T*>(slot.get());
  }

  // Auth helpers for handlers. The Bearer token's device, or none after writing a 401
  // error document into `res`.
  std::optional<Caller> authorize(const Request& req, Response& res);

  // Faults and counters.
  void inject(FaultRule rule);
  void clear_faults();
  RouteStats stats(std::string_view method, std::string_view pattern) const;
  std::vector<LoggedRequest> requests() const;
  void clear_log();  // forgets the log and the counters

  // The Nth commit (successful PUT of a file) over all vaults since start; false on time-out.
  bool wait_for_commits(std::uint64_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  void note_commit();

  // The events WebSocket's sockets, fan-out, hooks and records (events_hub.h).
  EventsHub& events() { return *events_; }

  // Runs first when the server stops, before its listener and its state go: route sets
  // that keep threads of their own end them here.
  void on_stop(std::function<void()> hook);

 private:
  struct Route {
    std::string method;
    std::string pattern;
    std::shared_ptr<const void> regex;  // std::regex, kept out of this header
    Handler handler;
  };
  std::optional<Fault> take_fault(const std::string& method, const std::string& path);

  FakeServerOptions options_;
  mutable std::mutex mutex_;  // routes, faults, stats, log
  std::vector<Route> routes_;
  std::vector<std::pair<FaultRule, std::shared_ptr<const void>>> faults_;
  std::map<std::string, RouteStats, std::less<>> stats_;
  std::vector<LoggedRequest> log_;

  std::mutex model_mutex_;
  Model model_;
  std::map<std::type_index, std::shared_ptr<void>> extensions_;

  std::mutex commit_mutex_;
  std::condition_variable_any commit_cv_;
  std::uint64_t commits_ = 0;

  std::unique_ptr<Listener> listener_;
  std::vector<std::unique_ptr<Listener>> more_listeners_;
  int port_ = 0;

  std::shared_ptr<EventsHub> events_;
  std::mutex stop_mutex_;
  std::vector<std::function<void()>> stop_hooks_;
};

}  // namespace nimbrel::fakeserver
