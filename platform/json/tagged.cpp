/*
 * Finds which alternative a tagged value names, pulling from a Reader that moves forward with each
 * read, so the order of calls matters. split_tagged and read_leading_tag bring the reader to the
 * tag's value and hand it to read_tag, which turns a name or position into an index into
 * Tagging::names. split_tagged then captures the other members or elements for a second pass,
 * while read_leading_tag stops just after the tag so its caller can go on in the same object.
 */
#include "platform/json/tagged.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/json/messages.h"

namespace nimbrel::json {

namespace {

Result<std::size_t, Error> read_tag(Reader& reader, const Tagging& tagging) {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  // Only an unsigned integer token can be a position: -1, 1.0, or a number where `numbered` is
  // false goes on to the string check and fails as an invalid type.
  if (tagging.numbered && *kind == Kind::unsigned_integer) {
    const std::uint64_t index = reader.read_unsigned();
    // With two names, 0 and 1 pass and 2 fails. Checking the 64-bit value before the cast keeps a
    // narrower size_t from wrapping it into range.
    if (index >= tagging.names.size()) {
      return fail(reader.error(invalid_value(
          describe_unsigned(index), "variant index 0 <= i < " + std::to_string(tagging.names.size()))));
    }
    return static_cast<std::size_t>(index);
  }
  if (*kind != Kind::string) return fail(reader.invalid_type("variant identifier"));
  const std::string name = reader.read_string();
  const auto index = match_name(tagging.names, name);
  if (!index) return fail(reader.error(unknown_variant(name, tagging.names)));
  return *index;
}

}  // namespace

Result<std::size_t, Error> read_tag_name(Reader& reader, std::span<const std::string_view> names) {
  return read_tag(reader, Tagging{{}, {}, names});
}

std::optional<std::size_t> read_leading_tag(Reader& reader, const Tagging& tagging) {
  auto kind = reader.peek();
  if (!kind || *kind != Kind::object) return std::nullopt;
  reader.enter_object();
  auto key = reader.next_key();
  // None on a reader failure, an empty object or another key in front, such as
  // {"id":1,"type":"ping"}. The object has been entered by then, so the two passes need a reader
  // back at the value's start.
  if (!key || !*key || **key != tagging.key) return std::nullopt;
  auto tag = read_tag(reader, tagging);
  if (!tag) return std::nullopt;
  return *tag;
}

Result<TaggedParts, Error> split_tagged(Reader& reader, const Tagging& tagging) {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  TaggedParts parts;
  if (*kind == Kind::object) {
    reader.enter_object();
    std::optional<std::size_t> tag;
    std::vector<std::pair<std::string, Fragment>> kept;
    for (;;) {
      auto key = reader.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      if (**key == tagging.key) {
        // A second tag fails before its value is read, even if it would repeat the first.
        if (tag) return fail(reader.error(duplicate_field(tagging.key)));
        auto read = read_tag(reader, tagging);
        if (!read) return fail(read.error());
        tag = *read;
        continue;
      }
      std::string name(**key);
      auto value = reader.capture();
      if (!value) return fail(value.error());
      kept.emplace_back(std::move(name), std::move(*value));
    }
    // Known only once the object ends, since the tag may come last; a bad member met earlier is
    // therefore reported first.
    if (!tag) return fail(reader.error(missing_field(tagging.key)));
    parts.tag = *tag;
    parts.rest = Fragment::object(std::move(kept));
    return parts;
  }
  if (*kind == Kind::array) {
    reader.enter_array();
    auto first = reader.next_element();
    if (!first) return fail(first.error());
    // An empty array has no tag. With names {"switch", "ping"}, ["ping", 1, 2] gives tag 1 and the
    // rest [1, 2].
    if (!*first) return fail(reader.error(missing_field(tagging.key)));
    auto read = read_tag(reader, tagging);
    if (!read) return fail(read.error());
    parts.tag = *read;
    std::vector<Fragment> elements;
    for (;;) {
      auto more = reader.next_element();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto value = reader.capture();
      if (!value) return fail(value.error());
      elements.push_back(std::move(*value));
    }
    parts.rest = Fragment::array(std::move(elements));
    return parts;
  }
  return fail(reader.invalid_type("internally tagged enum " + std::string(tagging.enum_name)));
}

}  // namespace nimbrel::json
