#pragma once
// frontend/src/commands.gen.ts from the commands' schemas: an exported type for every named
// record the arguments or answers reach (its name from the schema's "title"), and the
// `Commands` map from each command's name to its arguments and answer.
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace nimbrel::tools {

struct CommandSchemas {
  std::string name;
  const nlohmann::json* arguments;  // the record as read
  const nlohmann::json* answers;    // the success value as written; {} is any value
};

struct Contract {
  std::string text;
  std::string problem;  // non-empty: two different records carry one name, say
};

Contract typescript_contract(std::span<const CommandSchemas> commands);

// A schema's "properties", or an empty object; its "anyOf", or an empty array: references
// that outlive a loop over them.
const nlohmann::json& properties_of(const nlohmann::json& schema);
const nlohmann::json& any_of(const nlohmann::json& schema);

}  // namespace nimbrel::tools
