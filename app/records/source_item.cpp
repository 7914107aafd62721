/*
 * Reads a source item from JSON through its declared record.
 */
#include "app/records/source_item.h"

#include <nlohmann/json.hpp>

namespace nimbrel::app {

Result<SourceItem, json::Error> SourceItem::deserialize(const nlohmann::json& value) {
  return json::from_value<SourceItem>(value);
}

}  // namespace nimbrel::app
