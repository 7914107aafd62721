// The loopback forwarder and the API probe. Log target "apptunnel::forward".
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "libs/apptunnel/app_tunnel.h"
#include "libs/apptunnel/tunnel_stream.h"
#include "platform/base/ascii.h"
#include "platform/log/log.h"
#include "platform/runtime/task_set.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::apptunnel {

namespace asio = runtime::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view forward_target = "apptunnel::forward";
// Large copies: fewer wake-ups of the stack per byte, and larger loopback writes.
constexpr std::size_t copy_buffer = 65536;
constexpr std::size_t probe_limit = 262144;
constexpr std::size_t probe_read = 4096;

std::string address_text(Ipv4Address a, std::uint16_t port) {
  return std::to_string(a.octets[0]) + "." + std::to_string(a.octets[1]) + "." + std::to_string(a.octets[2]) + "." +
         std::to_string(a.octets[3]) + ":" + std::to_string(port);
}

// Ends the copy of both directions: the other direction is cancelled.
struct CopyEnded : std::runtime_error {
  CopyEnded() : std::runtime_error("copy ended") {}
};

asio::awaitable<void> loopback_to_tunnel(tcp::socket& loopback, TunnelStream& stream) {
  std::vector<std::uint8_t> buffer(copy_buffer);
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await loopback.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      co_await stream.shutdown();
      co_return;
    }
    if (ec) throw CopyEnded();
    std::size_t done = 0;
    while (done < n) {
      auto wrote = co_await stream.write(std::span<const std::uint8_t>(buffer.data() + done, n - done));
      if (!wrote) throw CopyEnded();
      done += *wrote;
    }
  }
}

asio::awaitable<void> tunnel_to_loopback(TunnelStream& stream, tcp::socket& loopback) {
  std::vector<std::uint8_t> buffer(copy_buffer);
  for (;;) {
    const std::size_t n = co_await stream.read(buffer);
    if (n == 0) {
      if (stream.was_reset()) {
        // A cut answer must not look complete: reset the loopback side too.
        boost::system::error_code ignored;
        loopback.set_option(tcp::socket::linger(true, 0), ignored);
        loopback.close(ignored);
        throw CopyEnded();
      }
      boost::system::error_code ignored;
      loopback.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    boost::system::error_code ec;
    co_await asio::async_write(loopback, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw CopyEnded();
  }
}

asio::awaitable<void> forward_connection(tcp::socket loopback, NetStack stack, Ipv4Address address, std::uint16_t port) {
  boost::system::error_code ignored;
  loopback.set_option(tcp::no_delay(true), ignored);
  auto stream = co_await TunnelStream::connect(stack, address, port);
  if (!stream) {
    log::debug(forward_target, "tunnel connection failed",
               {{"error", stream.error().message()}, {"remote", address_text(address, port)}});
    co_return;
  }
  using namespace asio::experimental::awaitable_operators;
  try {
    co_await (loopback_to_tunnel(loopback, *stream) && tunnel_to_loopback(*stream, loopback));
  } catch (const CopyEnded&) {
  } catch (const boost::system::system_error&) {
  }
}

// Whether the program at the other end of a loopback connection runs as this user: the
// forwarder reaches the server's API inside the tunnel, which no other local user may use.
bool from_this_user(const tcp::socket& socket) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return false;
  const auto local = socket.local_endpoint(ec);
  if (ec) return false;
  std::ifstream in("/proc/net/tcp");
  std::ostringstream table;
  table << in.rdbuf();
  const auto owner = tcp_socket_owner(table.str(), peer, local);
  return owner && *owner == ::geteuid();
}

asio::awaitable<void> forward_accept_loop(tcp::acceptor acceptor, NetStack stack, Ipv4Address address,
                                          std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  runtime::TaskSet connections;
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      log::debug(forward_target, "tunnel forwarder accept failed", {{"error", ec.message()}});
      auto nap = runtime::sleep_for(std::chrono::milliseconds(50));
      if (!co_await std::move(nap)) co_return;
      continue;
    }
    if (!from_this_user(socket)) {
      log::warn(forward_target, "tunnel forwarder refused a connection from another user");
      socket.close(ec);
      continue;
    }
    connections.reap();
    if (connections.size() >= forwarder_limit) {
      log::debug(forward_target, "tunnel forwarder full");
      socket.close(ec);
      continue;
    }
    connections.spawn(executor, forward_connection(std::move(socket), stack, address, port));
  }
}

// The bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = length > 0 && i + length <= in.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(in[i + k]) >> 6) == 2;
    if (valid && length > 1) {
      std::uint32_t cp = c & (0x7f >> length);
      for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (static_cast<unsigned char>(in[i + k]) & 0x3f);
      static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= least[length] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (!valid) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(in.substr(i, length));
    i += length;
  }
  return out;
}

