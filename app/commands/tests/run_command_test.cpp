/*
 * Runs commands by name through `run_command` and checks each stage in order: the lookup of the
 * name, the decoding of the arguments, the handler, and the conversion of its answer or failure.
 * Most of it uses the small table of `dispatch_test`, whose counter `handler_runs` shows whether a
 * handler was reached. The `DescribedAnswer` tests compare answers with the schema of their record
 * or value type. The last two tests turn to the program's own table, for the form of its rows and
 * for decoding through it.
 */
#include "app/commands/run_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/commands/tests/dispatch_test_rows.h"
#include "app/state/tests/state_test_support.h"

namespace nimbrel::app::commands {
namespace {

namespace dt = dispatch_test;

class RunCommandTest : public ::testing::Test {
 protected:
  // `args` is JSON text and must parse, since a parse error would throw here before `run_command`
  // is called.
  CommandResult run(std::string_view name, const char* args, const CommandTable& table = dt::table) {
    return fixture.wait(run_command(table, state, name, nlohmann::json::parse(args)));
  }

  nimbrel::app::testing::StateFixture fixture;
  SharedState state = fixture.make();
};

TEST_F(RunCommandTest, NamesMatchExactlyBeforeArgumentsAreRead) {
  // The counter is shared by the tests of the process, so it is compared with its value at the
  // start and not with zero.
  const int runs = dt::handler_runs;
  for (const char* name : {"", "Echo", "echo ", " echo", "ech", "echoo", "nope"}) {
    // null would be refused by `echo` as an argument, so getting "no command" shows that the name
    // is settled first. The names differ from "echo" by case, a space, or one letter too few or
    // too many.
    const auto result = run(name, "null");
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), ShellError::not_found(std::string("no command ") + name));
  }
  EXPECT_EQ(dt::handler_runs, runs);
}

TEST_F(RunCommandTest, TheWholeValueIsTheRecord) {
  struct Case {
    const char* args;
    // Exactly one of `answer` and `failure` is set in each case; the loop branches on `answer`.
    const char* answer;  // none: fails with `failure`
    const char* failure;
  };
  // A missing `limit` becomes 10, and a key the record does not know, such as `colour`, is
  // ignored. In an array the fields go by position, and an element too many is refused. 4294967296
  // is one more than the largest u32, 4294967295, so it is refused and not wrapped to 0.
  const Case cases[] = {
      {R"({"vault": "v"})", R"({"limit": 10, "vault": "v"})", nullptr},
      {R"(["v", 3])", R"({"limit": 3, "vault": "v"})", nullptr},
      {R"({"vault": "v", "colour": [1]})", R"({"limit": 10, "vault": "v"})", nullptr},
      {"{}", nullptr, "arguments: missing field `vault`"},
      // The GUI's form is no record here: "args" names no field.
      {R"({"args": {"vault": "v"}})", nullptr, "arguments: missing field `vault`"},
      {"null", nullptr, "arguments: invalid type: null, expected struct EchoArgs"},
      {R"(["v", 3, 4])", nullptr, "arguments: invalid length 3, expected fewer elements in array"},
      {R"({"vault": "v", "limit": 4294967296})", nullptr, "arguments: invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    // Taken afresh for each case, because the cases that succeed do run the handler and move the
    // counter.
    const int runs = dt::handler_runs;
    const auto result = run("echo", c.args);
    if (c.answer) {
      ASSERT_TRUE(result) << c.args << ": " << result.error();
      EXPECT_EQ(*result, nlohmann::json::parse(c.answer)) << c.args;
    } else {
      ASSERT_FALSE(result) << c.args;
      EXPECT_EQ(result.error(), ShellError::bad_request(c.failure)) << c.args;
      EXPECT_EQ(dt::handler_runs, runs) << "the handler ran for " << c.args;
    }
  }
}

// "No arguments" still means a record without fields: an object with any keys or an empty array
// will do, but null, a filled array or a plain value is refused. A caller therefore has to send at
// least {}.
TEST_F(RunCommandTest, CommandsWithoutArgumentsStillDecodeEmpty) {
  for (const char* args : {"{}", R"({"anything": [1, {"x": null}]})", "[]"}) {
    const auto result = run("ping", args);
    ASSERT_TRUE(result) << args;
    EXPECT_EQ(*result, "pong");
  }
  EXPECT_EQ(run("ping", "null").error().message(), "arguments: invalid type: null, expected struct Empty");
  EXPECT_EQ(run("ping", "[1]").error().message(), "arguments: invalid length 1, expected fewer elements in array");
  EXPECT_EQ(run("ping", "true").error().message(), "arguments: invalid type: boolean `true`, expected struct Empty");
}

// Handlers may return ready JSON, a record or a list, and the answer keeps that shape: an empty
// list is [] and not null, and the items stay in the handler's order, "b" before "a".
TEST_F(RunCommandTest, AnswersAreConvertedByKind) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {"listing", "{}", R"([3, "two", {}])"},
      {"nothing", "{}", "[]"},
      {"item", R"({"vault": "x"})", R"({"name": "x"})"},
      {"items", "{}", R"([{"name": "b"}, {"name": "a"}])"},
      {"null_value", "{}", "null"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.name, c.args);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, nlohmann::json::parse(c.answer)) << c.name;
  }
}

