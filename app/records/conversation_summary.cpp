/*
 * Writes a conversation summary as JSON through its declared record.
 */
#include "app/records/conversation_summary.h"

#include <nlohmann/json.hpp>

namespace nimbrel::app {

nlohmann::json ConversationSummary::serialize() const { return *json::to_value(*this); }

}  // namespace nimbrel::app
