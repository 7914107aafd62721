// Arbitrary bytes as a URL, alone and against a few bases. Whatever parses must serialise to
// a text that parses back to the same URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/parse.h"

namespace {

using nimbrel::url::Url;

void require(bool holds) {
  if (!holds) std::abort();
}

void check(const nimbrel::Result<Url, nimbrel::url::UrlError>& parsed) {
  if (!parsed) return;
  const auto href = parsed->href();
  auto again = nimbrel::url::parse(href);
  require(again.has_value());
  require(again->href() == href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Url bases[] = {
      *nimbrel::url::parse("http://u:p@h:81/a/b?q#f"),
      *nimbrel::url::parse("file:///C:/dir/file"),
      *nimbrel::url::parse("sc://host/a/b"),
      *nimbrel::url::parse("sc:opaque"),
  };
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check(nimbrel::url::parse(input));
  for (const auto& base : bases) check(nimbrel::url::parse(input, base));
  return 0;
}
