#pragma once
// Reading YAML text into typed values: core-schema typing of plain scalars,
// duplicate keys refused, aliases followed, errors with their line and column.
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/yaml/value.h"
#include "platform/yaml/yaml_error.h"

namespace nimbrel::yaml {

// How many nodes a text may copy through anchors and aliases in all before the
// reader gives up with `alias_budget`. Each alias is a full copy of its anchor,
// so nested aliases grow exponentially (a few hundred bytes can ask for
// billions of nodes); documents written by people copy a few hundred at most.
inline constexpr std::size_t alias_node_budget = 100'000;

// Every document of the text, in order; an empty text (or one of comments
// only) has none. A document holding only "---" is null.
Result<std::vector<Value>, YamlError> parse_stream(std::string_view text);

// Exactly one document. None is `no_document` ("EOF while parsing a value"),
// more is `several_documents`; callers that take an empty text as null test
// for `no_document`.
Result<Value, YamlError> parse_document(std::string_view text);

}  // namespace nimbrel::yaml
