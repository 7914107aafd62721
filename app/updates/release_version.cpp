/*
 * Reads version and release line texts and orders them. Parsing trims the text, drops leading "v"s
 * and build metadata, and refuses whatever is left that does not fit. Comparison goes by major,
 * minor and patch, then by the pre-release identifiers. The update checks rest on this order, so a
 * change here alters which releases are offered and installed.
 */
#include "app/updates/release_version.h"

#include <charconv>
#include <vector>

#include "platform/unicode/white_space.h"

namespace nimbrel::app::updates {
namespace {

// Digits only, with no sign or space. Empty text and a number too large for 64 bits give none;
// leading zeros are taken, so "007" reads as 7.
std::optional<std::uint64_t> read_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The platform's unsigned parser, which also takes one leading "+".
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return read_digits(text);
}

std::string_view trim_and_strip_v(std::string_view text) {
  text = unicode::trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// parse_version relies on this to refuse a missing number.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(at, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Numbers compare by value, so rc.2 comes before rc.10, and a number sorts below a word. Digits
// too long for read_digits compare as text.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto na = read_digits(a);
  const auto nb = read_digits(b);
  if (na && nb) return *na <=> *nb;
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

// What `first` and `second` hold depends on the kind; for not_newer they are the offered and the
// running version, as ensure_newer fills them.
std::string UpdateKeyError::message() const {
  switch (kind) {
    case Kind::no_key:
      return "this build carries no update key; updates are off";
    case Kind::bad_signature:
      return "bad signature";
    case Kind::other_key:
      return "signed by another key";
    case Kind::version_mismatch:
      return "signed for version " + first + ", offered as " + second;
    case Kind::size_mismatch:
      return "size mismatch: " + first;
    case Kind::hash_mismatch:
      return "hash mismatch: " + first;
    case Kind::not_newer:
      return "version " + first + " is not newer than the running " + second;
    case Kind::other:
      break;
  }
  return first;
}

// Not always the text that was parsed: "v1.2.0-rc.1+7" comes back as "1.2.0-rc.1".
std::string ReleaseVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (pre) out += "-" + *pre;
  return out;
}

Result<ReleaseVersion, UpdateKeyError> parse_version(std::string_view text) {
  const auto refused = [&] { return fail(UpdateKeyError::other("not a version: " + std::string(text))); };
  std::string_view rest = trim_and_strip_v(text);
  // The build metadata is cut before the dash is looked for, because it may hold a dash itself:
  // "1.2.0+a-b" has no pre-release.
  rest = rest.substr(0, rest.find('+'));
  ReleaseVersion version;
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    if (dash + 1 == rest.size()) return refused();
    version.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  const auto parts = split(rest, '.');
  if (parts.size() != 3) return refused();
  const auto major = read_digits(parts[0]);
  const auto minor = read_digits(parts[1]);
  const auto patch = read_digits(parts[2]);
  if (!major || !minor || !patch) return refused();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // The operands are swapped on purpose: the version without a pre-release is the greater. For
  // 1.2.0 against 1.2.0-rc.1 this compares true with false, which is greater; with neither, the
  // two are equal.
  if (!a.pre || !b.pre) return b.pre.has_value() <=> a.pre.has_value();
  const auto left = split(*a.pre, '.');
  const auto right = split(*b.pre, '.');
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (auto c = compare_identifiers(left[i], right[i]); c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list wins: rc.1.1 is above rc.1.
  return left.size() <=> right.size();
}

bool same_version(const ReleaseVersion& a, const ReleaseVersion& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre;
}

Result<ReleaseLine, UpdateKeyError> parse_release_line(std::string_view text) {
  const std::string_view stripped = trim_and_strip_v(text);
  if (const std::size_t dot = stripped.find('.'); dot != std::string_view::npos) {
    const std::string_view after = stripped.substr(dot + 1);
    // A bare line such as "1.4" is read here. "1.4.2" has a further dot, so it goes to
    // parse_version below and also gives 1.4.
    if (after.find_first_of(".-") == std::string_view::npos) {
      const auto major = read_unsigned(stripped.substr(0, dot));
      const auto minor = read_unsigned(after);
      if (major && minor) return ReleaseLine{*major, *minor};
    }
  }
  auto version = parse_version(stripped);
  if (!version) return fail(std::move(version.error()));
  return ReleaseLine{version->major, version->minor};
}

// An equal version is refused as well. The running version is the first argument; swapping the two
// would let downgrades through.
Result<void, UpdateKeyError> ensure_newer(const ReleaseVersion& running, const ReleaseVersion& offered) {
  if (compare_versions(offered, running) == std::strong_ordering::greater) return {};
  return fail(UpdateKeyError{UpdateKeyError::Kind::not_newer, offered.text(), running.text()});
}

}  // namespace nimbrel::app::updates
