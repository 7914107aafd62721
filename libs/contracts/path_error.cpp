#include "libs/contracts/path_error.h"

#include "libs/contracts/overloaded.h"

namespace nimbrel::contracts {

std::string PathError::message() const {
  return std::visit(
      overloaded{
          [](const Absolute&) -> std::string { return "absolute path"; },
          [](const Backslash&) -> std::string { return "backslash in path"; },
          [](const ControlChar&) -> std::string { return "control character in path"; },
          [](const EmptySegment&) -> std::string { return "empty segment"; },
          [](const DotSegment&) -> std::string { return "dot segment"; },
          [](const HiddenSegment& e) { return "hidden segment: " + e.segment; },
          [](const NotPortable& e) { return "not portable to Windows: " + e.segment; },
          [](const TooLong&) -> std::string { return "path too long"; },
      },
      value);
}

}  // namespace nimbrel::contracts
