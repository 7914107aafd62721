#pragma once
// A parsed URL and its serialisation. Build one with parse() (platform/url/parse.h); the
// fields hold the parsed, already percent-encoded parts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/url/host.h"

namespace nimbrel::url {

// http, https, ws, wss, ftp and file: the schemes with hosts that are domains, default ports
// and hierarchical paths where "\" counts as "/".
bool is_special_scheme(std::string_view scheme);
// 80, 443, 21 ...; none for file and the schemes that are not special.
std::optional<std::uint16_t> default_port(std::string_view scheme);

struct Url {
  // A list of segments ("/a/b" is {"a", "b"}), or one opaque text for URLs such as
  // "mailto:x@example.org" whose scheme is not followed by "/".
  using Segments = std::vector<std::string>;
  using Path = std::variant<Segments, std::string>;

  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  Path path;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool is_special() const { return is_special_scheme(scheme); }
  bool has_opaque_path() const { return std::holds_alternative<std::string>(path); }
  bool has_credentials() const { return !username.empty() || !password.empty(); }

  // The host's serialisation, "" when there is none.
  std::string hostname() const { return host ? host->text : std::string(); }
  // "/a/b", or the opaque path.
  std::string pathname() const;
  // The whole URL as text.
  std::string href() const;

  friend bool operator==(const Url&, const Url&) = default;
};

}  // namespace nimbrel::url
