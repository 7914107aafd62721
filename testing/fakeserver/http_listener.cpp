// The default listener: cpp-httplib on 127.0.0.1, port 0, TCP_NODELAY on (without it, many
// small requests each wait for the peer's delayed acknowledgement).
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <httplib.h>

#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/wire_heads.h"

namespace nimbrel::fakeserver {

namespace {

// The TCP port on this side of `fd`, or -1 when `fd` is closed, is no socket or is not IPv4. A
// real port is 0 to 65535 after ntohs, so -1 matches none.
int local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}

// The same for the far end. getpeername fails on a socket that is not connected, so the listening
// socket gives -1 here although it shares its local port with the connections it accepted.
int peer_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return -1;
  return ntohs(addr.sin_port);
}

// cpp-httplib hands handlers no socket; to drop a connection before any answer byte, find
// it among this process's descriptors by its two ports and shut it down.
void shut_connection(int server_port, int client_port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  while (auto* e = ::readdir(dir)) {
    // atoi turns "." and ".." into 0, so the test below drops them together with the standard
    // streams.
    int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    // Both ports must match in this order. With server port 40000 and client port 51000 the
    // accepted socket is 40000/51000, while a client socket in this same process is 51000/40000
    // and stays untouched. The descriptor is shut down, not closed, because cpp-httplib still owns
    // it and closes it itself.
    if (local_port(fd) == server_port && peer_port(fd) == client_port) ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(dir);
}

// cpp-httplib takes a multipart/form-data body apart before a handler sees it; the routes get
// it back as one body again, each part's bytes as they came, in the form's own boundary.
std::string form_body(const httplib::Request& hreq) {
  std::string type = hreq.get_header_value("Content-Type");
  // Skips the 9 characters of "boundary="; without that parameter the start is the end of the
  // string and the boundary is empty.
  std::string boundary = type.substr(type.find("boundary=") == std::string::npos ? type.size() : type.find("boundary=") + 9);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  std::string body;
  // `files` is a multimap keyed by field name, so parts come out in name order, whatever their
  // order on the wire.
  for (const auto& [name, part] : hreq.files) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (!part.filename.empty()) body += "; filename=\"" + part.filename + "\"";
    body += "\r\n";
    if (!part.content_type.empty()) body += "Content-Type: " + part.content_type + "\r\n";
    body += "\r\n" + part.content + "\r\n";
  }
  if (!hreq.files.empty()) body += "--" + boundary + "--\r\n";
  return body;
}

// Translates between cpp-httplib's types and the route table's, and plays out the aborts and
// scripts a Response asks for. `start` binds and runs the accept loop on `thread_`; handlers run
// on the pool's threads.
class HttpListener final : public Listener {
 public:
  HttpListener() = default;
  HttpListener(std::string address, int port) : address_(std::move(address)), fixed_port_(port) {}

