#pragma once
// Reading YAML text into typed values: core-schema typing of plain scalars,
// duplicate keys refused, aliases followed, errors with their line and column.
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/yaml/value.h"
#include "platform/yaml/yaml_error.h"

namespace nimbrel::yaml {

// Every document of the text, in order; an empty text (or one of comments
// only) has none. A document holding only "---" is null.
Result<std::vector<Value>, YamlError> parse_stream(std::string_view text);

// Exactly one document. None is `no_document` ("EOF while parsing a value"),
// more is `several_documents`; callers that take an empty text as null test
// for `no_document`.
Result<Value, YamlError> parse_document(std::string_view text);

}  // namespace nimbrel::yaml
