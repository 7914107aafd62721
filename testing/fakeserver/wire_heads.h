#pragma once
// The header lines of relayed requests in the order they came on the wire, which the HTTP
// listener's parsed headers no longer keep. The front listener reads each request head as
// it relays it and files it under the relaying socket's local port; the HTTP listener takes
// it by the peer port of the request it serves. Requests on one connection come one after
// another, so a queue per port keeps them apart.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::fakeserver {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

void file_wire_head(int port, HeaderLines lines);
std::optional<HeaderLines> take_wire_head(int port);
// The address of the client a relayed connection came from, filed the same way for as long
// as the connection lasts, so that the request log names the client, not the relay.
void file_relayed_peer(int port, std::string address);
std::optional<std::string> relayed_peer(int port);
// Forgets both the heads and the peer of the port.
void forget_wire_heads(int port);

// Cuts the request heads out of one connection's bytes (bodies by Content-Length; a chunked
// body ends the tapping of that connection).
class WireHeadTap {
 public:
  explicit WireHeadTap(int port) : port_(port) {}
  void feed(std::string_view bytes);

 private:
  int port_;
  std::string buffer_;
  std::uint64_t skip_ = 0;
  bool stopped_ = false;
};

}  // namespace nimbrel::fakeserver