// A `ShellError` from a handler arrives with its code, message and details intact. When the answer
// itself cannot be written as JSON, the caller gets an internal error with the prefix "json: "
// instead.
TEST_F(RunCommandTest, FailuresPassUnchangedOrAsJsonErrors) {
  const auto refused = run("refuse", R"({"vault": "a.md"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ShellError::make(ErrorCode::conflict, "the file changed since you read it",
                                              {{"entry", {{"path", "a.md"}}}}));
  const auto broken = run("broken_items", "{}");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), ShellError::internal("json: the item cannot be written"));
}

TEST_F(RunCommandTest, ModulesAreFoundInEverySpan) {
  // "echo" is in the first module's span, "refuse" in the second.
  EXPECT_NE(dt::table.find("echo"), nullptr);
  // "gat" is the start of "gate", so the lookup must compare whole names.
  EXPECT_NE(dt::table.find("gate"), nullptr);
  EXPECT_EQ(dt::table.find("gat"), nullptr);
}

// A handler that writes its own JSON is described by a record: the row's answer schema is the
// record's, and described_by finds every way an answer can leave its description.
TEST(DescribedAnswer, TheRowTellsTheRecordAndTheAnswerIsHeldToIt) {
  const auto row = std::ranges::find(dispatch_test::rows, std::string_view("described"), &CommandRow::name);
  // Has to stop the test here, since the lines below dereference `row`.
  ASSERT_NE(row, std::end(dispatch_test::rows));
  EXPECT_EQ(row->answers(), json::schema_of<dispatch_test::EchoAnswer>(json::SchemaForm::writing));
  EXPECT_EQ(row->answers()["title"], "EchoAnswer");

  const struct {
    const char* answer;
    bool described;
  } cases[] = {
      {R"({"vault":"v","limit":3})", true},
      {R"({"vault":"v"})", false},                       // a described key missing
      {R"({"vault":"v","limit":3,"extra":1})", false},   // a key the description lacks
      {R"({"vault":"v","limit":"3"})", false},           // a value of another type
      {R"({"vault":null,"limit":3})", false},
      {R"([{"vault":"v","limit":3}])", false},           // a list where one object is described
  };
  for (const auto& c : cases) {
    // `described_by` returns the reason for a mismatch, or nothing when the answer fits, hence the
    // negation.
    EXPECT_EQ(!described_by<dispatch_test::EchoAnswer>(nlohmann::json::parse(c.answer)), c.described) << c.answer;
  }
  EXPECT_FALSE(described_by<std::vector<dispatch_test::EchoAnswer>>(nlohmann::json::parse(R"([{"vault":"v","limit":3}])")));
  // Items are counted from 0: the second one lacks `limit`, so the reason starts with "item 1: ".
  const auto second = described_by<std::vector<dispatch_test::EchoAnswer>>(nlohmann::json::parse(R"([{"vault":"v","limit":3},{"vault":"w"}])"));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->starts_with("item 1: ")) << *second;
  // A listing written as text is held to its description as its tree would be.
  EXPECT_FALSE(described_by<dispatch_test::EchoAnswer>(json::written_answer(std::string(R"({"limit":3,"vault":"v"})"))));
}