std::optional<std::uint64_t> parse_hex(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<unsigned> tcp_socket_owner(std::string_view table, const tcp_endpoint& peer, const tcp_endpoint& local) {
  if (!peer.address().is_v4() || !local.address().is_v4()) return std::nullopt;
  // "ADDRESS:PORT" as the kernel writes it: the address as a 32-bit number in host order.
  const auto same = [](std::string_view field, const tcp_endpoint& e) {
    const auto colon = field.find(':');
    if (colon != 8 || field.size() != 13) return false;
    const auto address = parse_hex(field.substr(0, 8));
    const auto port = parse_hex(field.substr(9));
    if (!address || !port) return false;
    const auto value = static_cast<std::uint32_t>(*address);
    std::array<unsigned char, 4> bytes{};
    std::memcpy(bytes.data(), &value, 4);
    return bytes == e.address().to_v4().to_bytes() && *port == e.port();
  };
  std::size_t start = table.find('\n');  // past the heading
  while (start != std::string_view::npos && start < table.size()) {
    const std::size_t end = table.find('\n', start + 1);
    const std::string_view line = table.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
    start = end;
    std::array<std::string_view, 8> fields;
    std::size_t count = 0, at = 0;
    while (count < fields.size()) {
      while (at < line.size() && line[at] == ' ') ++at;
      if (at >= line.size()) break;
      const std::size_t stop = std::min(line.find(' ', at), line.size());
      fields[count++] = line.substr(at, stop - at);
      at = stop;
    }
    // sl, local_address, rem_address, st, tx_queue:rx_queue, tr:tm->when, retrnsmt, uid
    if (count < fields.size() || !same(fields[1], peer) || !same(fields[2], local)) continue;
    const auto digits = fields[7];
    unsigned uid = 0;
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      uid = uid * 10 + static_cast<unsigned>(c - '0');
    }
    return uid;
  }
  return std::nullopt;
}

asio::awaitable<Result<std::pair<tcp_endpoint, runtime::TaskHandle<void>>, std::error_code>> AppTunnel::forward(
    std::uint16_t port) const {
  const auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  tcp::acceptor acceptor(executor);
  const tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
  acceptor.open(local.protocol(), ec);
  if (!ec) acceptor.bind(local, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return fail(std::error_code(ec));
  const auto bound = acceptor.local_endpoint(ec);
  if (ec) co_return fail(std::error_code(ec));
  auto task = runtime::spawn_task(executor, forward_accept_loop(std::move(acceptor), stack_, server_ip_, port));
  co_return std::pair{bound, std::move(task)};
}

std::string decode_chunked(std::string_view text) {
  std::string out;
  for (;;) {
    const auto line_end = text.find("\r\n");
    if (line_end == std::string_view::npos) break;
    const auto size = parse_hex(ascii_trim(text.substr(0, line_end)));
    if (!size) break;
    const std::string_view rest = text.substr(line_end + 2);
    if (*size == 0 || *size > rest.size()) break;
    // Not inside a multi-byte character: the byte after the chunk starts a new one.
    if (*size < rest.size() && (static_cast<unsigned char>(rest[*size]) >> 6) == 2) break;
    out.append(rest.substr(0, *size));
    text = rest.substr(*size);
    while (text.starts_with("\r\n")) text.remove_prefix(2);
  }
  return out;
}

ProbeOutcome judge_probe_answer(std::string_view bytes) {
  if (bytes.empty()) return ProbeBadAnswer{};
  const std::string text = lossy_utf8(bytes);
  if (!text.starts_with("HTTP/1.")) return ProbeBadAnswer{};
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  while (i < text.size() && !space(text[i])) ++i;
  while (i < text.size() && space(text[i])) ++i;
  std::size_t j = i;
  while (j < text.size() && !space(text[j])) ++j;
  const std::string_view status = std::string_view(text).substr(i, j - i);
  const auto blank = text.find("\r\n\r\n");
  if (blank == std::string::npos || status != "200") return ProbeBadAnswer{};
  std::string header = text.substr(0, blank);
  for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string body = text.substr(blank + 4);
  if (header.find("transfer-encoding: chunked") != std::string::npos) body = decode_chunked(body);
  return ProbeAnswer{std::move(body)};
}

namespace {

asio::awaitable<ProbeOutcome> probe_body(NetStack stack, Ipv4Address address, std::uint16_t port) {
  auto stream = co_await TunnelStream::connect(stack, address, port);
  if (!stream) co_return ProbeUnreachable{};
  const std::string request = "GET /api/v1/server HTTP/1.1\r\nhost: " + address_text(address, port) +
                              "\r\naccept: application/json\r\nconnection: close\r\n\r\n";
  std::size_t done = 0;
  while (done < request.size()) {
    auto wrote = co_await stream->write(
        std::span(reinterpret_cast<const std::uint8_t*>(request.data()) + done, request.size() - done));
    if (!wrote) co_return ProbeUnreachable{};
    done += *wrote;
  }
  std::string answer;
  answer.reserve(probe_read);
  std::array<std::uint8_t, probe_read> buffer;
  while (answer.size() <= probe_limit) {
    const std::size_t n = co_await stream->read(buffer);
    if (n == 0) break;
    answer.append(reinterpret_cast<const char*>(buffer.data()), n);
  }
  co_return judge_probe_answer(answer);
}

}  // namespace

asio::awaitable<ProbeOutcome> probe_server_api(std::chrono::nanoseconds timeout, const AppTunnel& tunnel,
                                               std::uint16_t port) {
  auto outcome = co_await runtime::with_timeout(std::chrono::duration_cast<runtime::Clock::duration>(timeout),
                                                probe_body(tunnel.stack(), tunnel.server_ip(), port));
  if (!outcome) co_return ProbeUnreachable{};
  co_return std::move(*outcome);
}

}  // namespace nimbrel::apptunnel
