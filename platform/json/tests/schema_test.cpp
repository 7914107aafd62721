// JSON Schemas written from field lists: the exact text for each kind of field, and the
// schemas checked by an outside validator (Debian's python3-jsonschema) against what the
// records themselves accept.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/json/schema.h"
#include "platform/json/tests/fixture_records.h"

namespace fixture {

// The order here is the order of the `enum` list in the schema text. The array sits at namespace
// scope, so it outlives the field list that `one_of` is given it in.
inline constexpr std::array<std::string_view, 2> when_names{"now", "later"};

// Each member has a different C++ type, so one record shows how types map to schemas. A vector
// becomes an `array` whose `items` is the element's schema, and a map with string keys becomes an
// object whose `additionalProperties` is the value's schema.
struct Described {
  std::string id;
  std::optional<std::string> when;
  std::optional<std::uint64_t> limit;
  std::optional<bool> quiet;
  std::vector<Pair> pairs;
  std::optional<Style> style;
  std::map<std::string, double> weights;
  // A generic value puts no limit on its content, so its schema is the empty object, which accepts
  // everything.
  nlohmann::json anything;
};
// The tag parameter names `Described` as its template argument, so argument-dependent lookup can
// find this overload in `fixture` from code in another namespace. `when` is marked
// `listed_required`: the C++ member stays optional, yet the schema puts the key in `required` next
// to `id`.
constexpr auto json_record(json::tag_t<Described>) {
  return json::record("Described", json::required("id", &Described::id).describe("Who asks"),
                      json::optional("when", &Described::when).one_of(when_names).listed_required(),
                      json::optional("limit", &Described::limit).range(1, 50).describe("At most"),
                      json::optional("quiet", &Described::quiet),
                      json::defaulted("pairs", &Described::pairs),
                      json::optional("style", &Described::style),
                      json::defaulted("weights", &Described::weights),
                      json::defaulted("anything", &Described::anything));
}

// What a model may send: anything refused counts as absent.
struct Guessed {
  std::optional<std::string> name;
  std::optional<std::uint64_t> count;
  // A refused value leaves this default, so a record read from `"flag":"yes"` looks the same as
  // one where `false` was sent.
  bool flag = false;
};
// `absent_when_refused` is set on the whole record, not on one field. It suits this one because
// each field is optional or defaulted, so a member that turns absent still leaves a complete
// record.
constexpr auto json_record(json::tag_t<Guessed>) {
  return json::record("Guessed", json::optional("name", &Guessed::name),
                      json::optional("count", &Guessed::count),
                      json::defaulted("flag", &Guessed::flag))
      .absent_when_refused();
}

// An answer: every way a field can be written or left out, and keys kept beside them.
struct Written {
  std::string id;
  std::optional<std::string> note;     // left out when none
  std::optional<Pair> pair;            // null when none
  std::uint64_t count = 0;             // always written
  std::vector<std::string> tags;       // left out while empty
  // Holds the keys that no field claims. An entry `{"x", 1}` is written as a member `x` beside the
  // fields, not nested under `rest`.
  std::map<std::string, nlohmann::json> rest;
};
// The markers decide which keys are always written. `pair` has `null_if_absent`, so its key stays
// even without a value; `tags` has `omit_if_default`, so an empty list drops its key. With only an
// id of `a` set, the record writes `{"count":0,"id":"a","pair":null}`.
constexpr auto json_record(json::tag_t<Written>) {
  return json::record("Written", json::required("id", &Written::id),
                      json::optional("note", &Written::note),
                      json::optional("pair", &Written::pair).null_if_absent().describe("The pair"),
                      json::defaulted("count", &Written::count),
                      json::defaulted("tags", &Written::tags).omit_if_default())
      .keep_unknown(&Written::rest);
}

}  // namespace fixture

