#pragma once
// Internally tagged values: an object whose tag key may stand anywhere among its members, or
// an array led by the tag. The tag is read where it stands; the rest (the other members in
// their order, or the elements after the tag) is kept as a Fragment, to be read as the
// variant's record. A second tag key fails as a duplicate field; no tag as a missing field.
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "platform/base/result.h"
#include "platform/json/error.h"
#include "platform/json/reader.h"

namespace nimbrel::json {

struct TaggedSplit {
  std::size_t tag = 0;
  Fragment rest;
};

using TagReader = std::function<Result<std::size_t, Error>(Reader&)>;

// `enum_text` names the type in the "internally tagged enum {}" text of a value that is
// neither an object nor an array.
Result<TaggedSplit, Error> split_tagged(Reader& reader, std::string_view tag_key, std::string_view enum_text,
                                        const TagReader& read_tag);

// A tag that must be a string equal to one of `names` (exact); its position.
Result<std::size_t, Error> read_tag_name(Reader& reader, std::span<const std::string_view> names);

}  // namespace nimbrel::json
