/*
 * Looks up the embedded front end's files by URL path, unpacks them and names their content type.
 * The lookups are binary searches and rely on the order the constructor sets up. A found asset
 * still holds its compressed bytes, and each decompress call unpacks them anew, as nothing is
 * cached.
 */
#include "platform/shell/asset_set.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace nimbrel::shell {

AssetSet::AssetSet(std::vector<Asset> assets) : assets_(std::move(assets)) {
  std::ranges::sort(assets_, {}, &Asset::path);
}

const Asset* AssetSet::find(std::string_view path) const {
  // Gives the first entry not less than the path, which may be a different one, hence the
  // comparison below. The pointer returned points into the set's own vector and lives no longer
  // than that.
  auto it = std::ranges::lower_bound(assets_, path, {}, &Asset::path);
  return it != assets_.end() && it->path == path ? &*it : nullptr;
}

const Asset* AssetSet::resolve(std::string_view path) const {
  if (const Asset* a = find(path)) return a;
  std::string base(path);
  if (const Asset* a = find(base + ".html")) return a;
  // Keeps the slash from doubling: "/docs/" becomes "/docs" and then "/docs/index.html", and "/"
  // becomes "/index.html".
  if (!base.empty() && base.back() == '/') base.pop_back();
  if (const Asset* a = find(base + "/index.html")) return a;
  return find("/index.html");
}

Result<std::string, std::string> decompress(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail(std::string("brotli: out of memory"));
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer;
  size_t in_left = asset.compressed.size();
  const std::uint8_t* in = asset.compressed.data();
  BrotliDecoderResult r;
  do {
    size_t out_left = buffer.size();
    std::uint8_t* next_out = buffer.data();
    r = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next_out, nullptr);
    // out_left is the unused part of the buffer, so the difference is what this round wrote; the
    // buffer is then used again from its start.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - out_left);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  std::string error;
  if (r == BROTLI_DECODER_RESULT_ERROR) {
    error = std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  } else if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    // The whole input was given at the start, so a wish for more means the stream ends early; an
    // empty one ends here too.
    error = "brotli: truncated stream";
  } else if (in_left != 0) {
    error = "brotli: data after the end of the stream";
  }
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return fail(std::move(error));
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
  };
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/app" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Only what follows the last dot counts, so "app.js.map" is looked up as "map".
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : types) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace nimbrel::shell
