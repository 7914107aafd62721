// The message body: its JSON form both ways, the sending limits and '@' mentions.
#include <gtest/gtest.h>

#include "libs/e2e/message_body.h"

namespace nimbrel::e2e {
namespace {

using Json = nlohmann::json;

TEST(E2eBody, WrittenInDeclaredOrder) {
  // An empty `refs` is still written as [], while an absent `edits` leaves no key at all. The two
  // bytes C3 A9 are one UTF-8 character and come out as they are, not as an escape.
  Body body{"hi \"you\" \xC3\xA9", {}, std::nullopt};
  EXPECT_EQ(body.serialize(), "{\"text\":\"hi \\\"you\\\" \xC3\xA9\",\"refs\":[]}");
  // The keys inside a ref come out sorted, kind before vault, because nlohmann::json keeps object
  // keys in order. The body's own keys follow the declared order instead, with `refs` before
  // `edits`.
  body.refs.push_back(Json::parse(R"({"vault":"V","kind":"task"})"));
  body.refs.push_back(Json{{"line", 4}, {"path", "a.md"}, {"uid", "u"}});
  body.edits = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  EXPECT_EQ(body.serialize(), "{\"text\":\"hi \\\"you\\\" \xC3\xA9\",\"refs\":[{\"kind\":\"task\",\"vault\":\"V\"},"
                              "{\"line\":4,\"path\":\"a.md\",\"uid\":\"u\"}],\"edits\":\"01ARZ3NDEKTSV4RRFFQ69G5FAV\"}");
  EXPECT_EQ(Body::deserialize(body.serialize()), body);
  // Never fails, even on bytes that are not UTF-8.
  EXPECT_EQ((Body{"\xFF", {}, {}}).serialize(), "{\"text\":\"\xEF\xBF\xBD\",\"refs\":[]}");
}

TEST(E2eBody, ReadingOnTheReceivingSide) {
  // Each field may be missing, so an empty object reads as an empty body. The rule that a message
  // needs text or a ref belongs to validate_body, on the sending side.
  EXPECT_EQ(Body::deserialize(" {} "), (Body{}));
  EXPECT_EQ(Body::deserialize(R"({"edits":null,"other":[1],"text":"t"})"), (Body{"t", {}, std::nullopt}));
  // A repeated key is refused even when both values agree. Column 18 is the closing quote of the
  // second "text", so the reader stops at the key, before its value.
  EXPECT_EQ(Body::deserialize(R"({"text":"a","text":"a"})").error(),
            E2eError::invalid("duplicate field `text` at line 1 column 18"));
  for (const char* refused : {R"(["t", []])", R"({"text":1})", R"({"refs":{}})", R"({"edits":2})", R"({} x)", ""}) {
    const auto read = Body::deserialize(refused);
    ASSERT_FALSE(read.has_value()) << refused;
    EXPECT_EQ(read.error().kind(), E2eError::Kind::invalid);
  }
}

// A peer's body nested around the reader's limit: read, or refused as invalid, never a crash.
TEST(E2eBody, NestingPastTheLimitIsInvalid) {
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The body's own object is one level, so 126 arrays make 127 levels and are read, while 127
  // arrays make 128 and are refused. The prefix takes 20 columns, so the 127th bracket stands at
  // column 147. The 100000 case stops at the same column, which shows that the depth of the input
  // does not drive the recursion.
  for (const std::size_t levels : {125, 126, 127, 100000}) {
    const auto read = Body::deserialize(R"({"text":"t","other":)" + nested(levels) + "}");
    if (levels < 127) {
      EXPECT_TRUE(read) << levels;
    } else {
      ASSERT_FALSE(read) << levels;
      EXPECT_EQ(read.error(), E2eError::invalid("recursion limit exceeded at line 1 column 147"));
    }
  }
}

TEST(E2eBody, WhatASenderRefuses) {
  const Json ref = {{"kind", "note"}};
  const std::string multibyte(16383, 'a');
  // `outcome` is "ok" or the exact error text. The size limit counts bytes: 5461 one-byte and 5461
  // two-byte characters make 16383 and pass, while 5462 of each make 16386 and fail. E3 80 80 is
  // the ideographic space, so blank text is judged by Unicode whitespace, and a ref makes up for
  // it.
  const struct {
    Body body;
    std::string outcome;
  } cases[] = {
      {{"", {ref}, {}}, "ok"},
      {{"x", {}, {}}, "ok"},
      {{" \t\n\xE3\x80\x80", {}, {}}, "a message needs text or a ref"},
      {{" \t\n", {ref}, {}}, "ok"},
      {{"", {}, {}}, "a message needs text or a ref"},
      {{std::string(16384, 'a'), {}, {}}, "ok"},
      {{std::string(16385, 'a'), {}, {}}, "text is over 16 KB"},
      {{std::string(5461, 'x') + [] { std::string s; for (int i = 0; i < 5461; ++i) s += "\xC3\xA9"; return s; }(), {}, {}},
       "ok"},  // 16383 bytes, far fewer characters
      {{std::string(5462, 'x') + [] { std::string s; for (int i = 0; i < 5462; ++i) s += "\xC3\xA9"; return s; }(), {}, {}},
       "text is over 16 KB"},
      {{"x", std::vector<Json>(20, ref), {}}, "ok"},
      {{"", std::vector<Json>(21, ref), {}}, "a message carries at most 20 refs"},
  };
  for (const auto& c : cases) {
    const auto checked = validate_body(c.body);
    EXPECT_EQ(checked ? std::string("ok") : checked.error().text(), c.outcome) << c.body.text.size();
  }
}

TEST(E2eBody, Mentions) {
  const std::vector<std::string> people = {"alice@s1", "bob@s1", "dana\u00B7work@s2"};
  using V = std::vector<std::string>;
  const struct {
    std::string text;
    V mentioned;
  } cases[] = {
      {"hi @Alice, and (@bob@s1) and @carol", {"alice@s1", "bob@s1"}},
      {"mail@alice", {}},
      {"@alice.", {"alice@s1"}},
      {"@alice-", {"alice@s1"}},
      {"@alice.-.", {"alice@s1"}},
      {"@alice's", {"alice@s1"}},
      {"@ALICE then @alice", {"alice@s1"}},
      {"@bob @alice @bob", {"bob@s1", "alice@s1"}},
      {"@dana", {"dana\u00B7work@s2"}},
      {"@DANA", {"dana\u00B7work@s2"}},
      {"\"@dana\u00B7work@s2\"", {"dana\u00B7work@s2"}},
      {"@dana\u00B7work", {}},
      {"@DANA\u00B7WORK@S2", {}},
      {"@ @. @", {}},
      {"\u3000@bob", {"bob@s1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mentions_in_text(c.text, people), c.mentioned) << c.text;
  // Names are matched against the given people, so with nobody listed a well-formed mention yields
  // nothing.
  EXPECT_EQ(mentions_in_text("@alice", {}), V{});
}

}  // namespace
}  // namespace nimbrel::e2e
