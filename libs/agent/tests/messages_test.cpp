// The conversation values: plain text, JSON forms both ways, and the debug line.
#include <gtest/gtest.h>

#include "libs/agent/messages.h"

namespace nimbrel::agent {
namespace {

// The tool name is fixed to search, and the expected texts below spell it out.
Part tool_call(std::string id, nlohmann::json args) { return Part{ToolCall{std::move(id), "search", std::move(args)}}; }
// The call id is fixed to c1, which pairs a result with the calls made under that id.
Part result(std::string content, bool error = false) { return Part{Part::ToolResult{"c1", std::move(content), error}}; }

TEST(MessageText, JoinsTextsAndResults) {
  EXPECT_EQ(message_text({}), "");
  // Images and tool calls add neither text nor a line break.
  EXPECT_EQ(message_text(std::vector<Part>{Part{Part::Image{"image/png", "AA=="}}, tool_call("c", {})}), "");
  // The skipped call leaves no blank line: a and b are joined by one break.
  EXPECT_EQ(message_text(std::vector<Part>{Part::text("a"), tool_call("c", {}), result("b")}), "a\nb");
  // An empty text still counts as a piece, so its line break stays.
  EXPECT_EQ(message_text(std::vector<Part>{Part::text(""), Part::text("a")}), "\na");
}

TEST(MessageJson, ReadsWhatItWritesAndRefusesBrokenRecords) {
  // The image data is not valid base64 and must come through unchanged, because neither direction
  // decodes it. Null arguments are written out and read back as null.
  const Message m{Role::assistant,
                  {Part::text("hi"), Part{Part::Image{"image/png", "not base64!"}}, tool_call("c1", nullptr), result("ok")}};
  const auto text = message_json(m).dump();
  EXPECT_EQ(text,
            R"({"role":"assistant","content":[{"type":"text","text":"hi"},{"type":"image","mime":"image/png","dataBase64":"not base64!"},)"
            R"({"type":"toolCall","id":"c1","name":"search","arguments":null},{"type":"toolResult","callId":"c1","content":"ok","isError":false}]})");
  EXPECT_EQ(message_from_text(text).value(), m);

  // Keys may come in another order, an unknown key is skipped, and a missing isError reads as
  // false. A null isError is refused below.
  EXPECT_EQ(part_from_text(R"({"callId":"c","content":"x","type":"toolResult","extra":[1]})").value(),
            (Part{Part::ToolResult{"c", "x", false}}));
  // Covers a type in the wrong case, a missing type, repeated keys, nulls and missing fields.
  // Arguments may be null, as above, but may not be left out.
  const std::vector<std::string> refused = {
      R"({"type":"Text","text":"a"})",
      R"({"text":"a"})",
      R"({"type":"text","type":"text","text":"a"})",
      R"({"type":"text","text":"a","text":"b"})",
      R"({"type":"toolResult","callId":"c","content":"x","isError":null})",
      R"({"type":"toolCall","id":"c","name":"n"})",
      R"({"type":"text","text":null})",
  };
  for (const auto& t : refused) EXPECT_FALSE(part_from_text(t)) << t;
  EXPECT_FALSE(message_from_text(R"({"role":"system","content":[]})"));
  const auto role = message_from_text(R"({"role":"system","content":[]})");
  // The message must name an accepted role, not merely reject system.
  EXPECT_NE(role.error().message().find("user"), std::string::npos) << role.error().message();
  // The 300 brackets are balanced, so the record is refused for its depth and not for its syntax.
  std::string deep = R"({"role":"user","content":[{"type":"toolCall","id":"c","name":"n","arguments":)" +
                     std::string(300, '[') + std::string(300, ']') + "}]}";
  EXPECT_FALSE(message_from_text(deep));
}

TEST(DebugText, ShowsEveryFieldByName) {
  Request r;
  r.model = "m";
  // The quotes and the line break must appear escaped, which keeps the output on one line.
  r.system = "say \"hi\"\n";
  r.messages = {Message{Role::user, {Part::text("ping"), Part{Part::Image{"image/png", "AA"}}}},
                Message{Role::assistant, {tool_call("c1", {{"q", 1}})}},
                Message{Role::tool, {result("x", true)}}};
  r.tools = {ToolSpec{"search", "finds", {{"type", "object"}}}};
  r.max_tokens = 8;
  // Zero is a set value and shows as Some(0.0), while the schema left unset shows as None.
  r.temperature = 0.0f;
  EXPECT_EQ(debug_text(r),
            R"(Request { model: "m", system: "say \"hi\"\n", messages: [Message { role: User, content: [Text { text: "ping" }, )"
            R"(Image { mime: "image/png", data_base64: "AA" }] }, Message { role: Assistant, content: [ToolCall(ToolCall { id: "c1", )"
            R"(name: "search", arguments: {"q":1} })] }, Message { role: Tool, content: [ToolResult { call_id: "c1", content: "x", )"
            R"(is_error: true }] }], tools: [ToolSpec { name: "search", description: "finds", schema: {"type":"object"} }], )"
            R"(json_schema: None, max_tokens: 8, temperature: Some(0.0) })");
}

TEST(FloatText, ShortestSinglePrecision) {
  // Widened to double this value is 0.699999988079071; the text is the shortest that reads back as
  // the same single.
  EXPECT_EQ(float_text(0.7f), "0.7");
  // A whole number keeps its .0.
  EXPECT_EQ(float_text(1.0f), "1.0");
  EXPECT_EQ(float_text(0.2f), "0.2");
}

}  // namespace
}  // namespace nimbrel::agent
