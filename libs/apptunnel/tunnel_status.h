#pragma once
// What a running tunnel tells its readers: the kind of path its datagrams take, whether
// that path has carried the server's answers, the rendezvous registration, the handshake's
// age and the back-off. The driver publishes it in a watch cell; a value wakes waiting
// readers only when it differs in something other than the size of a duration.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace nimbrel::apptunnel {

using udp_endpoint = boost::asio::ip::udp::endpoint;

enum class PathKind { direct, punched, relayed };
// "direct", "punched", "relayed".
std::string_view to_text(PathKind kind) noexcept;

struct TunnelStatus {
  std::optional<PathKind> path;
  std::optional<udp_endpoint> remote;
  std::optional<PathKind> carrying;
  bool registered = false;
  std::optional<udp_endpoint> seen_as;
  std::optional<std::chrono::nanoseconds> last_handshake;
  std::optional<std::chrono::nanoseconds> searching_for;
  std::optional<std::chrono::nanoseconds> retry_in;
  std::optional<std::string> last_failure;
};

// The change rule of the status cell: carrying, path, remote, registered, seen_as, whether
// retry_in is set, last_failure, whether last_handshake is set.
bool counts_as_change(const TunnelStatus& before, const TunnelStatus& after) noexcept;

// "1.2.3.4:5" or "[::1]:5"; a list as "[a, b]".
std::string endpoint_text(const udp_endpoint& endpoint);
std::string endpoints_text(const std::vector<udp_endpoint>& list);

inline constexpr std::string_view driver_log_target = "apptunnel::driver";

}  // namespace nimbrel::apptunnel