  int start(FakeServer& server) override {
    // A connection holds a pool thread for as long as it lives, stalled and hanging answers
    // included, so 64 is also the number of connections served at once.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(100000);
    server_.set_payload_max_length(std::size_t{2} << 30);
    auto handle = [this, &server](const httplib::Request& hreq, httplib::Response& hres) {
      Request req;
      req.method = hreq.method;
      req.path = hreq.path;
      // The target "/a%20b?x=1" gives raw_path "/a%20b" and raw_query "x=1"; without a "?" find
      // returns npos, so the whole target is the path and the query stays empty.
      req.raw_path = hreq.target.substr(0, hreq.target.find('?'));
      if (const auto q = hreq.target.find('?'); q != std::string::npos) req.raw_query = hreq.target.substr(q + 1);
      for (const auto& [k, v] : hreq.params) req.query.emplace(k, v);
      for (const auto& [k, v] : hreq.headers) {
        std::string name = k;
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        req.headers.emplace(std::move(name), v);
        req.header_lines.emplace_back(k, v);
      }
      // The lines gathered above follow the header map's order; a recorded wire head for this
      // client port replaces them.
      if (auto lines = take_wire_head(hreq.remote_port)) req.header_lines = std::move(*lines);
      req.body = hreq.body;
      if (hreq.is_multipart_form_data() && req.body.empty()) req.body = form_body(hreq);
      req.peer = relayed_peer(hreq.remote_port).value_or(hreq.remote_addr);
      Response res = server.dispatch(std::move(req));
      if (res.abort == Abort::before_answer) {
        shut_connection(port_, hreq.remote_port);
        // The library still writes an answer once the handler returns, but the socket is already
        // shut for writing.
        hres.status = 500;
        return;
      }
      hres.status = res.status;
      for (const auto& [k, v] : res.headers) hres.set_header(k, v);
      if (res.stream) {
        serve_script(hres, std::move(res.stream), res.content_type);
        return;
      }
      // Length 10 with a 4-byte body sends 4 bytes and returns false, which ends the connection;
      // length 4 with a 10-byte body sends 4 and completes. The body sits in a shared_ptr because
      // the provider runs after this handler has returned.
      if (res.abort == Abort::stall_mid_body || res.content_length) {
        auto body = std::make_shared<std::string>(std::move(res.body));
        const auto length = res.content_length.value_or(body->size());
        const bool stall = res.abort == Abort::stall_mid_body;
        auto type = res.content_type.empty() ? std::string("application/octet-stream") : res.content_type;
        hres.set_content_provider(
            length, type, [body, length, stall, stopping = stopping_](std::size_t, std::size_t, httplib::DataSink& sink) {
              if (stall) {
                sink.write(body->data(), body->size() / 2);
                while (!stopping->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return false;
              }
              const std::size_t sent = std::min<std::size_t>(body->size(), length);
              sink.write(body->data(), sent);
              return sent == length;
            });
        return;
      }
      if (res.abort == Abort::mid_body) {
        auto body = std::make_shared<std::string>(std::move(res.body));
        auto type = res.content_type.empty() ? std::string("application/octet-stream") : res.content_type;
        // One byte more than the body is announced, so even an empty body ends short: 10 bytes are
        // announced as 11 and 5 are sent.
        hres.set_content_provider(body->size() + 1, type, [body](std::size_t, std::size_t, httplib::DataSink& sink) {
          sink.write(body->data(), body->size() / 2);
          return false;
        });
        return;
      }
      if (!res.body.empty() || !res.content_type.empty()) hres.set_content(std::move(res.body), res.content_type);
    };
    // Catch-all routes rather than a pre-routing handler: those run before the body is read.
    server_.Get(".*", handle);
    server_.Put(".*", handle);
    server_.Post(".*", handle);
    server_.Delete(".*", handle);
    server_.Patch(".*", handle);
    server_.Options(".*", handle);
    // A failed bind on a fixed port returns before the thread exists, so a later `stop` has
    // nothing to join.
    if (fixed_port_ > 0) {
      port_ = server_.bind_to_port(address_, fixed_port_) ? fixed_port_ : -1;
      if (port_ < 0) return port_;
    } else {
      port_ = server_.bind_to_any_port(address_);
    }
    // Returning only once the loop runs matters to `stop`, since the library's stop acts on a
    // running server alone.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
  }

  // One piece per call, so that each reaches the client as its own chunk.
  void serve_script(httplib::Response& hres, std::shared_ptr<const StreamScript> script, std::string type) {
    if (type.empty()) type = "text/event-stream";
    auto sent = std::make_shared<std::size_t>(0);
    hres.set_chunked_content_provider(
        type, [script, sent, stopping = stopping_, next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          if (next < script->pieces.size()) {
            if (script->pause.count() > 0) std::this_thread::sleep_for(script->pause);
            std::string_view piece = script->pieces[next++];
            // Pieces "abcd" and "efgh" with cut_after 6: the first goes out whole, then 4 + 4 >=
            // 6, so only "ef" follows and false ends the connection without the closing chunk. A
            // cut beyond the total is never reached.
            if (script->cut_after && *sent + piece.size() >= *script->cut_after) {
              sink.write(piece.data(), *script->cut_after - *sent);
              return false;
            }
            *sent += piece.size();
            return sink.write(piece.data(), piece.size());
          }
          // Checking is_writable as well frees the pool thread when the client leaves before the
          // server stops.
          while (script->hang && !stopping->load() && sink.is_writable()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          if (script->hang) return false;
          sink.done();
          return true;
        });
  }

  // The flag is set before the join: the accept loop ends only after its pool threads do, and a
  // stalled provider leaves its wait only on this flag. A second call, such as the destructor's,
  // finds no joinable thread and returns.
  void stop() override {
    if (!thread_.joinable()) return;
    stopping_->store(true);
    server_.stop();
    thread_.join();
  }

  ~HttpListener() override { stop(); }

 private:
  httplib::Server server_;
  // Shared, since the content providers each keep their own copy of the pointer.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
  std::string address_ = "127.0.0.1";
  int fixed_port_ = 0;
  int port_ = 0;
};

}  // namespace

std::unique_ptr<Listener> make_http_listener_at(std::string address, int port) {
  return std::make_unique<HttpListener>(std::move(address), port);
}

std::unique_ptr<Listener> make_http_listener() { return std::make_unique<HttpListener>(); }

}  // namespace nimbrel::fakeserver
