// Writes docs/commands.md: every command of the table, by area, with its argument and answer
// keys (from the records' schemas and field descriptions) and the hand-kept notes; and the
// front end's contract, frontend/src/commands.gen.ts (typescript_contract.h).
//   nimbrel-command-reference                        the reference on standard output
//   nimbrel-command-reference --typescript           the contract on standard output
//   nimbrel-command-reference --check DOCS [TS]      exit 1 when either differs from the code
//   nimbrel-command-reference --write DOCS [TS]      write them
#include <fstream>
#include <map>
#include <vector>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "tools/command_reference/reference_notes.h"
#include "tools/command_reference/typescript_contract.h"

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

// The type of an answer's value: records by name.
std::string answer_type_text(const Json& schema) {
  if (schema.contains("anyOf")) {
    std::string out;
    for (const Json& alternative : schema["anyOf"]) {
      if (!out.empty()) out += " or ";
      out += answer_type_text(alternative);
    }
    return out;
  }
  const std::string type = schema.value("type", "");
  if (type == "array") return "list of " + answer_type_text(schema.value("items", Json::object()));
  if (type == "object" && schema.contains("title") && !schema.value("properties", Json::object()).empty()) {
    return "`" + schema["title"].get<std::string>() + "`";
  }
  if (type == "object" && schema.contains("additionalProperties") && !schema.contains("properties")) {
    return "map of " + answer_type_text(schema["additionalProperties"]);
  }
  return type_text(schema);
}

// Whether an answer's schema says nothing of its value: {}, or a list of such.
bool untyped(const Json& schema) {
  if (schema.value("type", "") == "array") return untyped(schema.value("items", Json::object()));
  return !schema.contains("type") && !schema.contains("anyOf") && !schema.contains("enum");
}

// The records an answer's value holds, in the order they are met.
void records_in(const Json& schema, std::vector<Json>& out) {
  if (!schema.is_object()) return;
  if (schema.contains("title") && !schema.value("properties", Json::object()).empty()) {
    for (const Json& seen : out) {
      if (seen["title"] == schema["title"]) return;
    }
    out.push_back(schema);
    return;
  }
  if (schema.contains("items")) records_in(schema["items"], out);
  if (schema.contains("additionalProperties")) records_in(schema["additionalProperties"], out);
  for (const Json& alternative : any_of(schema)) records_in(alternative, out);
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

// The keys of one record's answer: always written first, then those that may be absent.
std::string answer_table(const Json& schema) {
  const Json& properties = schema.value("properties", Json::object());
  const Json& required = schema.value("required", Json::array());
  std::string out = "| Key | Type | | What it means |\n|---|---|---|---|\n";
  for (const bool wanted : {true, false}) {
    for (const auto& [key, value] : properties.items()) {
      bool always = false;
      for (const Json& r : required) always = always || r == key;
      if (always != wanted) continue;
      out += "| `" + key + "` | " + cell(answer_type_text(value)) + " | " + (always ? "always" : "optional") + " | " +
             cell(value.value("description", "")) + " |\n";
    }
  }
  if (schema.contains("additionalProperties")) {
    out += "| any other key | " + cell(answer_type_text(schema["additionalProperties"])) +
           " | optional | kept as it came (the server's or the stored record's own keys) |\n";
  }
  return out;
}

// "Answers: …" for one command: the note's lead, then the tables of the records the answer
// holds. A record is described under the first command that answers it; later ones link there.
class AnswerWriter {
 public:
  std::string write(std::string_view command, const Json& schema, std::string_view lead) {
    std::string out = "Answers:";
    if (!lead.empty()) out += " " + std::string(lead);
    if (untyped(schema)) return out + "\n\n";
    const bool list = schema.value("type", "") == "array";
    const Json& value = list ? schema["items"] : schema;
    const bool record = value.contains("title") && !value.value("properties", Json::object()).empty();
    if (!record) {
      if (value.value("type", "") == "object" && value.value("properties", Json::object()).empty() &&
          !value.contains("additionalProperties")) {
        return out + (lead.empty() ? " an empty object.\n\n" : "\n\n");
      }
      return out + (lead.empty() ? " " : " (") + answer_type_text(schema) + (lead.empty() ? ".\n\n" : ")\n\n");
    }
    const std::string title = value["title"];
    // The record's name starts a paragraph of its own after a lead, else follows "Answers:".
    const std::string named = list ? "a list of `" + title + "`" : "`" + title + "`";
    if (lead.empty()) {
      out += " " + named;
    } else {
      out += "\n\n" + std::string(list ? "A" : "") + named.substr(list ? 1 : 0);
    }
    std::vector<Json> pending{value};
    if (const auto found = described_.find(title); found != described_.end()) {
      return out + ", as under [`" + found->second + "`](#" + found->second + ").\n\n";
    }
    out += ":\n\n";
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const Json record_schema = pending[i];
      const std::string name = record_schema["title"];
      if (i > 0) {
        if (const auto found = described_.find(name); found != described_.end()) {
          out += "`" + name + "` is as under [`" + found->second + "`](#" + found->second + ").\n\n";
          continue;
        }
        out += "`" + name + "`:\n\n";
      }
      described_.emplace(name, std::string(command));
      out += answer_table(record_schema) + "\n";
      for (const auto& [key, field] : properties_of(record_schema).items()) {
        std::vector<Json> found;
        records_in(field, found);
        for (const Json& nested : found) {
          bool queued = false;
          for (const Json& p : pending) queued = queued || p["title"] == nested["title"];
          if (!queued) pending.push_back(nested);
        }
      }
    }
    return out;
  }

 private:
  std::map<std::string, std::string> described_;  // record name -> the command it is described under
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
    if ((!note || note->answers.empty()) && untyped(row.answers())) {
      problem += "no note on what " + std::string(row.name) + " answers, and no answer record\n";
    }
  });
  AnswerWriter answers;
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
      out << answers.write(row.name, row.answers(), note ? note->answers : std::string_view());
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

