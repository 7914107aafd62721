// The write side of records: declared key order, what is left out, kept keys, failures, and
// texts that read back as the same record.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/tests/fixture_records.h"

namespace {

using namespace fixture;

std::string compact(const Settings& settings) {
  auto text = json::to_text(settings, {.layout = json::Layout::compact});
  return text ? *text : "failed: " + text.error().reason;
}

Settings full_settings() {
  Settings s;
  s.enabled = true;
  s.title = "T \"q\" é";
  s.width = 4294967295u;
  s.label = "l";
  s.pairs = {{"a", "b"}, {"", ""}};
  s.named = {{"z", {"1", "2"}}, {"a", {"3", "4"}}};
  s.flags = {{Code{"BBBB"}, false}, {Code{"AAAA"}, true}};
  s.style = Style{Shade::dark, Size::large};
  s.shown = false;
  s.notes = {"n"};
  s.defaults = Style{Shade::dark, Size::small};
  s.extra = {{"zeta", nlohmann::json::parse(R"({"b": [1, 2.5], "a": null})")}, {"alpha", 1}};
  return s;
}

constexpr std::string_view full_text = R"({
  "enabled": true,
  "title": "T \"q\" é",
  "width": 4294967295,
  "label": "l",
  "pairs": [
    {
      "left": "a",
      "right": "b"
    },
    {
      "left": "",
      "right": ""
    }
  ],
  "named": {
    "a": {
      "left": "3",
      "right": "4"
    },
    "z": {
      "left": "1",
      "right": "2"
    }
  },
  "flags": {
    "AAAA": true,
    "BBBB": false
  },
  "style": {
    "shade": "dark",
    "size": "large"
  },
  "shown": false,
  "notes": [
    "n"
  ],
  "defaults": {
    "shade": "dark",
    "size": "small"
  },
  "alpha": 1,
  "zeta": {
    "a": null,
    "b": [
      1,
      2.5
    ]
  }
})";

TEST(RecordWriter, DefaultRecordLeavesOutWhatReadsBackTheSame) {
  EXPECT_EQ(json::to_text(Settings{}).value(),
            "{\n"
            "  \"enabled\": false,\n"
            "  \"title\": \"untitled\",\n"
            "  \"width\": 16,\n"
            "  \"label\": null,\n"
            "  \"pairs\": [],\n"
            "  \"named\": {},\n"
            "  \"flags\": {},\n"
            "  \"defaults\": {\n"
            "    \"shade\": \"light\",\n"
            "    \"size\": \"medium\"\n"
            "  }\n"
            "}");
}

TEST(RecordWriter, EveryFieldInDeclaredOrderThenTheKeptKeys) {
  EXPECT_EQ(json::to_text(full_settings()).value(), full_text);
  // The text reads back as the same record, and writes again as the same bytes.
  const auto back = json::from_text<Settings>(full_text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, full_settings());
  EXPECT_EQ(json::to_text(*back).value(), full_text);
}

TEST(RecordWriter, WhatEachRuleLeavesOut) {
  const auto with = [](auto change) {
    Settings s;
    change(s);
    return compact(s);
  };
  // The default record's text with `label` and the members between "flags" and "defaults".
  const auto text = [](std::string label, std::string middle) {
    return R"({"enabled":false,"title":"untitled","width":16,"label":)" + label +
           R"(,"pairs":[],"named":{},"flags":{},)" + middle +
           R"("defaults":{"shade":"light","size":"medium"}})";
  };
  const struct {
    std::string written;
    std::string expected;
  } cases[] = {
      // Left out at the record's default (true here), not at the type's (false).
      {with([](Settings& s) { s.shown = true; }), text("null", "")},
      {with([](Settings& s) { s.shown = false; }), text("null", R"("shown":false,)")},
      {with([](Settings& s) { s.notes = {""}; }), text("null", R"("notes":[""],)")},
      // An optional value that is there is written even when it equals a default.
      {with([](Settings& s) { s.style = Style{}; }),
       text("null", R"("style":{"shade":"light","size":"medium"},)")},
      {with([](Settings& s) { s.label = ""; }), text(R"("")", "")},
      // A kept key that names a field would stand twice: the field wins.
      {with([](Settings& s) { s.extra = {{"title", "other"}, {"shown", false}, {"x", 1}}; }),
       R"({"enabled":false,"title":"untitled","width":16,"label":null,"pairs":[],"named":{},)"
       R"("flags":{},"defaults":{"shade":"light","size":"medium"},"x":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(RecordWriter, ValueFormHasItsKeysInByteOrder) {
  const auto value = json::to_value(Settings{});
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"defaults":{"shade":"light","size":"medium"},"enabled":false,)"
                           R"("flags":{},"label":null,"named":{},"pairs":[],"title":"untitled",)"
                           R"("width":16})");
  // Lists of records, and records that hold themselves.
  const Node tree{"a", {{"b", {}}, {"c", {{"d", {}}}}}};
  EXPECT_EQ(json::to_text(tree, {.layout = json::Layout::compact}).value(),
            R"({"name":"a","children":[{"name":"b","children":[]},)"
            R"({"name":"c","children":[{"name":"d","children":[]}]}]})");
  EXPECT_EQ(json::from_text<Node>(json::to_text(tree).value()).value(), tree);
  const std::vector<Pair> pairs{{"x", "y"}};
  EXPECT_EQ(json::to_value(pairs, json::list_of(json::as_record<Pair>))->dump(),
            R"([{"left":"x","right":"y"}])");
}

TEST(RecordWriter, FailuresOfTheWrite) {
  Settings bad_key;
  bad_key.flags = {{Code{}, true}};
  EXPECT_EQ(json::to_text(bad_key).error().reason, "no code");
  EXPECT_EQ(json::to_value(bad_key).error().reason, "no code");

  Settings bad_text;
  bad_text.title = "a\xff";
  EXPECT_EQ(json::to_text(bad_text).error().reason, "invalid UTF-8 byte at index 1: 0xFF");
  const auto replaced = json::to_text(bad_text, json::compact_replacing);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->find("\"title\":\"a\xEF\xBF\xBD\""), std::string::npos) << *replaced;
  // The first failure is the one told.
  bad_text.flags = bad_key.flags;
  EXPECT_EQ(json::to_text(bad_text, json::compact_replacing).error().reason, "no code");
}

}  // namespace