// A list of plain values answers as a JSON array of them, and its schema says their type.
TEST(DescribedAnswer, PlainValuesHaveTheirJsonTypes) {
  using nlohmann::json;
  // An unsigned type differs from a signed one only by its minimum of 0, which is what lets the
  // check below refuse -1.
  EXPECT_EQ(detail::value_schema<std::vector<std::string>>(), json::parse(R"({"type":"array","items":{"type":"string"}})"));
  EXPECT_EQ(detail::value_schema<bool>(), json::parse(R"({"type":"boolean"})"));
  EXPECT_EQ(detail::value_schema<std::uint64_t>(), json::parse(R"({"type":"integer","minimum":0})"));
  EXPECT_EQ(detail::value_schema<std::int64_t>(), json::parse(R"({"type":"integer"})"));
  EXPECT_EQ(detail::value_schema<double>(), json::parse(R"({"type":"number"})"));
  EXPECT_EQ(*to_answer(std::vector<std::string>{"a", "b"}), json::parse(R"(["a","b"])"));

  // Emptiness is no mismatch, neither an empty string nor an empty list, and the whole number 1 is
  // accepted where a double is described.
  EXPECT_FALSE(described_by<std::vector<std::string>>(json::parse(R"(["a",""])")));
  EXPECT_FALSE(described_by<std::vector<std::string>>(json::array()));
  EXPECT_FALSE(described_by<std::vector<double>>(json::parse("[1, 1.5]")));
  // The checks run while this table is being built; `answer` is only the label printed when a
  // reason is missing. The reverse of the case above holds too: 1.5 is no integer, and 1 is no
  // flag.
  const struct {
    std::optional<std::string> why;
    const char* answer;
  } refused[] = {
      {described_by<std::vector<std::string>>(json::parse(R"(["a",1])")), R"(["a",1])"},
      {described_by<std::vector<std::string>>(json::parse(R"("a")")), R"("a")"},
      {described_by<std::vector<bool>>(json::parse("[1]")), "[1] as flags"},
      {described_by<std::vector<std::uint64_t>>(json::parse("[-1]")), "[-1] as unsigned"},
      {described_by<std::vector<std::int64_t>>(json::parse("[1.5]")), "[1.5] as integers"},
      {described_by<std::vector<double>>(json::parse(R"(["1"])")), R"(["1"] as numbers)"},
  };
  for (const auto& c : refused) EXPECT_TRUE(c.why) << c.answer;
}

TEST(CommandTable, NamesAreDistinctSnakeCaseAndIncludeTheApplicationCommands) {
  std::set<std::string_view> names;
  // Narrower than snake case in general: digits are refused, and the length must be from 6 to 23.
  // "notify" has exactly 6 letters, so a shorter or longer command name needs these bounds
  // changed.
  const auto snake_case = [](std::string_view name) {
    return name.size() >= 6 && name.size() <= 23 &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  };
  command_table().for_each([&](const CommandRow& row) {
    EXPECT_TRUE(snake_case(row.name)) << row.name;
    // `insert` reports false for a name already seen, which is how a duplicate across modules
    // shows up.
    EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
    EXPECT_NE(row.run, nullptr) << row.name;
  });
  for (const char* name : {"prefs_get", "prefs_put", "app_info", "qr_scan", "notify", "open_external"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
}

TEST_F(RunCommandTest, TheProgramTableDecodesItsRecords) {
  // Calls the overload without a table argument, which uses the program's own commands.
  const auto run_real = [&](std::string_view name, const char* args) {
    return fixture.wait(run_command(state, name, nlohmann::json::parse(args)));
  };
  EXPECT_EQ(run_real("prefs_get", "null").error(),
            ShellError::bad_request("arguments: invalid type: null, expected struct Empty"));
  EXPECT_EQ(run_real("prefs_get", "[1]").error(),
            ShellError::bad_request("arguments: invalid length 1, expected fewer elements in array"));
  EXPECT_TRUE(run_real("prefs_get", R"({"any": 1})"));
  // The refusal comes from decoding, so this needs no notification to be shown.
  EXPECT_EQ(run_real("notify", "{}").error(), ShellError::bad_request("arguments: missing field `title`"));
  EXPECT_EQ(run_real("Prefs_get", "{}").error(), ShellError::not_found("no command Prefs_get"));
}

}  // namespace
}  // namespace nimbrel::app::commands
