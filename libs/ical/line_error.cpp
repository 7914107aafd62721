/*
 * Renders an error for display by its kind; a value outside the enumerators yields the bare text.
 */
#include "libs/ical/line_error.h"

namespace nimbrel::ical {

std::string LineError::message() const {
  switch (kind) {
    case Kind::syntax:
      return "syntax: " + text;
    case Kind::value:
      return "value: " + text;
    case Kind::invalid:
      return "invalid: " + text;
  }
  return text;
}

}  // namespace nimbrel::ical
