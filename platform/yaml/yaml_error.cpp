#include "platform/yaml/yaml_error.h"

namespace nimbrel::yaml {

std::string YamlError::text() const {
  if (!position.known()) return message;
  return message + " at line " + std::to_string(position.line) + " column " +
         std::to_string(position.column);
}

}  // namespace nimbrel::yaml
