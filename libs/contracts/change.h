#pragma once
// Change: one entry of a change journal (the store's or the server's), with what happened
// (ChangeOp) and who made it (ChangeOrigin).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "libs/contracts/content_hash.h"
#include "platform/codec/rfc3339.h"
#include "platform/codec/ulid.h"

namespace nimbrel::contracts {

enum class ChangeOp : std::uint8_t { Put, Delete, Rename };

struct ChangeOrigin {
  struct Device {
    codec::Ulid id;
    friend bool operator==(const Device&, const Device&) = default;
  };
  struct Peer {
    codec::Ulid id;
    friend bool operator==(const Peer&, const Peer&) = default;
  };
  struct Job {
    std::string name;
    friend bool operator==(const Job&, const Job&) = default;
  };
  // A file written from the server's copy by the sync engine.
  struct Replica {
    friend bool operator==(const Replica&, const Replica&) = default;
  };
  struct Local {
    friend bool operator==(const Local&, const Local&) = default;
  };
  struct Access {
    friend bool operator==(const Access&, const Access&) = default;
  };

  std::variant<Device, Peer, Job, Replica, Local, Access> value;

  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value);
  }

  friend bool operator==(const ChangeOrigin&, const ChangeOrigin&) = default;
};

struct Change {
  std::uint64_t rev = 0;
  ChangeOp op = ChangeOp::Put;
  std::string path;                      // for a rename, the new path
  std::optional<std::string> from_path;  // for a rename, the old path
  std::optional<ContentHash> hash;       // the content's hash after the change
  std::uint64_t size = 0;
  codec::UtcTime at{};
  ChangeOrigin origin;

  friend bool operator==(const Change&, const Change&) = default;
};

}  // namespace nimbrel::contracts
