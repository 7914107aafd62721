/*
 * Looks a member up and copies it out if its stored type fits, without converting.
 */
#include "app/remote/answer_members.h"

namespace nimbrel::app {

std::optional<std::uint64_t> unsigned_member(const nlohmann::json& answer, std::string_view key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(key);
  // A parsed 5 is stored as unsigned and passes; -5 and 5.0 are not.
  if (it == answer.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> text_member(const nlohmann::json& answer, std::string_view key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace nimbrel::app