Contract contract() {
  std::vector<Json> schemas;
  std::vector<CommandSchemas> commands;
  const auto& table = app::commands::command_table();
  table.for_each([&](const app::commands::CommandRow& row) {
    schemas.push_back(row.arguments ? row.arguments() : Json::object());
    schemas.push_back(row.answers ? row.answers() : Json::object());
  });
  std::size_t i = 0;
  table.for_each([&](const app::commands::CommandRow& row) {
    commands.push_back({std::string(row.name), &schemas[i], &schemas[i + 1]});
    i += 2;
  });
  return typescript_contract(commands);
}

// Whether the file at `path` holds `text`; if not, where it first differs, on standard error.
bool holds(const char* path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream checked_in;
  checked_in << in.rdbuf();
  if (in && checked_in.str() == text) return true;
  std::istringstream a(checked_in.str()), b(text);
  std::string left, right;
  std::size_t line = 0;
  for (;;) {
    const bool more_a = static_cast<bool>(std::getline(a, left));
    const bool more_b = static_cast<bool>(std::getline(b, right));
    ++line;
    if (!more_a && !more_b) break;
    if (!more_a || !more_b || left != right) {
      std::cerr << path << ":" << line << " differs from what the code writes:\n  file: " << (more_a ? left : "(end)")
                << "\n  code: " << (more_b ? right : "(end)") << "\n";
      break;
    }
  }
  return false;
}

}  // namespace
}  // namespace nimbrel::tools

int main(int argc, char** argv) {
  const auto written = nimbrel::tools::reference();
  const auto contract = nimbrel::tools::contract();
  if (!written.problem.empty() || !contract.problem.empty()) {
    std::cerr << written.problem << contract.problem;
    return 1;
  }
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc == 1) {
    std::cout << written.text;
    return 0;
  }
  if (argc == 2 && mode == "--typescript") {
    std::cout << contract.text;
    return 0;
  }
  if ((argc != 3 && argc != 4) || (mode != "--check" && mode != "--write")) {
    std::cerr << "usage: nimbrel-command-reference [--typescript | --check DOCS [TS] | --write DOCS [TS]]\n";
    return 2;
  }
  const std::pair<const char*, const std::string*> outputs[] = {{argv[2], &written.text},
                                                                 {argc == 4 ? argv[3] : nullptr, &contract.text}};
  if (mode == "--write") {
    for (const auto& [path, text] : outputs) {
      if (!path) continue;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << *text;
      if (!out.flush()) {
        std::cerr << "nimbrel-command-reference: cannot write " << path << "\n";
        return 1;
      }
    }
    return 0;
  }
  bool held = true;
  for (const auto& [path, text] : outputs) {
    if (path && !nimbrel::tools::holds(path, *text)) held = false;
  }
  if (held) return 0;
  std::cerr << "Regenerate both from the repository root after a build:\n"
               "  build/tools/command_reference/nimbrel-command-reference --write docs/commands.md "
               "frontend/src/commands.gen.ts\n";
  return 1;
}
