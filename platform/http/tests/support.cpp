/*
 * Holds the parts of the test support that need no template: making a client, serving a stalling
 * body and reserving a port that refuses connections. A static initializer also sets the
 * environment so that curl goes to loopback addresses directly.
 */
#include "platform/http/tests/support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace nimbrel::http::testing {

namespace {
// curl honours proxy variables as standard; tests talk to 127.0.0.1 directly.
const bool no_proxy_for_loopback = [] {
  // Both spellings are set, and the final 1 replaces a value inherited from the environment.
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  return true;
}();
}  // namespace

Client make_client(ClientOptions options) {
  auto client = Client::create(std::move(options));
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

void Trickle::serve(httplib::Server& s, const std::string& path, std::string content_type, std::string opening,
                    std::string chunk) {
  s.Get(path, [this, content_type = std::move(content_type), opening = std::move(opening),
               chunk = std::move(chunk)](const httplib::Request&, httplib::Response& res) {
    // The provider runs after the handler has returned, so it takes its own copies of the texts.
    // It keeps a bare this, so the Trickle must outlive the request.
    res.set_chunked_content_provider(content_type, [this, opening, chunk](std::size_t, httplib::DataSink& sink) {
      if (!opening.empty()) sink.write(opening.data(), opening.size());
      gate.wait();
      for (int i = 0; i < 2000; ++i) {
        if (!sink.write(chunk.data(), chunk.size())) {
          gone = true;
          return false;
        }
        std::this_thread::sleep_for(5ms);
      }
      sink.done();
      return true;
    });
  });
}

// Bound but not listening: connecting gets a reset at once.
ClosedPort::ClosedPort() {
  (void)no_proxy_for_loopback;
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname() then reports in network byte
  // order.
  addr.sin_port = 0;
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace nimbrel::http::testing
