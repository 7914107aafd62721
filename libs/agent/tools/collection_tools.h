#pragma once
// What the calendar and contact tools share: the readable items of a vault's calendars or
// address books, and the escaping of one property value.
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/tools/tool.h"

namespace nimbrel::agent {

struct CollectionItem {
  std::string name;  // the component after the collection folder
  std::string path;
};

// Readable files ending in `extension` with a `folder` component followed by a collection
// name and a file, in path order.
runtime::asio::awaitable<Result<std::vector<CollectionItem>, ToolError>> readable_collection_items(
    ToolContext& context, codec::Ulid vault, std::string_view folder, std::string_view extension);

// Backslash, ";", "," and line feed escaped; carriage returns dropped, since a reader takes
// one as a line end and a value could otherwise add properties. Never folded.
std::string escape_value(std::string_view text);

}  // namespace nimbrel::agent
