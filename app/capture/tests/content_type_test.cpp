#include "app/capture/content_type.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/run_program.h"

namespace nimbrel::app::capture {
namespace {

// Content-Type values read as jsdom's MIME type parser (Debian's node-jsdom) reads them: the
// same essence and charset, and no type where it finds none.
TEST(ContentType, AsJsdomParsesIt) {
  const std::vector<std::string> values = {
      "text/html",
      "TEXT/HTML; Charset=Shift_JIS",
      " text/html ; charset = utf-8",
      "\ttext/html;charset=\"windows-1252\"\r\n",
      "text/html;charset=\"a\\\"b\"junk;x=y",
      "text/html; charset=; charset=koi8-r",
      "text/html; foo; charset=gbk; charset=big5",
      "text/html;charset=\"unterminated",
      "text/html; charset=\"\"",
      "text/html;charset=\"tail\\",
      "text/html; char set=x; charset=euc-kr",
      "image/svg+xml",
      "application/json; charset=utf-8",
      "application/xhtml+xml",
      "text/plain;charset=iso-8859-1",
      "html",
      "text/",
      "/html",
      "text/html x",
      "text/h(tml",
      ";",
      "",
  };
  const std::string script =
      "const MIMEType = require('whatwg-mimetype');"
      "process.stdout.write(JSON.stringify(JSON.parse(process.argv[1]).map(v => {"
      "  const m = MIMEType.parse(v); if (m === null) return null;"
      "  return { essence: m.essence, charset: m.parameters.has('charset') ? m.parameters.get('charset') : null }; })));";
  const nlohmann::json input = values;
  const auto node = testing::run_program({"node", "-e", script, input.dump()},
                                         {.environment = std::vector<std::string>{"NODE_PATH=/usr/share/nodejs",
                                                                                  "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(node && node->exit_code == 0) << "node-jsdom is needed for this test";
  const auto theirs = nlohmann::json::parse(node->output);
  ASSERT_EQ(theirs.size(), values.size());
  std::size_t parsed = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i]);
    const auto ours = parse_content_type(values[i]);
    ASSERT_EQ(ours.has_value(), !theirs[i].is_null());
    if (!ours) continue;
    ++parsed;
    EXPECT_EQ(ours->essence, theirs[i]["essence"]);
    EXPECT_EQ(ours->charset.value_or("(none)"), theirs[i]["charset"].is_null() ? "(none)" : theirs[i]["charset"]);
  }
  EXPECT_GT(parsed, 10u);
}

// HTML and XHTML are pages, plain text is text, any other type neither; an answer without a
// type, or with one that does not parse, is read as a page.
TEST(ContentType, WhatACaptureKeeps) {
  const std::pair<std::optional<std::string>, AnswerKind> cases[] = {
      {"text/html; charset=utf-8", AnswerKind::page}, {"Application/XHTML+XML", AnswerKind::page},
      {"text/plain", AnswerKind::text},               {"image/png", AnswerKind::other},
      {"image/svg+xml", AnswerKind::other},           {"application/json", AnswerKind::other},
      {"text/css", AnswerKind::other},                {"text/htmlx", AnswerKind::other},
      {"garbage", AnswerKind::page},                  {std::nullopt, AnswerKind::page},
  };
  for (const auto& [value, kind] : cases) {
    EXPECT_EQ(answer_kind(value ? parse_content_type(*value) : std::nullopt), kind) << value.value_or("(none)");
  }
}

}  // namespace
}  // namespace nimbrel::app::capture
