/*
 * Turns a change's origin into the compact JSON text a journal stores and reads it back. The
 * kind's place in one name table ties both directions together: writing looks the name up by kind,
 * and reading turns the matched index back into the kind. Parsing a whole text wraps the
 * reader-based form and adds only the check for trailing input.
 */
#include "libs/contracts/change_origin.h"

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/decoders.h"
#include "platform/json/messages.h"
#include "platform/json/reader.h"
#include "platform/json/variant.h"
#include "platform/json/writer.h"

namespace nimbrel::contracts {
namespace {

// The kinds' names, in the order of ChangeOrigin::Kind.
constexpr std::array<std::string_view, 6> names{"device",  "peer",  "job",
                                                "replica", "local", "access"};

// Gives the ULID parser's failure as text, the error form the string decoder in read takes.
Result<codec::Ulid, std::string> parse_ulid(std::string text) {
  auto id = codec::Ulid::parse(text);
  if (!id) return fail(std::string(codec::message(id.error())));
  return *id;
}

}  // namespace

std::string_view kind_name(ChangeOrigin::Kind kind) { return names[static_cast<std::size_t>(kind)]; }

// Device, Peer and Job each imply their kind; the three kinds without data share Unit, which has
// to store its own.
ChangeOrigin::Kind ChangeOrigin::kind() const {
  struct Visitor {
    Kind operator()(const Device&) const { return Kind::device; }
    Kind operator()(const Peer&) const { return Kind::peer; }
    Kind operator()(const Job&) const { return Kind::job; }
    Kind operator()(const Unit& unit) const { return unit.kind; }
  };
  return std::visit(Visitor{}, data_);
}

// The pointer leads into this origin's own data, so it must not outlive the origin or an
// assignment to it.
const codec::Ulid* ChangeOrigin::id() const {
  if (const auto* device = std::get_if<Device>(&data_)) return &device->id;
  if (const auto* peer = std::get_if<Peer>(&data_)) return &peer->id;
  return nullptr;
}

const std::string* ChangeOrigin::job_name() const {
  const auto* job = std::get_if<Job>(&data_);
  return job ? &job->name : nullptr;
}

// A fresh value is null: indexing it by a key makes it an object with that one key, while
// assigning a string leaves a bare string. A job named "nightly" gives {"job":"nightly"}, a local
// origin gives "local".
Result<std::string, StoreError> ChangeOrigin::journal_text() const {
  const Kind k = kind();
  nlohmann::ordered_json value;
  if (const codec::Ulid* ulid = id()) {
    value[std::string(kind_name(k))] = ulid->to_string();
  } else if (const std::string* name = job_name()) {
    value[std::string(kind_name(k))] = *name;
  } else {
    value = std::string(kind_name(k));
  }
  auto text = json::write_compact(value);
  if (!text) return fail(StoreError::io("origin: " + text.error().message()));
  return std::move(*text);
}

Result<ChangeOrigin, json::Error> ChangeOrigin::parse(std::string_view text) {
  auto reader = json::Reader::from_text(text);
  auto origin = read(reader);
  if (!origin) return origin;
  if (auto end = reader.finish(); !end) return fail(end.error());
  return origin;
}

Result<ChangeOrigin, json::Error> ChangeOrigin::read(json::Reader& reader) {
  auto tag = json::begin_variant(reader, names);
  if (!tag) return fail(tag.error());
  // The index counts in names, so "job", at index 2, becomes Kind::job; reordering either list
  // alone would misread stored origins.
  const auto kind = static_cast<Kind>(tag->index);
  const bool carries_data = kind == Kind::device || kind == Kind::peer || kind == Kind::job;
  // Optional because an origin has no default constructor; each branch below fills it or returns
  // an error.
  std::optional<ChangeOrigin> origin;
  if (!tag->has_payload) {
    if (carries_data) {
      return fail(reader.error(json::invalid_type("unit variant", "newtype variant")));
    }
    origin = ChangeOrigin(Unit{kind});
  } else if (kind == Kind::job) {
    auto name = json::as_string.decode(reader);
    if (!name) return fail(name.error());
    origin = job(std::move(*name));
  } else if (carries_data) {
    auto ulid = json::string_then(parse_ulid, "a ULID").decode(reader);
    if (!ulid) return fail(ulid.error());
    origin = kind == Kind::device ? device(*ulid) : peer(*ulid);
  } else {
    // {"local":null} ends up equal to a bare "local", and journal_text writes it back in the bare
    // form.
    if (auto unit = json::read_unit(reader); !unit) return fail(unit.error());
    origin = ChangeOrigin(Unit{kind});
  }
  // Only the object form has an end left to read after its value; a bare string is already
  // complete.
  if (tag->has_payload) {
    if (auto end = json::end_variant(reader); !end) return fail(end.error());
  }
  return std::move(*origin);
}

}  // namespace nimbrel::contracts
