/*
 * Answers questions about schemes from one small table and writes a Url back as text. href() joins
 * the stored parts and adds only the delimiters, escaping nothing, so the fields must already be
 * encoded.
 */
#include "platform/url/url.h"

#include <array>
#include <utility>

namespace nimbrel::url {
namespace {

constexpr std::array<std::pair<std::string_view, std::optional<std::uint16_t>>, 6> special_schemes = {{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  for (const auto& [name, port] : special_schemes) {
    if (name == scheme) return true;
  }
  return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& [name, port] : special_schemes) {
    // "file" is found but has no port, so it gives the same result as an unknown scheme.
    if (name == scheme) return port;
  }
  return std::nullopt;
}

std::string Url::pathname() const {
  if (const auto* opaque = std::get_if<std::string>(&path)) return *opaque;
  std::string out;
  // Each segment brings its own '/': {"a", ""} gives "/a/", and an empty list gives "".
  for (const auto& segment : std::get<Segments>(path)) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ':';
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += host->text;
    if (port) out += ':' + std::to_string(*port);
  } else if (const auto* segments = std::get_if<Segments>(&path);
             segments && segments->size() > 1 && segments->front().empty()) {
    // Without it "/.//x" would read back as the host "x".
    out += "/.";
  }
  out += pathname();
  // Tests for presence, not content, so an empty query keeps its '?'.
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

}  // namespace nimbrel::url
