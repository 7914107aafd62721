/*
 * Parses the short texts that tunnel settings are made of and answers nullopt for input it cannot
 * read completely. port_digits supplies the number for url_port, which parse_api_url narrows to
 * the two web schemes; api_host_ipv4 cuts out a host and leaves the strict checking to parse_ipv4.
 * The functions keep no state and can be called in any order.
 */
#include "app/tunnel/tunnel_utils.h"

#include <algorithm>

#include "platform/codec/base64.h"

namespace nimbrel::app {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One leading plus is accepted, then one to five digits. "00080" gives 80, while "000080" is too
// long and 65536 is out of range. The length limit keeps the sum at 99999 or less, so it cannot
// overflow before the range check.
std::optional<std::uint16_t> port_digits(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 5 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : text) value = value * 10 + unsigned(c - '0');
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::array<std::uint8_t, 32>> decode_tunnel_key(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (text.ends_with('=')) text.remove_suffix(1);
  // Both '-' and '_' occur only in the URL-safe alphabet, so either one settles the choice.
  // Padding has already been stripped, which is why the decoder is told to forbid it.
  const bool url = text.find_first_of("-_") != std::string_view::npos;
  auto decoded = codec::decode_base64(text, url ? codec::Base64Alphabet::url : codec::Base64Alphabet::standard,
                                      codec::Base64Padding::forbidden);
  // The length is checked before the copy because the array holds exactly 32 bytes; a shorter or
  // longer key is refused, not padded or cut.
  if (!decoded || decoded->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> key;
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

std::optional<std::uint16_t> url_port(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, sep);
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  std::optional<std::string_view> port_text;
  if (authority.starts_with('[')) {
    if (const auto close = authority.find("]:"); close != std::string_view::npos) port_text = authority.substr(close + 2);
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    port_text = authority.substr(colon + 1);
  }
  if (port_text) return port_digits(*port_text);
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

std::optional<std::pair<std::uint16_t, bool>> parse_api_url(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, sep);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const auto port = url_port(url);
  if (!port) return std::nullopt;
  return std::pair{*port, scheme == "https"};
}

std::optional<apptunnel::Ipv4Address> parse_ipv4(std::string_view text) {
  apptunnel::Ipv4Address out;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (!text.starts_with('.')) return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t n = 0;
    while (n < text.size() && n < 4 && text[n] >= '0' && text[n] <= '9') ++n;
    // The scan counts up to four digits so that "1234" shows up as too long. A single "0" passes,
    // but "01" is refused, which leaves no doubt about octal notation.
    if (n == 0 || n > 3 || (n > 1 && text[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + unsigned(text[i] - '0');
    if (value > 255) return std::nullopt;
    out.octets[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
    text.remove_prefix(n);
  }
  // Leftover text such as the ".5" in "1.2.3.4.5" makes the whole address invalid.
  if (!text.empty()) return std::nullopt;
  return out;
}

std::optional<apptunnel::Ipv4Address> api_host_ipv4(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view host = url.substr(sep + 3);
  // Cutting at the first colon leaves "[fd00" of a bracketed IPv6 host, which parse_ipv4 refuses.
  host = host.substr(0, host.find_first_of("/:"));
  if (host.size() > 15) return std::nullopt;
  return parse_ipv4(host);
}

apptunnel::TunnelStatus tunnel_status_snapshot(const apptunnel::AppTunnel& tunnel) { return tunnel.snapshot(); }

}  // namespace nimbrel::app
