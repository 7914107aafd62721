#pragma once
// The routes of a vault's files on a server, written once: the clients build their paths from
// this table and the test server matches requests with the patterns it gives, so the two
// cannot drift apart. Paths are below the API root ("/vaults/{vault}/…"); patterns are
// regular expressions over the whole path, the API root included.
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::syncclient {

// The URL form of a vault path: each "/"-separated segment percent-encoded (all but A-Z a-z
// 0-9 "-" "." "_" "~"), joined by "/". A segment "." or ".." is written %2E or %2E%2E so
// that it cannot move the request elsewhere.
std::string url_path(std::string_view path);

namespace vault_routes {

// The root of the API below a server's base.
inline constexpr std::string_view api_root = "/api/v1";

struct Route {
  std::string_view tail;      // after "/vaults/{vault}/"
  std::string_view argument;  // the pattern of what follows the tail; empty when nothing does
};

inline constexpr Route manifest{"manifest", ""};
inline constexpr Route files{"files/", "(.+)"};
inline constexpr Route chunks{"chunks/", "([^/]+)"};
inline constexpr Route missing_chunks{"chunks/missing", ""};
inline constexpr Route rename{"rename", ""};

// "/vaults/{vault}", the stem of every route of the vault.
std::string vault_stem(std::string_view vault);
// The route's path for the vault, `argument` (already in URL form) after its tail.
std::string path(const Route& route, std::string_view vault, std::string_view argument = {});
// The manifest's page after `since_rev`, with its query.
std::string manifest_path(std::string_view vault, std::uint64_t since_rev);
// The file at a vault path (url_path).
std::string file_path(std::string_view vault, std::string_view file);
// The chunk of a hash in hex.
std::string chunk_path(std::string_view vault, std::string_view hash);

// The pattern the server matches the route's requests with, any vault.
std::string pattern(const Route& route);

}  // namespace vault_routes
}  // namespace nimbrel::syncclient
