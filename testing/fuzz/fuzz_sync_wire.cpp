// The sync client's readers of server replies: Manifest, Remote, Missing, and the reply of a
// write request. The first byte picks the reader (and, for write replies, the next two the
// status); the rest is the body. Anything may be refused; nothing may crash, and what is
// accepted must hold the readers' promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/contracts/vault_path.h"
#include "libs/syncclient/http/wire.h"
#include "libs/syncclient/http/write_reply.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool normalised(const std::string& path) {
  auto again = nimbrel::contracts::normalize_path(path);
  return again && *again == path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrel::syncclient;
  if (size < 3) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);
  switch (data[0] % 4) {
    case 0:
      if (auto page = read_manifest(body)) {
        for (const auto& c : page->changes) {
          require(normalised(c.path));
          if (c.from_path) require(normalised(*c.from_path));
        }
      }
      break;
    case 1:
      if (auto remote = read_remote(body)) {
        for (const auto& c : remote->chunks) require(c.hash.as_str().size() == 64);
      }
      break;
    case 2:
      (void)read_missing(body);
      break;
    default: {
      const int status = 100 + (data[1] << 8 | data[2]) % 500;
      auto outcome = read_write_reply(status, body);
      if (outcome) {
        if (const auto* w = std::get_if<Written>(&*outcome)) require(status != 200 || normalised(w->entry.path));
      } else {
        require(!outcome.error().message().empty());
      }
    }
  }
  return 0;
}
