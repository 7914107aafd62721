#pragma once
// The web front end as the program carries it: each file Brotli-compressed under its
// URL path ("/index.html"), built into the executable by nimbrel_embed_assets.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace nimbrel::shell {

struct Asset {
  std::string_view path;                    // begins with "/"
  std::span<const unsigned char> compressed;  // Brotli stream
};

class AssetSet {
 public:
  AssetSet() = default;
  explicit AssetSet(std::vector<Asset> assets);

  // Exact path, or nullptr.
  const Asset* find(std::string_view path) const;
  // For a single-page front end: the path, else "{path}.html", else "{path}/index.html",
  // else the entry page "/index.html"; nullptr only when none of them exists.
  const Asset* resolve(std::string_view path) const;

  std::span<const Asset> assets() const { return assets_; }

 private:
  std::vector<Asset> assets_;  // sorted by path
};

// The file's bytes; the error text when the stream is not valid Brotli.
Result<std::string, std::string> decompress(const Asset& asset);

// The Content-Type for a path, by its extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view path);

}  // namespace nimbrel::shell
