#pragma once
// Change: one entry of a change journal (the store's or the server's), with what happened
// (ChangeOp) and who made it (ChangeOrigin).
#include <cstdint>
#include <optional>
#include <string>

#include "libs/contracts/change_origin.h"
#include "libs/contracts/content_hash.h"
#include "platform/codec/rfc3339.h"
#include "platform/codec/ulid.h"

namespace nimbrel::contracts {

enum class ChangeOp : std::uint8_t { put, remove, rename };  // "put", "delete", "rename"

struct Change {
  std::uint64_t rev = 0;
  ChangeOp op = ChangeOp::put;
  std::string path;                      // for a rename, the new path
  std::optional<std::string> from_path;  // for a rename, the old path
  std::optional<ContentHash> hash;       // the content's hash after the change
  std::uint64_t size = 0;
  codec::UtcTime at{};
  ChangeOrigin origin;

  friend bool operator==(const Change&, const Change&) = default;
};

}  // namespace nimbrel::contracts
