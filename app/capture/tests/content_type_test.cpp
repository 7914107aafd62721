/*
 * Checks how a Content-Type header and an answer's first bytes decide what a capture keeps. Where
 * an independent program can judge, its answer is fetched at run time and compared: node's MIME
 * parser for header values, file(1) for signatures. Cases that follow this project's own rules are
 * compared with fixed tables instead. The outside programs must be installed, as a missing one
 * fails the test rather than skipping it.
 */
#include "app/capture/content_type.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/run_program.h"

namespace nimbrel::app::capture {
namespace {

// Content-Type values read as jsdom's MIME type parser (Debian's node-jsdom) reads them: the
// same essence and charset, and no type where it finds none.
TEST(ContentType, AsJsdomParsesIt) {
  // The values aim at the parser's edges: repeated and empty charsets, escaped or unterminated
  // quotes, parameters without "=", stray white space, and types missing one half. No expected
  // result is written beside them, so a new value needs only its own line.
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
  // All values travel as one JSON argument and come back as one array in the same order, null
  // where no type was found. An absent charset is null too, which keeps it apart from an empty
  // one.
  const std::string script =
      "const MIMEType = require('whatwg-mimetype');"
      "process.stdout.write(JSON.stringify(JSON.parse(process.argv[1]).map(v => {"
      "  const m = MIMEType.parse(v); if (m === null) return null;"
      "  return { essence: m.essence, charset: m.parameters.has('charset') ? m.parameters.get('charset') : null }; })));";
  const nlohmann::json input = values;
  // The environment is spelled out because node finds the packaged module through NODE_PATH.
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
    // This has to stop the test on a mismatch: the lines below index theirs[i] as an object, which
    // it is not when it is null.
    ASSERT_EQ(ours.has_value(), !theirs[i].is_null());
    if (!ours) continue;
    ++parsed;
    EXPECT_EQ(ours->essence, theirs[i]["essence"]);
    // Both sides turn an absent charset into "(none)", so a charset that is present but empty does
    // not pass for a missing one.
    EXPECT_EQ(ours->charset.value_or("(none)"), theirs[i]["charset"].is_null() ? "(none)" : theirs[i]["charset"]);
  }
  // Keeps the test from passing on agreement about failures alone, as it would if both parsers
  // refused every value.
  EXPECT_GT(parsed, 10u);
}

// HTML and XHTML are pages, plain text is text, any other type neither; an answer without a
// type, or with one that does not parse, is read as a page.
TEST(ContentType, WhatACaptureKeeps) {
  // "text/htmlx" shows that the whole essence is compared and not a prefix, and "garbage" that a
  // value which does not parse ends up like no header at all.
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

// The answers that name no type, judged by their first bytes: a picture, a PDF or an archive
// by its signature, as file(1) (Debian's libmagic) names it; markup, text and a byte-order
// mark stay pages, whatever follows; other binary bytes are no page either.
TEST(ContentType, AnAnswerWithoutATypeIsJudgedByItsFirstBytes) {
  // The archive is built in memory by Python's zipfile, so the sample is a real ZIP and needs no
  // file on disk.
  const auto zip = testing::run_program(
      {"/usr/bin/python3", "-c",
       "import io, sys, zipfile; b = io.BytesIO(); z = zipfile.ZipFile(b, 'w'); z.writestr('a.txt', 'a'); z.close(); "
       "sys.stdout.buffer.write(b.getvalue())"});
  ASSERT_TRUE(zip && zip->exit_code == 0);
  // Samples with zero bytes inside give their length, because a string made from the bare literal
  // would end at the first zero.
  const std::string samples[] = {
      std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 29),
      std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20),
      std::string("GIF89a\x01\0\x01\0\x80\0\0\xFF\xFF\xFF\0\0\0!", 20),
      std::string("RIFF\x1A\0\0\0WEBPVP8L\x0D\0\0\0/\0\0\0\x10\x07\x10\x11\x11\x88\x88\xFE\x07\0", 34),
      "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n",
      zip->output,
  };
  for (const std::string& bytes : samples) {
    const auto file = testing::run_program({"file", "--brief", "--mime-type", "-"}, {.input = bytes});
    ASSERT_TRUE(file && file->exit_code == 0) << "file(1) is needed for this test";
    std::string theirs = file->output;
    while (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
    // "(a page)" is no MIME type, so a signature that sniffed_type misses cannot match by chance
    // and shows plainly in the failure.
    EXPECT_EQ(sniffed_type(bytes).value_or("(a page)"), theirs) << bytes.substr(0, 8);
  }
  // Control bytes make an answer binary only when neither markup nor a byte-order mark comes
  // first: "  <HTML>\x02" is still a page, despite its leading spaces and capitals. The lone \xE9
  // is not UTF-8, yet it counts as text.
  const std::pair<std::string, std::optional<std::string>> ours[] = {
      {"<!doctype html><title>x</title>\x01", std::nullopt},
      {"  <HTML>\x02", std::nullopt},
      {"\xEF\xBB\xBF\x01\x02", std::nullopt},
      {"Plain words, caf\xE9.", std::nullopt},
      {"", std::nullopt},
      {std::string("\0\x01\x02 binary", 10), "application/octet-stream"},
      {"\x1F\x8B\x08\0", "application/x-gzip"},
      {"%!PS-Adobe-3.0", "application/postscript"},
  };
  for (const auto& [bytes, type] : ours) EXPECT_EQ(sniffed_type(bytes), type) << bytes;

  for (const char* value : {"", "html", "unknown/unknown", "Application/Unknown", "*/*"}) {
    EXPECT_TRUE(type_unknown(parse_content_type(value))) << value;
  }
  EXPECT_FALSE(type_unknown(parse_content_type("text/html")));
  // A stated application/octet-stream counts as a known type, so copy_page does not look at such
  // an answer's first bytes.
  EXPECT_FALSE(type_unknown(parse_content_type("application/octet-stream")));
}

}  // namespace
}  // namespace nimbrel::app::capture
