#include "tools/command_reference/typescript_contract.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace nimbrel::tools {
namespace {

using Json = nlohmann::json;


enum class Side { reading, writing };

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A record's name as a TypeScript name: "WsEvent::Change" is WsEventChange.
std::string type_name(std::string_view title) {
  std::string out;
  for (char c : title) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out += c;
  }
  return out;
}

// A record with no keys at all, neither fields nor kept ones: an empty object.
bool is_empty_record(const Json& schema) {
  return schema.value("type", "") == "object" && schema.value("properties", Json::object()).empty() &&
         !schema.contains("additionalProperties");
}

bool is_named(const Json& schema) {
  return schema.is_object() && schema.contains("title") && !is_empty_record(schema);
}

std::set<std::string> keys_of(const Json& schema) {
  std::set<std::string> out;
  for (const auto& [key, value] : properties_of(schema).items()) out.insert(key);
  return out;
}

class Writer {
 public:
  std::string problem;

  // Every named record `schema` reaches, the record itself included when `whole`.
  void collect(const Json& schema, Side side, bool whole = true) {
    if (!schema.is_object()) return;
    if (whole && is_named(schema)) {
      const std::string title = schema["title"];
      // The description is the field's that holds the record, not the record's.
      Json record = schema;
      record.erase("description");
      Forms& forms = records_[title];
      std::optional<Json>& form = side == Side::reading ? forms.read : forms.write;
      if (form) {
        if (*form != record) problem += "two different records are named " + title + "\n";
        return;  // its fields were walked already
      }
      form = record;
      const std::optional<Json>& other = side == Side::reading ? forms.write : forms.read;
      if (other && keys_of(*other) != keys_of(record)) problem += "two different records are named " + title + "\n";
    }
    for (const auto& [key, value] : properties_of(schema).items()) collect(value, side);
    if (schema.contains("items")) collect(schema["items"], side);
    if (schema.contains("additionalProperties")) collect(schema["additionalProperties"], side);
    for (const Json& alternative : any_of(schema)) collect(alternative, side);
  }

  // A record both read and written under one name is two types when the two differ: the
  // written one keeps the name and the read one is {Name}Input.
  void settle_names() {
    for (bool changed = true; changed;) {
      changed = false;
      for (auto& [title, forms] : records_) {
        if (forms.input || !forms.read || !forms.write) continue;
        if (body(*forms.read, Side::reading, "") != body(*forms.write, Side::writing, "")) {
          forms.input = true;
          changed = true;
        }
      }
    }
  }

  std::string name_of(const std::string& title, Side side) const {
    const auto found = records_.find(title);
    const bool input = side == Side::reading && found != records_.end() && found->second.input;
    return type_name(title) + (input ? "Input" : "");
  }

  std::string type(const Json& schema, Side side, const std::string& indent) const {
    if (!schema.is_object()) return "unknown";
    if (schema.contains("anyOf")) {
      std::string out;
      for (const Json& alternative : schema["anyOf"]) {
        if (!out.empty()) out += " | ";
        out += type(alternative, side, indent);
      }
      return out.empty() ? "unknown" : out;
    }
    if (schema.contains("enum")) {
      std::string out;
      for (const Json& value : schema["enum"]) {
        if (!out.empty()) out += " | ";
        out += value.dump();
      }
      return out.empty() ? "never" : out;
    }
    const std::string kind = schema.value("type", "");
    if (kind == "string") return "string";
    if (kind == "integer" || kind == "number") return "number";
    if (kind == "boolean") return "boolean";
    if (kind == "null") return "null";
    if (kind == "array") {
      std::string element = type(schema.value("items", Json::object()), side, indent);
      if (element.find_first_of(" |") != std::string::npos) element = "(" + element + ")";
      return element + "[]";
    }
    if (kind == "object") {
      if (is_empty_record(schema)) return "Record<string, never>";
      if (is_named(schema)) return name_of(schema["title"], side);
      if (!schema.value("properties", Json::object()).empty()) return body(schema, side, indent);
      return "Record<string, " + type(schema.value("additionalProperties", Json::object()), side, indent) + ">";
    }
    return "unknown";
  }

