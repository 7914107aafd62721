/*
 * Builds the text of an error, leaving out the place when its line is 0.
 */
#include "platform/yaml/yaml_error.h"

namespace nimbrel::yaml {

std::string YamlError::message() const {
  if (!position.known()) return reason;
  return reason + " at line " + std::to_string(position.line) + " column " +
         std::to_string(position.column);
}

}  // namespace nimbrel::yaml
