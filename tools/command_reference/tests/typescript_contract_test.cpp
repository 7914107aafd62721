// The schema -> TypeScript mapping where a glance at commands.gen.ts would not show a fault:
// unions, null, maps, kept keys, and records that share a name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/command_reference/typescript_contract.h"

namespace nimbrel::tools {
namespace {

using Json = nlohmann::json;

// It has a title but neither fields nor kept keys, so the writer treats it as an empty record: its
// type is Record<string, never> and its name is not declared.
const Json no_arguments = Json::parse(R"({"properties":{},"title":"Empty","type":"object"})");

// The command table holds only pointers to the two schemas, which therefore have to live until
// typescript_contract returns; the Contract owns its strings and can outlast them.
Contract one(const Json& arguments, const Json& answers) {
  const CommandSchemas commands[] = {{"probe", &arguments, &answers}};
  return typescript_contract(commands);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TypescriptContract, ValuesMapToTheirTypes) {
  // "tags" and "with-dash" are left out of "required", so they come out with "?:". nlohmann::json
  // keeps object keys sorted, so fields are written in key order, not in the order given here.
  const Json answer = Json::parse(R"({"title":"Probe","type":"object","required":["kind","when","counts","extra"],
    "additionalProperties":{},
    "properties":{
      "kind":{"type":"string","enum":["file","folder"]},
      "when":{"anyOf":[{"type":"integer","minimum":0},{"type":"null"}],"description":"Seconds, */ null if never"},
      "counts":{"type":"object","additionalProperties":{"type":"number"}},
      "extra":{},
      "tags":{"type":"array","items":{"anyOf":[{"type":"string"},{"type":"null"}]}},
      "with-dash":{"type":"boolean"}}})");
  const Contract contract = one(no_arguments, answer);
  ASSERT_EQ(contract.problem, "");
  const std::string& ts = contract.text;
  EXPECT_TRUE(has(ts, "export interface Probe {\n")) << ts;
  EXPECT_TRUE(has(ts, "  kind: \"file\" | \"folder\";\n")) << ts;
  EXPECT_TRUE(has(ts, "  /** Seconds, *\\/ null if never */\n  when: number | null;\n")) << ts;
  EXPECT_TRUE(has(ts, "  counts: Record<string, number>;\n")) << ts;
  EXPECT_TRUE(has(ts, "  extra: unknown;\n")) << ts;
  // An element type that holds a space or a bar is put in parentheses: without them `string |
  // null[]` would mean a string or an array of nulls.
  EXPECT_TRUE(has(ts, "  tags?: (string | null)[];\n")) << ts;
  EXPECT_TRUE(has(ts, "  \"with-dash\"?: boolean;\n")) << ts;
  // The empty "additionalProperties" schema has no type, hence unknown. The index line follows the
  // last field, and is written because an answer is on the writing side.
  EXPECT_TRUE(has(ts, "  [key: string]: unknown;\n}")) << ts;
  EXPECT_TRUE(has(ts, "  probe: {\n    args: Record<string, never>;\n    answer: Probe;\n  };\n")) << ts;
  EXPECT_FALSE(has(ts, "interface Empty")) << ts;
}

// Both forms have the keys path and size, so they pass as one record; only "required" differs.
// That makes their bodies differ, `size?:` against `size:`, and settle_names then marks the read
// form as an Input type.
TEST(TypescriptContract, ARecordReadAndWrittenDifferentlyIsTwoTypes) {
  // Read, `size` may be left out; written, it always is there.
  const Json read = Json::parse(R"({"title":"Args","type":"object","required":["entry"],"properties":{
      "entry":{"title":"Entry","type":"object","required":["path"],
               "properties":{"path":{"type":"string"},"size":{"type":"integer"}}}}})");
  const Json written = Json::parse(R"({"type":"array","items":{"title":"Entry","type":"object",
      "required":["path","size"],"properties":{"path":{"type":"string"},"size":{"type":"integer"}}}})");
  const Contract contract = one(read, written);
  ASSERT_EQ(contract.problem, "");
  EXPECT_TRUE(has(contract.text, "export interface Entry {\n  path: string;\n  size: number;\n}")) << contract.text;
  EXPECT_TRUE(has(contract.text, "export interface EntryInput {\n  path: string;\n  size?: number;\n}")) << contract.text;
  EXPECT_TRUE(has(contract.text, "    args: {\n      entry: EntryInput;\n    };\n    answer: Entry[];\n"))
      << contract.text;
  // A command's own argument record is written in place, not declared by its name.
  EXPECT_FALSE(has(contract.text, "interface Args")) << contract.text;
}

