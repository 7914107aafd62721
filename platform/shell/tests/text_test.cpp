#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/shell/dropped_files.h"
#include "platform/shell/invoke_reply.h"
#include "platform/shell/page_script.h"

namespace nimbrel::shell {
namespace {

// Whatever the text, the quoted form parses back to it, so an event payload cannot
// leave its string literal.
TEST(JsonQuote, ParsesBackToTheText) {
  const std::string texts[] = {
      "", "plain", "quote \" and backslash \\", "\"); alert(1); (\"", "line\nbreak\r\ttab",
      std::string("nul\0byte", 8), "\x01\x1f\x7f", "sep\u2028par\u2029", "ünïcødé 😀", "</script>",
  };
  for (const std::string& t : texts) {
    const std::string quoted = json_quote(t);
    EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), t) << quoted;
    EXPECT_EQ(quoted.find('\n'), std::string::npos);
    EXPECT_EQ(quoted.find("\u2028"), std::string::npos);
  }
}

TEST(PageScript, DispatchStatementQuotesBothTexts) {
  EXPECT_EQ(dispatch_statement("nimbrel://event", R"({"a":"x\"y"})"),
            R"(window.nimbrel && window.nimbrel.__dispatch("nimbrel://event", "{\"a\":\"x\\\"y\"}");)");
}

TEST(DroppedFiles, LocalFilesInOrder) {
  EXPECT_EQ(paths_from_uri_list("file:///tmp/a%20b.md\r\n# comment\r\nfile:///home/u/n%C3%B6te.txt\r\n"),
            (std::vector<std::string>{"/tmp/a b.md", "/home/u/nöte.txt"}));
  EXPECT_EQ(paths_from_uri_list("file:///x\nhttps://example.com/y\nfile://other-host/z\nfile://localhost/w\n"),
            (std::vector<std::string>{"/x", "/w"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace nimbrel::shell
