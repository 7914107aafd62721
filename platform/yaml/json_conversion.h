#pragma once
// Between typed YAML values and JSON values.
#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/yaml/value.h"
#include "platform/yaml/yaml_error.h"

namespace nimbrel::yaml {

struct ToJsonOptions {
  // A sequence or mapping used as a key becomes the compact JSON text of its
  // own conversion (the empty text when that has none); by default such a
  // key has no JSON form and the conversion fails.
  bool collection_keys_as_text = false;
};

// null, booleans, integers (negative ones signed, the rest unsigned) and
// strings as they are; a finite float as a number and NaN or an infinity as
// null; a sequence as an array; a mapping as an object keyed by scalar_text of
// each key, where the last of several keys with one text wins. Tags are
// dropped. Fails (`unrepresentable`) on a collection key unless the options
// allow it.
Result<nlohmann::json, YamlError> to_json(const Value& value, ToJsonOptions options = {});

// null, booleans, integers, floats, strings, arrays as sequences and objects
// as mappings in the object's own key order. Fails (`unrepresentable`) on
// binary values.
Result<Value, YamlError> from_json(const nlohmann::json& json);

}  // namespace nimbrel::yaml
