// Writes docs/commands.md: every command of the table, by area, with its argument keys (from
// the argument records' schemas and field descriptions) and the hand-kept notes.
//   nimbrel-command-reference                 the reference on standard output
//   nimbrel-command-reference --check FILE    exit 1 when FILE differs from it
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "tools/command_reference/reference_notes.h"

namespace nimbrel::tools {
namespace {

using Json = nlohmann::json;

std::string type_text(const Json& schema) {
  if (schema.contains("enum")) {
    std::string out = "one of ";
    for (std::size_t i = 0; i < schema["enum"].size(); ++i) {
      if (i) out += ", ";
      out += "`" + schema["enum"][i].dump() + "`";
    }
    return out;
  }
  const std::string type = schema.value("type", "");
  if (type == "array") return "list of " + type_text(schema.value("items", Json::object()));
  if (type == "object" && schema.contains("additionalProperties")) {
    return "map of " + type_text(schema["additionalProperties"]);
  }
  if (type == "object") {
    std::string out = "object";
    const Json& properties = schema.value("properties", Json::object());
    if (!properties.empty()) {
      out += " (";
      bool first = true;
      for (const auto& [key, value] : properties.items()) {
        if (!first) out += ", ";
        first = false;
        out += "`" + key + "`";
      }
      out += ")";
    }
    return out;
  }
  if (type == "integer") {
    if (schema.contains("maximum")) {
      return "integer " + schema["minimum"].dump() + " to " + schema["maximum"].dump();
    }
    return schema.value("minimum", -1) == 0 ? "integer ≥ 0" : "integer";
  }
  if (type.empty()) return "any JSON";
  return type;
}

// A cell of a table: one line, with its bars escaped.
std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Values for the keys most commands share, so that a made-up example reads like a real one.
constexpr std::pair<std::string_view, std::string_view> sample_values[] = {
    {"vault", "01J0000000000000000000000V"},        {"server", "https://notes.example.org"},
    {"url", "https://notes.example.org"},           {"conversation", "01J0000000000000000000000C"},
    {"message", "01J0000000000000000000000M"},      {"session", "01J0000000000000000000000S"},
    {"path", "Notes/Today.md"},                      {"user", "grace@01J00000000000000000000SRV"},
};

Json placeholder(std::string_view key, const Json& schema) {
  if (schema.contains("enum") && !schema["enum"].empty()) return schema["enum"][0];
  if (schema.value("type", "") == "string") {
    for (const auto& [name, value] : sample_values) {
      if (name == key) return std::string(value);
    }
  }
  const std::string type = schema.value("type", "");
  if (type == "boolean") return true;
  if (type == "integer") return schema.value("minimum", 1) > 0 ? schema["minimum"] : Json(1);
  if (type == "number") return 1.5;
  if (type == "array") return Json::array();
  if (type == "object" || type.empty()) return Json::object();
  return "<" + std::string(key) + ">";
}

std::string anchor_of(std::string_view title) {
  std::string anchor;
  for (char c : title) {
    if (c == ' ') {
      anchor += '-';
    } else if (c != ',' && c != '(' && c != ')') {
      anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return anchor;
}

// "Also: [the vault errors](#…), [the server errors](#…)."
std::string shared_line(unsigned shares) {
  std::string out = "Also: ";
  bool first = true;
  for (const SharedErrors& group : shared_errors()) {
    if ((shares & group.bit) == 0) continue;
    if (!first) out += ", ";
    first = false;
    std::string title(group.title);
    title[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[0])));
    out += "[" + title + "](#" + anchor_of(group.title) + ")";
  }
  return out + ".";
}

const CommandNote* note_of(std::string_view name) {
  for (const CommandNote& note : command_notes()) {
    if (note.name == name) return &note;
  }
  return nullptr;
}

std::string_view area_title(app::commands::CommandRows rows) {
  for (const AreaTitle& area : area_titles()) {
    for (const auto& row : rows) {
      if (row.name == area.command) return area.title;
    }
  }
  return {};
}

struct Written {
  std::string text;
  std::string problem;  // non-empty: the reference cannot be written as it stands
};

Written reference() {
  const auto& table = app::commands::command_table();
  std::ostringstream out;
  std::size_t count = 0;
  table.for_each([&](const app::commands::CommandRow&) { ++count; });
  out << "# Command reference\n\n"
      << "<!-- Written by tools/command_reference from the command table and the argument records; "
         "do not edit by hand. -->\n\n"
      << "The " << count
      << " commands below are what the front end calls and what a headless run takes:\n"
         "`nimbrel --cmd NAME [JSON|-]` runs one, with its arguments as one JSON object (`-` reads them from "
         "standard input; no JSON is an empty object). Event lines come first on standard output; the answer "
         "is its last line, and the exit status is 0. A failure prints "
         "`{\"error\":{\"code\":…,\"message\":…,\"details\":…}}` on standard error and exits with status 1. "
         "Arguments that are not JSON exit with status 2 after a line \"nimbrel: arguments are not JSON: …\", "
         "and an unknown name answers `not_found` \"no command NAME\".\n\n"
         "Every command checks its arguments before it runs: a missing required key, a key of the wrong "
         "type or a malformed value answers `bad_request` \"arguments: …\" (for instance \"arguments: missing "
         "field `vault`\") and the command does nothing. Keys that no command knows are ignored.\n\n"
         "A headless run has no background sync: what a command changes in a local copy is sent to the server "
         "by a later sync_now (or by the window's next cycle). Each command's \"Headless\" line says where it "
         "differs from the window otherwise.\n\n";
  std::string problem;
  for (const CommandNote& note : command_notes()) {
    if (!table.find(note.name)) problem += "a note names no command: " + std::string(note.name) + "\n";
  }
  table.for_each([&](const app::commands::CommandRow& row) {
    const CommandNote* note = note_of(row.name);
    if (!note || note->answers.empty()) problem += "no note on what " + std::string(row.name) + " answers\n";
  });
  out << "## Areas\n\n";
  for (const auto& rows : table.modules()) {
    const std::string_view title = area_title(rows);
    if (title.empty() && !rows.empty()) {
      problem += "no area title for the module of " + std::string(rows.front().name) + "\n";
      continue;
    }
    const std::string anchor = anchor_of(title);
    out << "- [" << title << "](#" << anchor << ") (" << rows.size() << ")\n";
  }
  out << "\n";
  out << "## Errors many commands share\n\n"
         "Each command lists the errors particular to it, then names the groups below that also apply.\n\n";
  for (const SharedErrors& group : shared_errors()) {
    out << "### " << group.title << "\n\n" << group.errors << "\n\n";
  }
  for (const auto& rows : table.modules()) {
    out << "## " << area_title(rows) << "\n\n";
    for (const auto& row : rows) {
      const CommandNote* note = note_of(row.name);
      out << "### `" << row.name << "`\n\n";
      const Json schema = row.arguments ? row.arguments() : Json::object();
      const Json& properties = schema.value("properties", Json::object());
      const Json& required = schema.value("required", Json::array());
      const auto is_required = [&](const std::string& key) {
        for (const auto& r : required) {
          if (r == key) return true;
        }
        return false;
      };
      if (properties.empty()) {
        out << "Takes no arguments.\n\n";
      } else {
        out << "| Key | Type | | What it means |\n|---|---|---|---|\n";
        // Required keys first, each group in byte order.
        for (const bool wanted : {true, false}) {
          for (const auto& [key, value] : properties.items()) {
            if (is_required(key) != wanted) continue;
            out << "| `" << key << "` | " << cell(type_text(value)) << " | " << (wanted ? "required" : "optional")
                << " | " << cell(value.value("description", "")) << " |\n";
          }
        }
        out << "\n";
      }
      out << "Headless: " << (note && !note->headless.empty() ? note->headless : "runs as in the window.") << "\n\n";
      if (note && !note->answers.empty()) out << "Answers: " << note->answers << "\n\n";
      if (note && !note->errors.empty()) out << "Errors:\n\n" << note->errors << "\n\n";
      if (note && note->shares != 0) out << shared_line(note->shares) << "\n\n";
      Json example = Json::object();
      if (note && !note->example.empty()) {
        example = Json::parse(note->example, nullptr, false);
        if (example.is_discarded()) problem += "the example of " + std::string(row.name) + " is not JSON\n";
      } else {
        for (const auto& [key, value] : properties.items()) {
          if (is_required(key)) example[key] = placeholder(key, value);
        }
      }
      out << "```sh\nnimbrel --cmd " << row.name;
      if (!example.empty()) {
        // Single-quoted for the shell: a quote inside ends the quoting, so it is written '\''.
        std::string quoted;
        for (char c : example.dump()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out << " '" << quoted << "'";
      }
      out << "\n```\n\n";
    }
  }
  std::string text = out.str();
  while (text.size() >= 2 && text.ends_with("\n\n")) text.pop_back();
  return {std::move(text), std::move(problem)};
}

}  // namespace
}  // namespace nimbrel::tools

int main(int argc, char** argv) {
  const auto written = nimbrel::tools::reference();
  if (!written.problem.empty()) {
    std::cerr << written.problem;
    return 1;
  }
  if (argc == 1) {
    std::cout << written.text;
    return 0;
  }
  if (argc != 3 || std::string_view(argv[1]) != "--check") {
    std::cerr << "usage: nimbrel-command-reference [--check FILE]\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream checked_in;
  checked_in << in.rdbuf();
  if (in && checked_in.str() == written.text) return 0;
  std::istringstream a(checked_in.str()), b(written.text);
  std::string left, right;
  std::size_t line = 0;
  for (;;) {
    const bool more_a = static_cast<bool>(std::getline(a, left));
    const bool more_b = static_cast<bool>(std::getline(b, right));
    ++line;
    if (!more_a && !more_b) break;
    if (!more_a || !more_b || left != right) {
      std::cerr << argv[2] << ":" << line << " differs from what the code writes:\n  file: " << (more_a ? left : "(end)")
                << "\n  code: " << (more_b ? right : "(end)") << "\n";
      break;
    }
  }
  std::cerr << "Regenerate it from the repository root after a build:\n"
               "  build/tools/command_reference/nimbrel-command-reference > docs/commands.md\n";
  return 1;
}