namespace {

using namespace fixture;

// Whole texts can be compared because `nlohmann::json` keeps object keys sorted: `anything` comes
// first although it is declared last. `required` is an array, so it follows the field list
// instead. A new field in `Described` needs its entry at the alphabetical place in this text.
TEST(Schema, EachKindOfFieldIsWrittenFromTheFieldList) {
  EXPECT_EQ(json::schema_of<Described>().dump(),
            R"({"properties":{"anything":{},"id":{"description":"Who asks","type":"string"},)"
            R"("limit":{"description":"At most","maximum":50,"minimum":1,"type":"integer"},)"
            R"("pairs":{"items":{"properties":{"left":{"type":"string"},"right":{"type":"string"}},)"
            R"("required":["left","right"],"type":"object"},"type":"array"},)"
            R"("quiet":{"type":"boolean"},)"
            R"("style":{"properties":{"shade":{"enum":["light","dark"],"type":"string"},)"
            R"("size":{"enum":["small","medium","large"],"type":"string"}},"type":"object"},)"
            R"("weights":{"additionalProperties":{"type":"number"},"type":"object"},)"
            R"("when":{"enum":["now","later"],"type":"string"}},)"
            R"("required":["id","when"],"type":"object"})");
  // No required key: the list is left out, not written empty.
  EXPECT_EQ(json::schema_of<Empty>().dump(), R"({"properties":{},"type":"object"})");
  // A record that holds itself stops at a bare object instead of recursing for ever.
  const std::string node = json::schema_of<Node>().dump();
  // The first check wants at least one level of `children` spelled out; the size bound then shows
  // that the expansion ended, without fixing the depth at which it does.
  EXPECT_NE(node.find(R"("children":{"items":{"properties")"), std::string::npos);
  EXPECT_LT(node.size(), 8000u);
}

TEST(Schema, RefusedMembersReadAsAbsentWhenTheRecordSaysSo) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
    std::optional<std::uint64_t> count;
    bool flag;
  };
  // The first row reads normally. In the others nothing is converted to fit: `"3"` does not become
  // 3, -1 does not wrap round to a large unsigned number, and 2.5 is not cut to 2. The unknown key
  // `other` does not make the read fail either.
  const Case cases[] = {
      {R"({"name":"a","count":3,"flag":true})", "a", 3, true},
      {R"({"name":5,"count":"3","flag":"yes"})", std::nullopt, std::nullopt, false},
      {R"({"name":null,"count":-1,"flag":null,"other":[1]})", std::nullopt, std::nullopt, false},
      {R"({"count":2.5,"name":["x"]})", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto read = json::from_text<Guessed>(c.text);
    // The read as a whole must succeed even when each member was refused. This has to be an
    // ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(read) << c.text << ": " << read.error().reason;
    EXPECT_EQ(read->name, c.name) << c.text;
    EXPECT_EQ(read->count, c.count) << c.text;
    EXPECT_EQ(read->flag, c.flag) << c.text;
  }
  // The same members fail a record that does not say so.
  EXPECT_FALSE(json::from_text<Sizes>(R"({"name":"a","big":"3"})"));
}

