#pragma once
// Why a YAML text could not be read, or a value could not be written or converted.
#include <string>

#include "platform/yaml/value.h"

namespace nimbrel::yaml {

enum class YamlErrorKind {
  syntax,             // the text is not YAML (the reader's own message)
  no_document,        // the text holds no document at all
  several_documents,  // more than one document where one is expected
  duplicate_key,      // a mapping holds a key twice
  alias_budget,       // anchors and aliases would copy more than alias_node_budget nodes
  invalid,          // readable YAML, but not the value asked for (bad tagged scalar, record rules)
  unrepresentable,  // a value that has no YAML text or no JSON form
};

struct YamlError {
  YamlErrorKind kind = YamlErrorKind::syntax;
  std::string reason;
  Position position;  // where it was found, when known

  // The reason followed by " at line L column C" when the position is known.
  std::string message() const;
};

// The messages of the two whole-document errors.
inline constexpr std::string_view no_document_message = "EOF while parsing a value";
inline constexpr std::string_view several_documents_message =
    "deserializing from YAML containing more than one document is not supported";

}  // namespace nimbrel::yaml
