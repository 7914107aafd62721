/*
 * Puts the kind's prefix before the text, even if the text already starts with one.
 */
#include "libs/vcard/vcard_error.h"

namespace nimbrel::vcard {

std::string VcardError::message() const {
  return (kind == Kind::syntax ? "syntax: " : "invalid: ") + text;
}

}  // namespace nimbrel::vcard
