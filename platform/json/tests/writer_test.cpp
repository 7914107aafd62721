// The writer of the application's own files.
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"
#include "platform/json/writer.h"
#include "testing/run_program.h"

namespace {

namespace json = nimbrel::json;
using nlohmann::ordered_json;

// Checks the text of write_pretty and write_compact byte for byte, reads numbers back through
// from_text, and compares the pretty layout with what Python's json module prints. Two of the
// tests start from the document built here. Its keys keep their order of assignment because
// ordered_json does, so a changed or reordered line here breaks the literal text in PrettyLayout.
// The comparison with Python is skipped where python3 is not available.
ordered_json default_document() {
  ordered_json v;
  v["enabled"] = false;
  v["shade"] = "dark";
  v["width"] = 16;
  v["layout"] = "three-pane";
  v["language"] = "en";
  v["label"] = nullptr;
  v["pairs"] = ordered_json::array();
  v["lists"] = ordered_json::array();
  v["named"] = ordered_json::object();
  v["shown"] = true;
  // Indexing the absent key makes a null, and indexing that null turns it into an object, so style
  // needs no assignment of its own first.
  v["style"]["size"] = "small";
  v["style"]["tone"] = "plain";
  return v;
}

// Empty arrays and objects stay on one line as [] and {}, and the text ends at the closing brace
// with no newline after it.
TEST(Writer, PrettyLayout) {
  const auto text = json::write_pretty(default_document());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"enabled\": false,\n"
            "  \"shade\": \"dark\",\n"
            "  \"width\": 16,\n"
            "  \"layout\": \"three-pane\",\n"
            "  \"language\": \"en\",\n"
            "  \"label\": null,\n"
            "  \"pairs\": [],\n"
            "  \"lists\": [],\n"
            "  \"named\": {},\n"
            "  \"shown\": true,\n"
            "  \"style\": {\n"
            "    \"size\": \"small\",\n"
            "    \"tone\": \"plain\"\n"
            "  }\n"
            "}");
}

TEST(Writer, NestingAndStrings) {
  ordered_json v;
  // A braced list becomes an object only if each entry is a pair that starts with a string; the
  // list for parts starts with 1, so it stays an array.
  v["items"] = ordered_json::array({ordered_json{{"id", "A"}, {"parts", {1, ordered_json::object()}}}});
  v["text"] = "q\"b\\ \b\f\n\r\t \x01\x1f\x7f \u00e9\u65e5";
  const auto text = json::write_pretty(v);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"id\": \"A\",\n"
            "      \"parts\": [\n"
            "        1,\n"
            "        {}\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"text\": \"q\\\"b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \u00e9\u65e5\"\n"
            "}");
  EXPECT_EQ(json::write_compact(v).value(),
            "{\"items\":[{\"id\":\"A\",\"parts\":[1,{}]}],"
            "\"text\":\"q\\\"b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \u00e9\u65e5\"}");
}

TEST(Writer, NumbersReadBackAsTheSameValue) {
  const nlohmann::json v = {0.1,
                            1.0,
                            1e20,
                            -2.5e-300,
                            5e-324,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<std::uint64_t>::max(),
                            std::numeric_limits<std::int64_t>::min(),
                            0};
  const auto text = json::write_compact(v);
  ASSERT_TRUE(text);
  const auto back = json::from_text<nlohmann::json>(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, v);
  // The library's == finds 1.0 equal to an integer 1, so the comparison above would miss a lost
  // type. This is why 1.0 has to be written with its .0.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE((*back)[i].is_number_float()) << i;
  EXPECT_TRUE((*back)[6].is_number_unsigned());
  EXPECT_TRUE((*back)[7].is_number_integer());
  EXPECT_EQ(*text, "[0.1,1.0,1e+20,-2.5e-300,5e-324,1.7976931348623157e+308,"
                   "18446744073709551615,-9223372036854775808,0]");
}

TEST(Writer, InvalidUtf8IsAnError) {
  ordered_json v;
  // The letter is at index 0 and the 0xFF, a byte that UTF-8 never uses, at index 1, which the
  // message must name.
  v["name"] = "a\xff";
  const auto text = json::write_pretty(v);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().reason, "invalid UTF-8 byte at index 1: 0xFF");
}

// Python's json module lays out `indent=2, ensure_ascii=False` the same way.
TEST(Writer, MatchesPythonsLayout) {
  if (!nimbrel::testing::program_available("python3")) GTEST_SKIP() << "no python3";
  ordered_json v = default_document();
  v["extra"] = ordered_json::array({ordered_json::array(), "\u00e9\x1f\b", 1e20, 0.5, -3,
                                    ordered_json{{"z", ordered_json::object()}, {"a", true}}});
  const auto pretty = json::write_pretty(v);
  // Python is given the compact text, so the line breaks and indents compared below are its own
  // and not carried over from write_pretty.
  const auto compact = json::write_compact(v);
  ASSERT_TRUE(pretty && compact);

  // Bytes in and out, so that no locale setting touches the text.
  const auto output = nimbrel::testing::program_output(
      {"python3", "-c",
       "import json,sys; sys.stdout.buffer.write(json.dumps(json.load(sys.stdin.buffer), indent=2, "
       "ensure_ascii=False).encode('utf-8'))"},
      {.input = *compact});
  ASSERT_TRUE(output) << "python3 failed";
  EXPECT_EQ(*output, *pretty);
}

}  // namespace
