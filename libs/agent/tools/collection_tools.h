#pragma once
// What the calendar and contact tools share: the readable items of a vault's calendars or
// address books and the rows they answer.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/agent/tools/tool.h"
#include "libs/ical/event_record.h"
#include "libs/vcard/contact_record.h"

namespace nimbrel::agent {

struct CollectionItem {
  std::string name;  // the component after the collection folder
  std::string path;
};

// Readable files ending in `extension` with a `folder` component followed by a collection
// name and a file, in path order.
runtime::asio::awaitable<Result<std::vector<CollectionItem>, ToolError>> readable_collection_items(
    ToolContext& context, codec::Ulid vault, std::string_view folder, std::string_view extension);

// A record's value without the keys `left_out`, and with null for each key of `or_null` it
// leaves out.
nlohmann::json record_view(nlohmann::json record, std::initializer_list<const char*> left_out,
                           std::initializer_list<const char*> or_null);

// The rows the model reads: the record's, without what it does not ask about (reminders,
// vaults, photos, categories), and with null for a text the record leaves out.
nlohmann::json calendar_tool_row(const ical::EventRecord& event);
nlohmann::json contact_tool_row(const vcard::ContactRecord& contact);

}  // namespace nimbrel::agent