TEST(TypescriptContract, ARecordAsReadIsClosed) {
  // One record that keeps other keys, read and written with the same fields: written, it
  // says so; read, it is closed, so a misspelt key fails the type check. A map stays a map.
  const Json note = Json::parse(R"({"title":"Note","type":"object","required":["text"],"additionalProperties":{},
      "properties":{"text":{"type":"string"}}})");
  const Json read = {{"type", "object"},
                     {"required", {"note"}},
                     {"additionalProperties", Json::object()},
                     {"properties",
                      {{"note", note},
                       {"labels", Json::parse(R"({"type":"object","additionalProperties":{"type":"string"}})")},
                       {"named", Json::parse(R"({"title":"Named","type":"object","additionalProperties":{}})")}}}};
  const Contract contract = one(read, note);
  ASSERT_EQ(contract.problem, "");
  const std::string& ts = contract.text;
  // The same schema gives two bodies, since only the written one gets the index line; that
  // difference alone is what splits Note from NoteInput.
  EXPECT_TRUE(has(ts, "export interface Note {\n  text: string;\n  [key: string]: unknown;\n}")) << ts;
  EXPECT_TRUE(has(ts, "export interface NoteInput {\n  text: string;\n}")) << ts;
  // Named has no fields, so it stays open even when read, and as it is never written it keeps its
  // plain name.
  EXPECT_TRUE(has(ts, "export interface Named {\n  [key: string]: unknown;\n}")) << ts;
  EXPECT_TRUE(has(ts,
                  "    args: {\n      labels?: Record<string, string>;\n      named?: Named;\n"
                  "      note: NoteInput;\n    };\n"))
      << ts;
}

TEST(TypescriptContract, TwoRecordsOfOneNameFail) {
  const Json a = Json::parse(R"({"title":"View","type":"object","properties":{"a":{"type":"string"}}})");
  const Json b = Json::parse(R"({"title":"View","type":"object","properties":{"b":{"type":"string"}}})");
  const Json list_of_b = {{"type", "array"}, {"items", b}};
  const CommandSchemas same_side[] = {{"one", &no_arguments, &a}, {"two", &no_arguments, &b}};
  // The comparison is with the whole text, so it also checks that the clash is reported just once.
  EXPECT_EQ(typescript_contract(same_side).problem, "two different records are named View\n");
  const Json takes_a = {{"type", "object"}, {"properties", {{"view", a}}}};
  // Here one View is read and the other written. Their key sets, {a} and {b}, differ, which is
  // reported; a difference in "required" alone would have given View and ViewInput instead.
  const CommandSchemas across[] = {{"one", &takes_a, &list_of_b}};
  EXPECT_EQ(typescript_contract(across).problem, "two different records are named View\n");
  // The same record met twice is one type, whatever the fields that hold it say of it.
  Json described = a;
  // collect drops the description before it compares records; were it kept, this copy would count
  // as a second, different View.
  described["description"] = "The view";
  const Json holds_a = {{"type", "object"}, {"properties", {{"view", described}}}};
  const CommandSchemas twice[] = {{"one", &no_arguments, &a}, {"two", &no_arguments, &holds_a}};
  EXPECT_EQ(typescript_contract(twice).problem, "");
}

}  // namespace
}  // namespace nimbrel::tools
