// Arbitrary bytes as a glob pattern and a path (split at the first NUL byte). Compiling and
// matching must not crash, overflow the stack or take time out of proportion.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/glob/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view path = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  auto compiled = nimbrel::glob::Pattern::compile(pattern);
  if (!compiled) return 0;
  (void)compiled->matches(path);
  (void)compiled->matches(pattern);
  return 0;
}
