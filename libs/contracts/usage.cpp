/*
 * Writes a Usage as JSON by handing it to json::to_value.
 */
#include "libs/contracts/usage.h"

#include <nlohmann/json.hpp>

namespace nimbrel::contracts {

nlohmann::json Usage::serialize() const { return *json::to_value(*this); }

}  // namespace nimbrel::contracts
