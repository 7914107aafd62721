#pragma once
// The JSON readers of the records a server sends about a vault's files: Entry, ChunkRef and
// Change (with its ChangeOp and ChangeOrigin). One set for the sync client's replies and the
// events socket alike. Unknown keys are skipped, a repeated key fails, paths pass
// normalize_path, hashes must be lower-case hex, times are RFC 3339 (also with "t" or a space
// for "T", and "z" or "UTC" for "Z"); the first problem fails the whole record.
#include <string>
#include <string_view>
#include <vector>

#include "libs/contracts/change.h"
#include "libs/contracts/chunker.h"
#include "libs/contracts/entry.h"
#include "libs/contracts/path_error.h"
#include "platform/base/result.h"
#include "platform/json/error.h"
#include "platform/json/output.h"

#include <nlohmann/json_fwd.hpp>

namespace nimbrel::json {
class Reader;
}

namespace nimbrel::contracts {

// Decoders, usable as fields of other records (platform/json/record.h).
struct EntryDecoder {
  Result<Entry, json::Error> decode(json::Reader& reader) const;
};
struct ChunkRefDecoder {
  Result<ChunkRef, json::Error> decode(json::Reader& reader) const;
};
struct ChangeDecoder {
  Result<Change, json::Error> decode(json::Reader& reader) const;
};
inline constexpr EntryDecoder as_entry{};
inline constexpr ChunkRefDecoder as_chunk_ref{};
inline constexpr ChangeDecoder as_change{};

// A change with its paths as sent, not yet through the path rules: a reader of many changes
// can then leave out one whose path is refused instead of failing them all.
struct UncheckedChangeDecoder {
  Result<Change, json::Error> decode(json::Reader& reader) const;
};
inline constexpr UncheckedChangeDecoder as_unchecked_change{};

// Puts `path` and `fromPath` in their normal form; on the first refusal the change stays as
// it was.
Result<void, PathError> check_change_paths(Change& change);

// Content hashes: exactly 64 characters 0-9 a-f, else "invalid hash: {}".
struct HashDecoder {
  Result<ContentHash, json::Error> decode(json::Reader& reader) const;
};
inline constexpr HashDecoder as_content_hash{};

// Vault paths: a string passed through normalize_path, its failure text kept.
struct VaultPathDecoder {
  Result<std::string, json::Error> decode(json::Reader& reader) const;
  void encode(std::string_view path, json::Output& out) const { out.string(path); }
};
inline constexpr VaultPathDecoder as_normalized_path{};

// The change as the front end and the file-change listing see it: fromPath and hash only when
// present, `at` in UTC.
nlohmann::json change_json(const Change& change);

// [{"hash","size"}, ...] without white space.
std::string chunk_refs_json(const std::vector<ChunkRef>& chunks);

}  // namespace nimbrel::contracts
