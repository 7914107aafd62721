/*
 * Checks the text layer of the log: how an event becomes one JSON line, how strings are escaped
 * and how a time is printed. The format_line cases compare whole lines byte for byte, so key
 * order, spacing and the final newline are fixed along with the values. One case parses the line
 * instead, to look at key order through a JSON reader. The string and time cases run tables of
 * inputs through append_json_string and format_timestamp. The format_line cases share one constant
 * instant.
 */
#include "platform/log/line_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nimbrel::log {
namespace {

using namespace std::chrono;

// The 4 microseconds must print as .000004, so a formatter that loses the leading zeros fails in
// each test that compares a whole line.
const system_clock::time_point may_first = sys_days{2024y / May / 1} + 10h + 2min + 3s + 4us;

TEST(FormatLine, CopyNotOpenedEvent) {
  // The quotes around d are plain characters in the value; the expected raw string shows them with
  // the backslash that JSON needs.
  const Field fields[] = {{"vault", "01HXAMPLE0000000000000000V"}, {"error", "disk \"d\" is gone"}};
  EXPECT_EQ(format_line(may_first, Level::warn, "nimbrel_lib::vaults", "copy not opened", fields),
            R"({"timestamp":"2024-05-01T10:02:03.000004Z","level":"WARN","fields":{"message":"copy not opened",)"
            R"("vault":"01HXAMPLE0000000000000000V","error":"disk \"d\" is gone"},"target":"nimbrel_lib::vaults"})"
            "\n");
}

TEST(FormatLine, EventWithoutFieldsAndEveryLevelName) {
  const std::pair<Level, std::string> levels[] = {
      {Level::error, "ERROR"}, {Level::warn, "WARN"}, {Level::info, "INFO"},
      {Level::debug, "DEBUG"}, {Level::trace, "TRACE"},
  };
  // Only the level name varies here. With no fields given, the message must stand alone in
  // "fields" with no comma after it.
  for (const auto& [level, name] : levels) {
    EXPECT_EQ(format_line(may_first, level, "t", "m", {}),
              R"({"timestamp":"2024-05-01T10:02:03.000004Z","level":")" + name +
                  R"(","fields":{"message":"m"},"target":"t"})" "\n");
  }
}

TEST(FormatLine, ValuesKeepTheirJsonKindsInTheOrderGiven) {
  const std::string owned = "text";
  // The values sit at the edges of their kinds. The largest uint64 and the smallest int64 would
  // lose digits if they passed through a double, and 2.0 must keep its ".0" to stay a
  // floating-point number. 1e-7f is a float, so widening it to double shows its rounding error as
  // 1.0000000116860974e-07. JSON has no NaN, hence null.
  const Field fields[] = {
      {"z", owned},
      {"negative", -5},
      {"big", std::numeric_limits<std::uint64_t>::max()},
      {"small", std::numeric_limits<std::int64_t>::min()},
      {"byte", std::uint8_t{7}},
      {"half", 1.5},
      {"whole", 2.0},
      {"tiny", 1e-7f},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"ok", true},
      {"no", false},
  };
  EXPECT_EQ(format_line(may_first, Level::info, "t", "m", fields),
            R"({"timestamp":"2024-05-01T10:02:03.000004Z","level":"INFO","fields":{"message":"m","z":"text",)"
            R"("negative":-5,"big":18446744073709551615,"small":-9223372036854775808,"byte":7,"half":1.5,)"
            R"("whole":2.0,"tiny":1.0000000116860974e-07,"nan":null,"ok":true,"no":false},"target":"t"})" "\n");
}

TEST(FormatLine, ParsesAsJsonWithKeysInOrder) {
  const Field fields[] = {{"b", 1}, {"a", "x"}};
  const auto line = format_line(may_first, Level::debug, "syncclient::client", "sync cycle", fields);
  ASSERT_EQ(line.back(), '\n');
  // Plain nlohmann::json sorts its keys, which would hide the order in the line. The fields are
  // given as b, then a, so a sorted result cannot pass.
  const auto parsed = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys, field_keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  for (const auto& [key, value] : parsed["fields"].items()) field_keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
  EXPECT_EQ(field_keys, (std::vector<std::string>{"message", "b", "a"}));
}

// One replacement character stands for each maximal ill-formed part, not for each byte. E2 82 at
// the end is a correct but cut-off start, so both bytes become one. ED A0 80 gives three: A0 is
// out of range after ED, so ED is bad alone, and then A0 and 80 cannot start a sequence.
TEST(AppendJsonString, EscapesLikeJsonAndReplacesBrokenUtf8) {
  // Replacement characters as Python's bytes.decode("utf-8", "replace") gives them.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff", "\"\xef\xbf\xbd\""},
      {"a\xe2\x82", "\"a\xef\xbf\xbd\""},
      {"\xf0\x9f\x98", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& [input, expected] : cases) {
    std::string out;
    append_json_string(out, input);
    EXPECT_EQ(out, expected);
    // The output must read back as JSON; for valid input, as the input itself.
    const auto parsed = nlohmann::json::parse(out);
    // Replaced bytes cannot be recovered, so reading back the input is only expected where no
    // replacement character was written.
    if (expected.find("\xef\xbf\xbd") == std::string::npos) {
      EXPECT_EQ(parsed.get<std::string>(), input);
    }
  }
}

// One second before the epoch belongs to the previous day, so the day has to be rounded down;
// rounding toward zero would name 1970-01-01. 1999 ns holds one whole microsecond and must print
// as .000001.
TEST(FormatTimestamp, UtcWithSixDigitsOfMicroseconds) {
  // Expected texts from Python's datetime for the same instants.
  const std::pair<system_clock::time_point, std::string> cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000000Z"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999999us, "2024-02-29T23:59:59.999999Z"},
      {system_clock::time_point{} - 1s, "1969-12-31T23:59:59.000000Z"},
      // Nanoseconds are cut, not rounded.
      {system_clock::time_point{} + duration_cast<system_clock::duration>(1999ns), "1970-01-01T00:00:00.000001Z"},
  };
  for (const auto& [time, expected] : cases) EXPECT_EQ(format_timestamp(time), expected);
}

}  // namespace
}  // namespace nimbrel::log
