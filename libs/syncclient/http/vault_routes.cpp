/*
 * Builds request paths and the server's matching patterns from one route table, both through
 * path(): clients pass a vault and an argument, pattern() passes regex groups in their places.
 * Only file paths are encoded here; vaults and hashes are appended as given.
 */
#include "libs/syncclient/http/vault_routes.h"

#include "platform/codec/percent.h"

namespace nimbrel::syncclient {

// Empty segments are kept, so a trailing "/" survives: "a b/../c/" gives "a%20b/%2E%2E/c/".
std::string url_path(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    auto end = path.find('/', start);
    auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == ".") {
      out += "%2E";
    } else if (segment == "..") {
      out += "%2E%2E";
    } else {
      out += codec::percent_encode(segment);
    }
    if (end == std::string_view::npos) break;
    out += '/';
    start = end + 1;
  }
  return out;
}

namespace vault_routes {

std::string vault_stem(std::string_view vault) { return "/vaults/" + std::string(vault); }

std::string path(const Route& route, std::string_view vault, std::string_view argument) {
  std::string out = vault_stem(vault);
  out += '/';
  out += route.tail;
  out += argument;
  return out;
}

std::string manifest_path(std::string_view vault, std::uint64_t since_rev) {
  return path(manifest, vault) + "?sinceRev=" + std::to_string(since_rev);
}

std::string file_path(std::string_view vault, std::string_view file) { return path(files, vault, url_path(file)); }

std::string chunk_path(std::string_view vault, std::string_view hash) { return path(chunks, vault, hash); }

// For chunks this gives "/api/v1/vaults/([^/]+)/chunks/([^/]+)".
std::string pattern(const Route& route) {
  std::string out(api_root);
  out += path(route, "([^/]+)", route.argument);
  return out;
}

}  // namespace vault_routes
}  // namespace nimbrel::syncclient
