#pragma once
// What one Chat Completions chunk asks for, read without building the whole value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/json/error.h"

namespace nimbrel::agent {

struct ChatToolPiece {
  std::uint64_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
  friend bool operator==(const ChatToolPiece&, const ChatToolPiece&) = default;
};

struct ChatChunk {
  bool is_object = false;
  std::optional<nlohmann::json> error;  // the "error" member's value, null included
  std::optional<nlohmann::json> usage;
  std::optional<std::string> content;  // the first choice's delta text
  std::vector<ChatToolPiece> pieces;
  bool finished = false;  // the first choice names its finish reason
  friend bool operator==(const ChatChunk&, const ChatChunk&) = default;
};

// The chunk as the strict text reader reads it (members in order, a repeated key read again),
// or the reader's error.
Result<ChatChunk, json::Error> read_chat_chunk(std::string_view data);

// The same for the chunks that carry only text, read in one pass over the bytes: nearly every
// chunk of an answer is one, and the general reader costs more than everything else a chunk
// goes through. None for anything else (an error, usage, tool calls, a repeated key that
// counts, \u escapes, a syntax error, deep nesting): read_chat_chunk then decides.
std::optional<ChatChunk> read_plain_chat_chunk(std::string_view data);

}  // namespace nimbrel::agent
