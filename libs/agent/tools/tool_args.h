#pragma once
// A tool whose arguments are one record: the record's field list gives both the schema the
// model is shown and the reading of what it sends. A model guesses, so the record reads
// leniently (json::RecordSpec::absent_when_refused): a member of the wrong type counts as
// absent, and arguments that are not an object count as none; each tool then checks what it
// needs with its own message, in its own order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/agent/tools/tool.h"
#include "platform/json/record.h"
#include "platform/json/schema.h"

namespace nimbrel::agent {

// The arguments as the record `A` reads them.
template <json::Record A>
A read_tool_arguments(const nlohmann::json& arguments) {
  static const nlohmann::json none = nlohmann::json::object();
  auto read = json::from_value<A>(arguments.is_object() ? arguments : none);
  return read ? std::move(*read) : A{};
}

template <json::Record A>
class ArgumentTool : public Tool {
 public:
  using Tool::Tool;
  nlohmann::json schema() const final { return json::schema_of<A>(); }
  ToolTask run(nlohmann::json arguments, const ScopeSpec& run) const final {
    return run_with(read_tool_arguments<A>(arguments), run);
  }

 protected:
  virtual ToolTask run_with(A arguments, const ScopeSpec& run) const = 0;
};

// The "vault" argument as an id, or the one vault of the read list (resolve_tool_vault).
Result<codec::Ulid, ToolError> resolve_vault(const RunScope& scope, const std::optional<std::string>& vault);

// A member that counts as given whatever its value (null included), with its text when it is
// a string: for an argument whose mere presence changes what a tool does.
struct GivenText {
  bool given = false;
  std::optional<std::string> text;
  friend bool operator==(const GivenText&, const GivenText&) = default;
};
struct GivenTextDecoder {
  Result<GivenText, json::Error> decode(json::Reader& reader) const;
  void encode(const GivenText& value, json::Output& out) const {
    if (value.text) {
      out.string(*value.text);
    } else {
      out.null();
    }
  }
  nlohmann::json json_schema() const { return {{"type", "string"}}; }
};
inline constexpr GivenTextDecoder given_text{};

// The vaults a reading tool looks in: every vault of the read list, or, when "vault" is
// given, the one it resolves to (resolve_tool_vault) if that is in scope.
Result<std::vector<codec::Ulid>, ToolError> chosen_vaults(const RunScope& scope, const GivenText& vault);

// A path argument checked as a vault path: "{name} is required" or "{name}: {path error}".
Result<std::string, ToolError> checked_path(const std::optional<std::string>& text, std::string_view name);

// A tool's answer: the view's members with their keys in byte order, as the model has always
// been sent them.
template <json::Record V>
std::string tool_answer(const V& view) {
  return json::to_value(view)->dump();
}

// A string list that keeps the strings and drops any other element, written in schemas as
// an array of strings.
struct StringsOnly {
  Result<std::vector<std::string>, json::Error> decode(json::Reader& reader) const;
  void encode(const std::vector<std::string>& list, json::Output& out) const {
    json::encode_with(json::list_of(json::as_string), list, out);
  }
  nlohmann::json json_schema() const { return {{"items", {{"type", "string"}}}, {"type", "array"}}; }
};
inline constexpr StringsOnly strings_only{};

}  // namespace nimbrel::agent
