/*
 * Reads the records a server sends and writes changes and chunk lists as JSON. Each json_record
 * table ties JSON keys to members, with converters that turn strings into hashes, vault paths and
 * times, and the public decoders run these tables. A change is first read into a local struct
 * whose origin may be unset, then moved into a Change by change_of. Changes read through
 * UncheckedChangeDecoder still need check_change_paths before their paths are used.
 */
#include "libs/contracts/wire_records.h"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "libs/contracts/store_error.h"
#include "libs/contracts/vault_path.h"
#include "platform/codec/rfc3339.h"
#include "platform/json/record.h"
#include "platform/json/variant.h"

namespace nimbrel::contracts {

namespace {

// Like the two parsers below, takes the text and gives the value or a plain message, the common
// shape in which string_then receives them.
Result<ContentHash, std::string> parse_hash(std::string text) {
  auto hash = ContentHash::from_string(std::move(text));
  if (!hash) return fail(hash.error().message());
  return std::move(*hash);
}

Result<std::string, std::string> parse_path(std::string text) {
  // Moving the text picks the overload that keeps the buffer when the path is NFC already.
  auto path = normalize_path(std::move(text));
  if (!path) return fail(path.error().message());
  return std::move(*path);
}

Result<codec::UtcTime, std::string> parse_time(std::string text) {
  auto at = codec::parse_rfc3339(text, codec::Rfc3339Zones::offsets_or_utc_name);
  if (!at) return fail(std::string(codec::message(at.error())));
  return *at;
}

constexpr auto as_hash_text = json::string_then(parse_hash);
constexpr auto as_vault_path = json::string_then(parse_path);
constexpr auto as_time = json::string_then(parse_time, "an RFC 3339 formatted date and time string");

// Indexed by ChangeOp in both directions: OpDecoder casts the position found to the enum, and
// change_json looks the name up by the enum's value. The order here must therefore follow the
// enumerators, with "rename" at 2.
constexpr std::array<std::string_view, 3> op_names{"put", "delete", "rename"};

struct OpDecoder {
  Result<ChangeOp, json::Error> decode(json::Reader& reader) const {
    auto tag = json::begin_variant(reader, op_names);
    if (!tag) return fail(tag.error());
    // An op has no data of its own, so a payload may only be a unit, and the variant has to be
    // closed before the reader can go on to the next key.
    if (tag->has_payload) {
      if (auto unit = json::read_unit(reader); !unit) return fail(unit.error());
      if (auto end = json::end_variant(reader); !end) return fail(end.error());
    }
    return static_cast<ChangeOp>(tag->index);
  }
};

// Gives ChangeOrigin::read the decode method that a field of a record table needs.
struct OriginDecoder {
  Result<ChangeOrigin, json::Error> decode(json::Reader& reader) const { return ChangeOrigin::read(reader); }
};

// Change itself has no empty state (an origin is always someone's): read into this first.
struct WireChange {
  std::uint64_t rev = 0;
  ChangeOp op = ChangeOp::put;
  std::string path{};
  std::optional<std::string> from_path{};
  std::optional<ContentHash> hash{};
  std::uint64_t size = 0;
  codec::UtcTime at{};
  // Unset only until the record is read: its key is required, and change_of dereferences it
  // without a test.
  std::optional<ChangeOrigin> origin{};
};

}  // namespace

// One row per key: its JSON name, the member it fills and, where the text needs checking, the
// converter. A refused path, time or hash thus fails the whole entry.
constexpr auto json_record(json::tag_t<Entry>) {
  return json::record("Entry", json::required("path", &Entry::path, as_vault_path),
                      json::required("size", &Entry::size), json::required("modTime", &Entry::mod_time, as_time),
                      json::required("hash", &Entry::hash, as_hash_text), json::required("rev", &Entry::rev),
                      json::required("isDir", &Entry::is_dir));
}

constexpr auto json_record(json::tag_t<ChunkRef>) {
  return json::record("ChunkRef", json::required("hash", &ChunkRef::hash, as_hash_text),
                      json::required("size", &ChunkRef::size));
}

namespace {
// Both change tables give the record's name as "Change", not the name of the local struct they
// fill.
constexpr auto json_record(json::tag_t<WireChange>) {
  return json::record("Change", json::required("rev", &WireChange::rev),
                      json::required("op", &WireChange::op, OpDecoder{}),
                      json::required("path", &WireChange::path, as_vault_path),
                      json::optional("fromPath", &WireChange::from_path, as_vault_path),
                      json::optional("hash", &WireChange::hash, as_hash_text),
                      json::required("size", &WireChange::size),
                      json::required("at", &WireChange::at, as_time),
                      json::required("origin", &WireChange::origin, OriginDecoder{}));
}

// The same record with the paths read as plain text.
struct UncheckedChange {
  // The members carry the same names as in WireChange, which change_of depends on. A field added
  // to one struct has to be added to the other, to both tables and to change_of.
  std::uint64_t rev = 0;
  ChangeOp op = ChangeOp::put;
  std::string path{};
  std::optional<std::string> from_path{};
  std::optional<ContentHash> hash{};
  std::uint64_t size = 0;
  codec::UtcTime at{};
  std::optional<ChangeOrigin> origin{};
};
// Only the two paths go without a converter; a bad op, hash, time or origin still fails the
// record.
constexpr auto json_record(json::tag_t<UncheckedChange>) {
  return json::record("Change", json::required("rev", &UncheckedChange::rev),
                      json::required("op", &UncheckedChange::op, OpDecoder{}),
                      json::required("path", &UncheckedChange::path),
                      json::optional("fromPath", &UncheckedChange::from_path),
                      json::optional("hash", &UncheckedChange::hash, as_hash_text),
                      json::required("size", &UncheckedChange::size),
                      json::required("at", &UncheckedChange::at, as_time),
                      json::required("origin", &UncheckedChange::origin, OriginDecoder{}));
}

// Works for both local structs through their common member names. It moves the strings, hash and
// origin out, so `wire` is spent afterwards, and origin must be set, as it is after a successful
// decode. Change is filled by position, so the order of the arguments matters.
template <class Wire>
Change change_of(Wire& wire) {
  return Change{wire.rev,          wire.op,   std::move(wire.path), std::move(wire.from_path),
                std::move(wire.hash), wire.size, wire.at,            std::move(*wire.origin)};
}
}  // namespace

Result<Entry, json::Error> EntryDecoder::decode(json::Reader& reader) const {
  return json::as_record<Entry>.decode(reader);
}

Result<ChunkRef, json::Error> ChunkRefDecoder::decode(json::Reader& reader) const {
  return json::as_record<ChunkRef>.decode(reader);
}

Result<Change, json::Error> ChangeDecoder::decode(json::Reader& reader) const {
  auto wire = json::as_record<WireChange>.decode(reader);
  if (!wire) return fail(wire.error());
  return change_of(*wire);
}

Result<Change, json::Error> UncheckedChangeDecoder::decode(json::Reader& reader) const {
  auto wire = json::as_record<UncheckedChange>.decode(reader);
  if (!wire) return fail(wire.error());
  return change_of(*wire);
}

// Both results are held in locals and nothing is assigned until both have passed, so a refused
// fromPath leaves an already accepted path unwritten too. Going through a view makes
// normalize_path work on a copy instead of taking the change's own string.
Result<void, PathError> check_change_paths(Change& change) {
  auto path = normalize_path(std::string_view(change.path));
  if (!path) return fail(path.error());
  if (change.from_path) {
    auto from = normalize_path(std::string_view(*change.from_path));
    if (!from) return fail(from.error());
    change.from_path = std::move(*from);
  }
  change.path = std::move(*path);
  return {};
}

Result<ContentHash, json::Error> HashDecoder::decode(json::Reader& reader) const { return as_hash_text.decode(reader); }

Result<std::string, json::Error> VaultPathDecoder::decode(json::Reader& reader) const {
  return as_vault_path.decode(reader);
}

namespace {

// The output form of a change, with op, hash and time already turned into text. change_json fills
// it by position, so a new member needs its value at the same place there and a row in the table
// below.
struct ChangeView {
  std::uint64_t rev = 0;
  std::string op{};
  std::string path{};
  std::optional<std::string> from_path{};
  std::optional<std::string> hash{};
  std::uint64_t size = 0;
  std::string at{};
  nlohmann::json origin{};  // null for a change with no journal text
};
constexpr auto json_record(json::tag_t<ChangeView>) {
  return json::record("ChangeView", json::required("rev", &ChangeView::rev), json::required("op", &ChangeView::op),
                      json::required("path", &ChangeView::path), json::optional("fromPath", &ChangeView::from_path),
                      json::optional("hash", &ChangeView::hash), json::required("size", &ChangeView::size),
                      json::required("at", &ChangeView::at), json::required("origin", &ChangeView::origin));
}

}  // namespace

nlohmann::json change_json(const Change& change) {
  // The journal keeps the origin as JSON text. It is parsed again so that it nests as a value
  // instead of appearing as a quoted string.
  auto origin = change.origin.journal_text();
  const ChangeView view{change.rev,
                        std::string(op_names[static_cast<std::size_t>(change.op)]),
                        change.path,
                        change.from_path,
                        change.hash ? std::optional<std::string>(change.hash->as_str()) : std::nullopt,
                        change.size,
                        codec::format_rfc3339(change.at),
                        origin ? json::parse_or_discard(*origin) : nlohmann::json(nullptr)};
  // Strings, numbers and a parsed value: nothing here can fail to be written.
  return *json::to_value(view);
}

// Put together without escaping, which works because a hash holds only 0-9 and a-f and a size only
// digits.
std::string chunk_refs_json(const std::vector<ChunkRef>& chunks) {
  std::string out = "[";
  for (const auto& c : chunks) {
    // Longer than the opening bracket means an element is already there, so the first gets no
    // comma and an empty list gives "[]".
    if (out.size() > 1) out += ',';
    out += "{\"hash\":\"" + c.hash.as_str() + "\",\"size\":" + std::to_string(c.size) + "}";
  }
  return out + "]";
}

}  // namespace nimbrel::contracts