// Runs the outside validator on each instance against `schema`: true where it accepts it.
std::vector<bool> validate(const nlohmann::json& schema, const std::vector<std::string>& instances) {
  // The process id keeps test programs running at the same time out of each other's files. The
  // last test in this file builds the same path, so within one process the two must run one after
  // the other, each removing the directory when done.
  const auto dir = std::filesystem::temp_directory_path() / ("schema_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(dir / "schema.json") << schema.dump();
  {
    // The script reads one JSON document per line, so an instance must not contain a raw line
    // break. Text from `dump()` without an indent meets that, as line breaks inside strings are
    // escaped. The inner block closes the file before the command runs.
    std::ofstream list(dir / "instances");
    for (const std::string& instance : instances) list << instance << "\n";
  }
  std::ofstream script(dir / "check.py");
  // `check_schema` raises an exception when the schema itself is malformed, so Python exits with a
  // non-zero status before any verdict is printed.
  script << "import json, sys, jsonschema\n"
            "schema = json.load(open(sys.argv[1]))\n"
            "jsonschema.Draft202012Validator.check_schema(schema)\n"
            "v = jsonschema.Draft202012Validator(schema)\n"
            "for line in open(sys.argv[2]):\n"
            "    print('ok' if v.is_valid(json.loads(line)) else 'refused')\n";
  // Without this the script could still be sitting in the stream's buffer when Python starts.
  script.close();
  const std::string command = "python3 " + (dir / "check.py").string() + " " + (dir / "schema.json").string() + " " +
                              (dir / "instances").string() + " > " + (dir / "out").string();
  // Stays empty when the command fails, so a broken run differs from a list of refusals and cannot
  // match a caller's expected verdicts.
  std::vector<bool> verdicts;
  if (std::system(command.c_str()) == 0) {
    std::ifstream out(dir / "out");
    // The script prints one word per instance, so verdicts come back in the order of `instances`.
    for (std::string verdict; out >> verdict;) verdicts.push_back(verdict == "ok");
  }
  std::filesystem::remove_all(dir);
  return verdicts;
}

TEST(Schema, TheNamedFormsCarryRecordNamesAndKeptKeys) {
  const nlohmann::json reading = json::schema_of<Written>(json::SchemaForm::reading);
  EXPECT_EQ(reading["title"], "Written");
  EXPECT_EQ(reading["properties"]["pair"]["title"], "Pair");
  // An empty schema for additional keys means that any value may follow, which matches `rest`
  // holding generic values.
  EXPECT_EQ(reading["additionalProperties"], nlohmann::json::object());
  // A reader may leave out all but `id`, since the other fields are optional or defaulted.
  EXPECT_EQ(reading["required"], nlohmann::json::array({"id"}));
  const nlohmann::json plain = json::schema_of<Written>();
  EXPECT_FALSE(plain.contains("title"));
  EXPECT_FALSE(plain.contains("additionalProperties"));

  const nlohmann::json writing = json::schema_of<Written>(json::SchemaForm::writing);
  // `pair` and `count` join the list because the record writes them even when null or zero. `note`
  // and `tags` can be missing from the output, so they stay out.
  EXPECT_EQ(writing["required"], nlohmann::json::array({"id", "pair", "count"}));
  // A value that may be null becomes a choice between the record's schema and `null`. The
  // description stands beside `anyOf`, not inside one branch, so it covers both.
  EXPECT_EQ(writing["properties"]["pair"].dump(),
            R"({"anyOf":[{"properties":{"left":{"type":"string"},"right":{"type":"string"}},)"
            R"("required":["left","right"],"title":"Pair","type":"object"},{"type":"null"}],)"
            R"("description":"The pair"})");
}

// What the record writes keeps to its writing schema, and a key the schema says is always
// there is missed when it is taken out.
TEST(Schema, AnOutsideValidatorAcceptsWhatTheRecordWrites) {
  // A machine without the Python module skips the test instead of failing it.
  if (std::system("python3 -c 'import jsonschema' 2>/dev/null") != 0) GTEST_SKIP() << "python3-jsonschema is not installed";
  // `bare` leaves out whatever can be left out, and `full` sets each member including a kept key,
  // so the two cover both ends of what the schema must allow.
  Written bare{.id = "a"};
  Written full{.id = "b", .note = "n", .pair = Pair{"l", "r"}, .count = 3, .tags = {"t"}, .rest = {{"x", 1}}};
  std::vector<std::string> instances;
  for (const Written& w : {bare, full}) instances.push_back(json::to_value(w)->dump());
  const nlohmann::json writing = json::schema_of<Written>(json::SchemaForm::writing);
  // Each turn starts from a fresh copy of the `bare` output, so exactly one always-written key is
  // missing from each of these three instances.
  for (const std::string key : {"id", "pair", "count"}) {
    nlohmann::json value = *json::to_value(bare);
    value.erase(key);
    instances.push_back(value.dump());
  }
  EXPECT_EQ(instances[0], R"({"count":0,"id":"a","pair":null})");
  // The first two verdicts are for `bare` and `full`, the last three for the copies without `id`,
  // `pair` and `count`.
  EXPECT_EQ(validate(writing, instances), (std::vector<bool>{true, true, false, false, false}));
}

// The outside validator agrees with the record on which objects are acceptable (the
// instances keep to what the notes offer: notes narrow the schema, not the reading).
TEST(Schema, AnOutsideValidatorAcceptsWhatTheRecordReads) {
  if (std::system("python3 -c 'import jsonschema' 2>/dev/null") != 0) GTEST_SKIP() << "python3-jsonschema is not installed";
  // The first three objects fit and the other five each break one rule, such as a missing `id` or
  // a pair without `right`. All of them carry `when`, because the schema demands it while the
  // record would read without it. None may contain a single quote, since each is passed to the
  // shell inside single quotes.
  const char* instances[] = {
      R"({"id":"x","when":"now"})",
      R"({"id":"x","when":"later","limit":50,"pairs":[{"left":"a","right":"b"}],"style":{"shade":"dark"}})",
      R"({"id":"x","when":"now","weights":{"a":1.5},"anything":[null]})",
      R"({"when":"now"})",
      R"({"id":3,"when":"now"})",
      R"({"id":"x","when":"now","pairs":[{"left":"a"}]})",
      R"({"id":"x","when":"now","style":{"size":"huge"}})",
      R"({"id":"x","when":"now","quiet":"yes"})",
  };
  const auto dir = std::filesystem::temp_directory_path() / ("schema_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "schema.json") << json::schema_of<Described>().dump();
  std::ofstream script(dir / "check.py");
  script << "import json, sys, jsonschema\n"
            "schema = json.load(open(sys.argv[1]))\n"
            "jsonschema.Draft202012Validator.check_schema(schema)\n"
            "v = jsonschema.Draft202012Validator(schema)\n"
            "print('ok' if v.is_valid(json.loads(sys.argv[2])) else 'refused')\n";
  script.close();
  for (const char* instance : instances) {
    // The expected verdict comes from the record itself, not from the table, so the test checks
    // that the two sides agree.
    const bool read = json::from_text<Described>(instance).has_value();
    const std::string command = "python3 " + (dir / "check.py").string() + " " + (dir / "schema.json").string() +
                                " '" + instance + "' > " + (dir / "out").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << instance;
    // The shell's `>` empties the file on each run, so the word read here belongs to this instance
    // alone.
    std::ifstream out(dir / "out");
    std::string verdict;
    out >> verdict;
    EXPECT_EQ(verdict, read ? "ok" : "refused") << instance;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
