#include "platform/json/tagged.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/messages.h"

namespace nimbrel::json {

Result<TaggedSplit, Error> split_tagged(Reader& reader, std::string_view tag_key, std::string_view enum_text,
                                        const TagReader& read_tag) {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  TaggedSplit split;
  if (*kind == Kind::object) {
    reader.enter_object();
    std::optional<std::size_t> tag;
    std::vector<std::pair<std::string, Fragment>> kept;
    for (;;) {
      auto key = reader.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      if (**key == tag_key) {
        if (tag) return fail(reader.error(duplicate_field(tag_key)));
        auto read = read_tag(reader);
        if (!read) return fail(read.error());
        tag = *read;
        continue;
      }
      std::string name(**key);
      auto value = reader.capture();
      if (!value) return fail(value.error());
      kept.emplace_back(std::move(name), std::move(*value));
    }
    if (!tag) return fail(reader.error(missing_field(tag_key)));
    split.tag = *tag;
    split.rest = Fragment::object(std::move(kept));
    return split;
  }
  if (*kind == Kind::array) {
    reader.enter_array();
    auto first = reader.next_element();
    if (!first) return fail(first.error());
    if (!*first) return fail(reader.error(missing_field(tag_key)));
    auto read = read_tag(reader);
    if (!read) return fail(read.error());
    split.tag = *read;
    std::vector<Fragment> elements;
    for (;;) {
      auto more = reader.next_element();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto value = reader.capture();
      if (!value) return fail(value.error());
      elements.push_back(std::move(*value));
    }
    split.rest = Fragment::array(std::move(elements));
    return split;
  }
  return fail(reader.invalid_type(std::string("internally tagged enum ") + std::string(enum_text)));
}

Result<std::size_t, Error> read_tag_name(Reader& reader, std::span<const std::string_view> names) {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind != Kind::string) return fail(reader.invalid_type("variant identifier"));
  const std::string name = reader.read_string();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return fail(reader.error(unknown_variant(name, names)));
}

}  // namespace nimbrel::json
