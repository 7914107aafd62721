#pragma once
// Loose reading of members of a server's JSON answer: a member that is absent, of another
// type, or of an answer that is no object, is none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimbrel::app {

std::optional<std::uint64_t> unsigned_member(const nlohmann::json& answer, std::string_view key);
std::optional<std::string> text_member(const nlohmann::json& answer, std::string_view key);

}  // namespace nimbrel::app
