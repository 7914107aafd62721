#pragma once
// Release versions as the update code reads them: three numbers and an optional pre-release,
// ordered as Semantic Versioning 2.0.0 orders them. Reading is lenient at the edges
// (surrounding white space, leading lower-case "v", build metadata dropped). The error type
// is shared with the signature checks of update files.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace nimbrel::app::updates {

struct UpdateKeyError {
  enum class Kind { no_key, bad_signature, other_key, version_mismatch, size_mismatch, hash_mismatch, not_newer, other };
  Kind kind = Kind::other;
  // version_mismatch: signed, offered. not_newer: offered, running. size_mismatch,
  // hash_mismatch and other: the detail in `first`.
  std::string first;
  std::string second;

  static UpdateKeyError other(std::string text) { return {Kind::other, std::move(text), {}}; }
  // The fixed text of each kind.
  std::string message() const;
};

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::optional<std::string> pre;  // never empty when present

  // "1.2.3" or "1.2.3-rc.1".
  std::string text() const;
};

// (major, minor): the unit of the servers' support ranges.
struct ReleaseLine {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  friend auto operator<=>(const ReleaseLine&, const ReleaseLine&) = default;
};

// Other "not a version: {text}", `text` exactly as passed.
Result<ReleaseVersion, UpdateKeyError> parse_version(std::string_view text);
std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);
// The same version in the sense of the release choice and the signature binding: equal
// numbers and the same pre-release text, or none on both.
bool same_version(const ReleaseVersion& a, const ReleaseVersion& b);
// "1.4" directly, anything else through parse_version; an error names the text trimmed and
// without its leading "v" characters.
Result<ReleaseLine, UpdateKeyError> parse_release_line(std::string_view text);
// not_newer unless `offered` orders after `running`.
Result<void, UpdateKeyError> ensure_newer(const ReleaseVersion& running, const ReleaseVersion& offered);

}  // namespace nimbrel::app::updates
