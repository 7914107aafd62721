// Answers written as text: the same bytes write_compact gives for the value they stand for.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/answer.h"
#include "platform/json/writer.h"

namespace {

namespace json = nimbrel::json;

// A failure is turned into text as well, so comparing two results also compares whether they
// failed and with which message.
std::string written_string(std::string_view text) {
  json::TextWriter w;
  w.string(text);
  auto out = std::move(w).text();
  return out ? *out : "failed: " + out.error().message();
}

// The reference side: the same bytes go through a nlohmann value and write_compact, with failures
// worded in the same form as in written_string.
std::string compact_string(const std::string& text) {
  auto out = json::write_compact(nlohmann::json(text));
  return out ? *out : "failed: " + out.error().message();
}

TEST(TextWriter, StringsAsTheTreeWriterWritesThem) {
  // The explicit length 10 keeps the text after the NUL, where a plain literal would stop. The
  // later cases are invalid UTF-8: a cut-off two-byte sequence, a lead byte followed by "(", an
  // encoded surrogate, a value just above U+10FFFF, an overlong slash and a stray 0xff.
  const std::vector<std::string> cases = {
      "", "plain", "quote \" and \\ back", "\b\f\n\r\t", std::string("nul \0 byte", 10), "\x01\x1f\x7f",
      "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80", "/slash/", "\xc3", "a\xc3(b", "\xed\xa0\x80 surrogate",
      "\xf4\x90\x80\x80 past the last", "\xc0\xaf overlong", "ok then \xff",
  };
  for (const std::string& text : cases) EXPECT_EQ(written_string(text), compact_string(text)) << text;
  // Random bytes, mostly from the ranges where UTF-8 goes wrong.
  std::mt19937 random(46);
  // An array of single characters has no terminator, so sizeof pool is exactly the number of
  // choices. The fixed seed repeats the same texts on each run.
  const char pool[] = {'a', '"', '\\', '\n', '\x01', '\x7f', '\x80', '\xbf', '\xc2', '\xe0', '\xed', '\xf0', '\xf4', '\xff'};
  for (int n = 0; n < 2000; ++n) {
    // Lengths run from 0 to 6, enough for a whole four-byte sequence with neighbours as well as
    // for cut-off ones.
    std::string text(random() % 7, ' ');
    for (char& c : text) c = pool[random() % sizeof pool];
    // The failing text is shown as a binary value because dump() throws on a string that is not
    // valid UTF-8.
    EXPECT_EQ(written_string(text), compact_string(text)) << nlohmann::json::binary({text.begin(), text.end()}).dump();
  }
}

TEST(TextWriter, DocumentsAsTheTreeWriterWritesThem) {
  // The lowest 64-bit integer is written as a subtraction because 9223372036854775808 does not fit
  // a signed literal. nlohmann objects iterate in ascending key order, so the writer calls below
  // must give the keys in that order to match.
  const nlohmann::json value = {{"a", nlohmann::json::array()},
                                {"b", {{"c", -9223372036854775807LL - 1}, {"d", 18446744073709551615ULL}}},
                                {"e", {true, false, nullptr, 1.5, "x"}},
                                {"f", nlohmann::json::object()}};
  json::TextWriter w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.end_array();
  w.key("b");
  w.begin_object();
  w.key("c");
  w.integer(-9223372036854775807LL - 1);
  w.key("d");
  w.unsigned_integer(18446744073709551615ULL);
  w.end_object();
  w.key("e");
  w.begin_array();
  w.boolean(true);
  w.boolean(false);
  w.null();
  w.value(1.5);
  // written() takes JSON text that is already encoded, so the quotes are part of the argument; the
  // result must equal the tree's string "x".
  w.written("\"x\"");
  w.end_array();
  w.key("f");
  w.begin_object();
  w.end_object();
  w.end_object();
  EXPECT_EQ(*std::move(w).text(), *json::write_compact(value));

  // A key that is not a literal is escaped as a string is.
  const std::string odd = "q\"u\x01 caf\xc3\xa9";
  json::TextWriter k;
  k.begin_object();
  k.key(odd);
  k.integer(1);
  k.end_object();
  EXPECT_EQ(*std::move(k).text(), *json::write_compact(nlohmann::json{{odd, 1}}));
}

TEST(WrittenAnswer, PrintedAsItIsAndReadBack) {
  const auto answer = json::written_answer(std::string(R"({"a":[1,"\u0001"]})"));
  EXPECT_TRUE(json::is_written_answer(answer));
  EXPECT_EQ(*json::answer_text(answer), R"({"a":[1,"\u0001"]})");
  EXPECT_EQ(*json::answer_tree(answer), (nlohmann::json{{"a", {1, "\x01"}}}));
  // Any other value is written, or passed through, as before.
  const nlohmann::json plain = {{"b", 2}, {"a", nlohmann::json::binary({1, 2})}};
  // A written answer is itself carried as a binary value, so this checks that a binary member
  // inside an object is not taken for one.
  EXPECT_FALSE(json::is_written_answer(plain));
  EXPECT_EQ(*json::answer_text(plain), *json::write_compact(plain));
  EXPECT_EQ(*json::answer_tree(plain), plain);
  // A failed text stays the failure write_compact gives.
  json::TextWriter w;
  // The failure comes from the second string, after valid output has been produced, and must still
  // replace the whole answer.
  w.begin_array();
  w.string("ok");
  w.string("bad \xff");
  w.end_array();
  const auto failed = json::written_answer(std::move(w).text());
  EXPECT_EQ(json::answer_text(failed).error().message(),
            json::write_compact(nlohmann::json{"ok", "bad \xff"}).error().message());
  EXPECT_FALSE(json::answer_tree(failed));
}

TEST(WrittenAnswer, ViewedWhereItLies) {
  json::TextWriter w;
  w.begin_array();
  w.string("a");
  w.integer(-3);
  w.end_array();
  const auto answer = std::move(w).answer();
  std::string storage;
  const auto view = json::answer_view(answer, storage);
  ASSERT_TRUE(view);
  EXPECT_EQ(*view, R"(["a",-3])");
  // Equal addresses show that the view points into the answer's own bytes, so it is valid only
  // while the answer lives. The casts let the two pointer types be compared as addresses, not as
  // text.
  EXPECT_EQ(static_cast<const void*>(view->data()), static_cast<const void*>(answer.get_binary().data()));
  EXPECT_TRUE(storage.empty());
  // Any other value is written into the storage; a failed text is the failure.
  const nlohmann::json plain = {{"b", 2}};
  EXPECT_EQ(*json::answer_view(plain, storage), R"({"b":2})");
  EXPECT_EQ(storage, R"({"b":2})");
  json::TextWriter bad;
  bad.string("\xff");
  // The temporary answer lasts until the end of this expression, which is enough because only the
  // message is compared.
  EXPECT_EQ(json::answer_view(std::move(bad).answer(), storage).error().message(),
            json::write_compact(nlohmann::json("\xff")).error().message());
}

TEST(WrittenCompact, TrueOnlyForWhatTheWriterGivesBack) {
  struct Case {
    std::string text;
    bool compact;
  };
  // Refused texts include valid JSON that is spelled differently: spaces, keys out of ascending
  // order, repeated keys, needless escapes and uppercase hex digits. Integers must fit 64 bits, so
  // 18446744073709551615 passes and the next one fails; numbers with a fraction or exponent are
  // refused.
  const std::vector<Case> cases = {
      {"[]", true}, {"{}", true}, {R"([{"path":"Notes/a.md","vault":"01HZ"}])", true}, {"0", true},
      {"-12", true}, {"18446744073709551615", true}, {"-9223372036854775808", true}, {"true", true},
      {R"({"a":null,"b":[false,"\n\u001f"],"c":"é"})", true}, {"\"\x7f\"", true},
      {"[ ]", false}, {" []", false}, {"[]\n", false}, {R"({"b":1,"a":2})", false}, {R"({"a":1,"a":2})", false},
      {"1.5", false}, {"1e3", false}, {"-0", false}, {"01", false}, {"18446744073709551616", false},
      {"-9223372036854775809", false}, {R"("\/")", false}, {R"("\u0041")", false}, {R"("\u000a")", false},
      {R"("\u001F")", false}, {"\"\x01\"", false}, {"\"\xff\"", false}, {R"({"\u0061":1})", false},
      {"[1,]", false}, {"[1", false}, {"nul", false}, {"", false}, {"[][]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::is_written_compact(c.text, 127), c.compact) << c.text;
    // Accepted texts are also parsed and written again to confirm the bytes. The others cannot all
    // take this path, since parse throws on malformed ones such as "[1,]".
    if (c.compact) {
      EXPECT_EQ(*json::write_compact(nlohmann::json::parse(c.text)), c.text);
    }
  }
  // The depth bound counts arrays and objects.
  EXPECT_TRUE(json::is_written_compact("[[{}]]", 3));
  // Two arrays and the empty object make three levels, so the same text passes a bound of 3 and
  // fails a bound of 2.
  EXPECT_FALSE(json::is_written_compact("[[{}]]", 2));
}

}  // namespace