  // `{ key: T; … }` over several lines, the closing brace at `indent`.
  std::string body(const Json& schema, Side side, const std::string& indent) const {
    if (is_empty_record(schema)) return "Record<string, never>";
    const std::string inner = indent + "  ";
    const Json& required = schema.value("required", Json::array());
    std::string out = "{\n";
    for (const auto& [key, value] : properties_of(schema).items()) {
      const std::string description = value.value("description", "");
      if (!description.empty()) {
        std::string text;
        for (std::size_t i = 0; i < description.size(); ++i) {
          text += description[i];
          if (description[i] == '*' && i + 1 < description.size() && description[i + 1] == '/') text += '\\';
        }
        out += inner + "/** " + text + " */\n";
      }
      bool always = false;
      for (const Json& name : required) always = always || name == key;
      out += inner + (is_identifier(key) ? key : Json(key).dump()) + (always ? ": " : "?: ") +
             type(value, side, inner) + ";\n";
    }
    // A record as read is closed, so that a misspelt key fails the type check rather than
    // being carried along unread; a map, which has no fields, stays open.
    const bool closed = side == Side::reading && !properties_of(schema).empty();
    if (!closed && schema.contains("additionalProperties")) {
      out += inner + "[key: string]: " + type(schema["additionalProperties"], side, inner) + ";\n";
    }
    return out + indent + "}";
  }

  // `export interface Name {…}` for every named record, in name order.
  std::string declarations() {
    std::map<std::string, std::string> declared;  // TypeScript name -> declaration
    const auto declare = [&](const std::string& name, const std::string& text) {
      if (!declared.emplace(name, text).second) problem += "two different records are named " + name + "\n";
    };
    for (const auto& [title, forms] : records_) {
      if (forms.write) declare(name_of(title, Side::writing), declaration(*forms.write, Side::writing, title));
      if (forms.read && (!forms.write || forms.input)) {
        declare(name_of(title, Side::reading), declaration(*forms.read, Side::reading, title));
      }
    }
    std::string out;
    for (const auto& [name, text] : declared) out += text + "\n";
    return out;
  }

 private:
  struct Forms {
    std::optional<Json> read, write;
    bool input = false;  // the read form is declared apart, as {Name}Input
  };
  std::map<std::string, Forms> records_;

  std::string declaration(const Json& schema, Side side, const std::string& title) const {
    const std::string name = name_of(title, side);
    std::string out;
    if (side == Side::reading && records_.at(title).input) out += "/** " + type_name(title) + " as a command reads it. */\n";
    return out + "export interface " + name + " " + body(schema, side, "") + "\n";
  }
};

}  // namespace

const Json& properties_of(const Json& schema) {
  static const Json none = Json::object();
  const auto found = schema.find("properties");
  return found == schema.end() ? none : *found;
}

const Json& any_of(const Json& schema) {
  static const Json none = Json::array();
  const auto found = schema.find("anyOf");
  return found == schema.end() ? none : *found;
}

Contract typescript_contract(std::span<const CommandSchemas> commands) {
  Writer writer;
  std::map<std::string, const CommandSchemas*> by_name;
  for (const CommandSchemas& command : commands) {
    by_name.emplace(command.name, &command);
    // A command's arguments are written in place, so only what they hold is named.
    writer.collect(*command.arguments, Side::reading, false);
    writer.collect(*command.answers, Side::writing);
  }
  writer.settle_names();
  std::string out =
      "// Generated by tools/command_reference (nimbrel-command-reference --write) from the command table's\n"
      "// argument and answer records; do not edit by hand.\n"
      "// Commands[K] holds the arguments command K takes and the answer it gives, for a typed invoke:\n"
      "//   invoke<K extends CommandName>(name: K, args: CommandArgs<K>): Promise<CommandAnswer<K>>\n\n";
  out += writer.declarations();
  out += "export interface Commands {\n";
  for (const auto& [name, command] : by_name) {
    const Json& arguments = *command->arguments;
    const std::string args = arguments.value("properties", Json::object()).empty() &&
                                     !arguments.contains("additionalProperties")
                                 ? std::string("Record<string, never>")
                                 : writer.body(arguments, Side::reading, "    ");
    out += "  " + name + ": {\n    args: " + args + ";\n    answer: " +
           writer.type(*command->answers, Side::writing, "    ") + ";\n  };\n";
  }
  out +=
      "}\n\n"
      "export type CommandName = keyof Commands;\n"
      "export type CommandArgs<K extends CommandName> = Commands[K]['args'];\n"
      "export type CommandAnswer<K extends CommandName> = Commands[K]['answer'];\n";
  return {std::move(out), std::move(writer.problem)};
}

}  // namespace nimbrel::tools
