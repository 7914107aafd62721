// The one-pass reading of text-only Chat Completions chunks against the strict reader: where
// the fast reading answers, it answers what the strict reader reads.
#include <gtest/gtest.h>

#include <random>

#include "libs/agent/providers/chat_chunk.h"

namespace nimbrel::agent {
namespace {

// The fast answer, when there is one, equals the strict reader's.
void expect_sound(const std::string& data) {
  // No fast answer is accepted here, so a reader that refused everything would pass.
  // TextChunksAreReadInOnePass is what demands answers.
  const auto plain = read_plain_chat_chunk(data);
  if (!plain) return;
  const auto strict = read_chat_chunk(data);
  // Must come before the comparison, which dereferences strict. A failed ASSERT returns from this
  // helper alone; the calling loop goes on unless it checks for failure itself.
  ASSERT_TRUE(strict) << data << ": the strict reader refuses it: " << strict.error().message();
  EXPECT_EQ(*plain, *strict) << data;
}

// The tests pick entries by position (0, 2, 4, 7, 8, 12, 14 and 15), so add new chunks at the end.
// The damage test also starts from these, and a new entry changes which chunks its fixed seed
// picks.
const char* const text_chunks[] = {
    R"({"id":"c","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"Hi"}}]})",
    R"( { "choices" : [ { "delta" : { "role" : "assistant" , "content" : "" } } ] } )",
    R"({"choices":[{"delta":{"content":"a\"b\\c\/d\n\t\r\b\f"}}],"created":1.5e-3,"n":-0,"x":[true,false,null,{}]})",
    "{\"choices\":[{\"delta\":{\"content\":\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}}]}",
    R"({"choices":[{"delta":{"content":null}}]})",
    R"({"choices":[{"delta":{"content":7}}]})",
    R"({"choices":[{"delta":[]}]})",
    R"({"choices":[1,{"delta":{"content":"second choice"}}]})",
    R"({"choices":[{"delta":{"content":"first"}},{"delta":{"content":"second"}}]})",
    R"({"choices":{"delta":{"content":"not an array"}}})",
    R"({"choices":[]})",
    R"({})",
    R"({"choices":[{"finish_reason":"stop","delta":{}}]})",
    R"({"choices":[{"delta":{"content":"x"},"logprobs":{"a":[1,2,{"b":[[[]]]}]}}]})",
    R"({"choices":[{"delta":{"content":"x"},"finish_reason":null}]})",
    R"({"choices":[{"finish_reason":"stop"},{"finish_reason":"length"}],"x":{"finish_reason":"stop"}})",
};

TEST(ChatChunk, TextChunksAreReadInOnePass) {
  for (const char* data : text_chunks) {
    EXPECT_TRUE(read_plain_chat_chunk(data)) << data;
    expect_sound(data);
  }
  EXPECT_EQ(read_plain_chat_chunk(text_chunks[0])->content, "Hi");
  EXPECT_EQ(read_plain_chat_chunk(text_chunks[2])->content, "a\"b\\c/d\n\t\r\b\f");
  // A null content reads as no content, unlike the empty string, which is still a text.
  EXPECT_EQ(read_plain_chat_chunk(text_chunks[4])->content, std::nullopt);
  // The first choice is the number 1, so there is no text, even though the second choice carries
  // one.
  EXPECT_EQ(read_plain_chat_chunk(text_chunks[7])->content, std::nullopt);
  EXPECT_EQ(read_plain_chat_chunk(text_chunks[8])->content, "first");
  // The model's own end: the first choice's finish reason, when it names one.
  for (const auto& [at, finished] : {std::pair{0, false}, {12, true}, {14, false}, {15, true}}) {
    EXPECT_EQ(read_plain_chat_chunk(text_chunks[at])->finished, finished) << text_chunks[at];
  }
}

TEST(ChatChunk, EverythingElseIsLeftToTheStrictReader) {
  const char* const others[] = {
      R"({"error":{"message":"no"}})",
      R"({"choices":[],"usage":{"prompt_tokens":1}})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"f"}}]}}]})",
      R"({"choices":[{"delta":{"content":"\u00e9"}}]})",
      R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
      R"({"choices":[{"delta":{"content":"a"},"delta":{}}]})",
      R"({"choices":[],"choices":[{"delta":{"content":"b"}}]})",
      R"([1,2])",
      R"("text")",
      "\xef\xbb\xbf{}",
      R"({"choices":[{"delta":{"content":"a"}}]} x)",
      R"({"choices":[{"delta":{"content":"a"}}])",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":+1})",
      R"({"a":1e})",
      R"({"a":tru})",
      R"({"a":"\x"})",
      "{\"a\":\"\x01\"}",
      "{\"a\":\"\xff\"}",
      "{\"a\":\"\xc3\"}",
      R"({"a" 1})",
      R"({"a":1,})",
      R"({"a":[1,]})",
      R"({,})",
      "",
      "   ",
  };
  for (const char* data : others) {
    EXPECT_FALSE(read_plain_chat_chunk(data)) << data;
  }
  // The 100 brackets are balanced and the object is closed in the call below, so the text is valid
  // JSON and its depth is the reason for the refusal.
  std::string deep = R"({"a":)";
  for (int i = 0; i < 100; ++i) deep += "[";
  for (int i = 0; i < 100; ++i) deep += "]";
  EXPECT_FALSE(read_plain_chat_chunk(deep + "}"));
}

// Chunks with bytes changed, cut or repeated at random: the fast reading never answers what
// the strict reader would not.
TEST(ChatChunk, DamagedChunksNeverReadOtherwise) {
  // A fixed seed, with remainders instead of library distributions, gives the same damaged chunks
  // on every run, so a failure can be repeated.
  std::mt19937 random(20240501);
  const std::string alphabet = "{}[]\":,\\ntrue0123456789-+.eE \t\x01\xc3\xa9\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string data = text_chunks[random() % std::size(text_chunks)];
    const int changes = 1 + static_cast<int>(random() % 3);
    // An erase can leave nothing, and the remainder by data.size() would then divide by zero.
    for (int c = 0; c < changes && !data.empty(); ++c) {
      const std::size_t at = random() % data.size();
      switch (random() % 3) {
        case 0: data[at] = alphabet[random() % alphabet.size()]; break;
        // An erase running past the end is cut to what is left, so no bounds check is needed.
        case 1: data.erase(at, 1 + random() % 3); break;
        default: data.insert(at, data.substr(at, 1 + random() % 8)); break;
      }
    }
    expect_sound(data);
    // Stops at the first bad chunk, as one fault could otherwise be reported thousands of times.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace nimbrel::agent
