#pragma once
// Who made a vault change. Every journal change carries one, stored as compact
// JSON text: the kinds without data as a bare string ("replica", "local",
// "access"), the others as an object with the kind as its one key and the id
// (26-character ULID text) or the job's name as its value.
#include <string>
#include <string_view>
#include <variant>

#include "libs/contracts/store_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/json/error.h"

namespace nimbrel::json {
class Reader;
}

namespace nimbrel::contracts {

class ChangeOrigin {
 public:
  // In this order; the JSON names are the kinds' names.
  enum class Kind { device, peer, job, replica, local, access };

  static ChangeOrigin device(codec::Ulid id) { return ChangeOrigin(Device{id}); }
  static ChangeOrigin peer(codec::Ulid id) { return ChangeOrigin(Peer{id}); }
  static ChangeOrigin job(std::string name) { return ChangeOrigin(Job{std::move(name)}); }
  static ChangeOrigin replica() { return ChangeOrigin(Unit{Kind::replica}); }
  static ChangeOrigin local() { return ChangeOrigin(Unit{Kind::local}); }
  static ChangeOrigin access() { return ChangeOrigin(Unit{Kind::access}); }

  Kind kind() const;
  // The id of a device or peer origin; null for the other kinds.
  const codec::Ulid* id() const;
  // The name of a job origin; null for the other kinds.
  const std::string* job_name() const;

  // The compact JSON text. Fails (io, "origin: " and the writer's message) only
  // for a job name that is not valid UTF-8.
  Result<std::string, StoreError> journal_text() const;

  // Reads the JSON text back. Also accepted: white space between tokens, a kind
  // without data as an object whose value is null, ids in either letter case.
  // Refused, with the reader's message: anything else, trailing characters
  // included ("unknown variant `x`, expected one of ...", "invalid length",
  // "invalid type: unit variant, expected newtype variant", ...).
  static Result<ChangeOrigin, json::Error> parse(std::string_view text);
  // The same, as the next value of a reader (for records that hold an origin).
  static Result<ChangeOrigin, json::Error> read(json::Reader& reader);

  // Equal kinds, and equal ids or names for the kinds that carry one.
  friend bool operator==(const ChangeOrigin&, const ChangeOrigin&) = default;

 private:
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
  struct Unit {
    Kind kind;
    friend bool operator==(const Unit&, const Unit&) = default;
  };
  using Data = std::variant<Device, Peer, Job, Unit>;

  explicit ChangeOrigin(Data data) : data_(std::move(data)) {}

  Data data_;
};

// "device", "peer", "job", "replica", "local" or "access".
std::string_view kind_name(ChangeOrigin::Kind kind);

}  // namespace nimbrel::contracts
