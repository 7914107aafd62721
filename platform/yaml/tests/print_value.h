#pragma once
// Readable values in test failure messages.
#include <ostream>

#include "platform/yaml/emitter.h"
#include "platform/yaml/value.h"

namespace nimbrel::yaml {

inline void PrintTo(const Value& value, std::ostream* os) {
  auto text = emit(value);
  *os << (text ? *text : "<" + text.error().message() + ">");
}

}  // namespace nimbrel::yaml
