#include "app/capture/page_charset.h"

#include <gtest/gtest.h>

#include "app/capture/page_fetch.h"
#include "platform/html/dom.h"
#include "platform/unicode/charset.h"
#include "testing/run_program.h"

namespace nimbrel::app::capture {
namespace {

// `text` through Python's codec: "encode" gives its bytes in that codec, "decode" reads bytes
// in it (both from and to UTF-8).
std::string python(const std::string& text, const std::string& how, const std::string& codec) {
  const std::string script = how == "encode"
                                 ? "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode().encode(sys.argv[1]))"
                                 : "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode(sys.argv[1]).encode())";
  const auto run = testing::run_program({"/usr/bin/python3", "-c", script, codec}, {.input = text});
  EXPECT_TRUE(run && run->exit_code == 0) << how << " " << codec;
  return run ? run->output : std::string();
}

std::string page(const std::string& head, const std::string& title, const std::string& sentence) {
  std::string body;
  for (int i = 0; i < 6; ++i) body += "<p>" + sentence + " " + sentence + "</p>\n";
  return "<html><head>" + head + "<title>" + title + "</title></head><body><article><h1>" + title + "</h1>\n" + body +
         "</article></body></html>";
}

// As a browser reads a page: what its answer or its mark says is settled; else the early
// declaration or the bytes give a guess, and a <meta> further in that names another encoding
// has the page read again in it. With no declaration at all, bytes that are not UTF-8 are
// windows-1252, as browsers in most locales read them; Python's codecs say what that gives.
TEST(PageCharset, AsABrowserDecidesIt) {
  const std::string cyrillic_title = "\u0421\u0442\u0430\u0442\u044C\u044F \u0434\u043B\u044F \u043F\u0440\u043E\u0432\u0435\u0440\u043A\u0438";
  const std::string cyrillic = "\u042D\u0442\u043E \u0442\u0435\u043A\u0441\u0442 \u0441\u0442\u0430\u0442\u044C\u0438, "
                               "\u0434\u043E\u0441\u0442\u0430\u0442\u043E\u0447\u043D\u043E \u0434\u043B\u0438\u043D\u043D\u044B\u0439 "
                               "\u0434\u043B\u044F \u0447\u0442\u0435\u043D\u0438\u044F \u0438 \u043F\u0440\u043E\u0432\u0435\u0440\u043A\u0438.";
  const std::string french_title = "Caf\u00E9 cr\u00E8me";
  const std::string french = "Le caf\u00E9 cr\u00E8me co\u00FBte trois euros, \u00E0 emporter ou sur place, un plaisir du matin.";
  const std::string late(1100, ' ');  // past the first 1,024 bytes, where the prescan stops
  struct Case {
    std::string label;
    std::string head;
    bool french;            // else the Cyrillic page
    std::string written;    // the codec it is served in
    std::optional<std::string> transport;
    std::string read_as;    // the codec a browser reads it in
  };
  const Case cases[] = {
      {"windows-1251, no declaration", "", false, "cp1251", std::nullopt, "cp1252"},
      {"windows-1252, declared late", "<style>" + late + "</style><meta charset=\"windows-1252\">", true, "cp1252",
       std::nullopt, "cp1252"},
      {"windows-1251, declared late", "<style>" + late + "</style><meta charset=\"windows-1251\">", false, "cp1251",
       std::nullopt, "cp1251"},
      {"koi8-r by http-equiv, late",
       "<style>" + late + "</style><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">", false,
       "koi8-r", std::nullopt, "koi8-r"},
      {"UTF-8, no declaration", "", false, "utf-8", std::nullopt, "utf-8"},
      {"the answer's charset over a late meta", "<style>" + late + "</style><meta charset=\"koi8-r\">", false, "cp1251",
       "windows-1251", "cp1251"},
      {"a late meta in a template counts for nothing",
       "<style>" + late + "</style><template><meta charset=\"koi8-r\"></template>", true, "cp1252",
       std::nullopt, "cp1252"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string& title = c.french ? french_title : cyrillic_title;
    const std::string& sentence = c.french ? french : cyrillic;
    const std::string bytes = python(page(c.head, title, sentence), "encode", c.written);
    ASSERT_FALSE(bytes.empty());
    auto copied = captured_page_markdown(bytes, c.transport, "http://93.184.216.34/web/page.html");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->title, python(python(title, "encode", c.written), "decode", c.read_as));
    EXPECT_EQ(copied->markdown.find("\uFFFD"), std::string::npos) << copied->markdown;
    const std::string read = python(python(sentence, "encode", c.written), "decode", c.read_as);
    EXPECT_NE(copied->markdown.find(read), std::string::npos) << read << "\nin\n" << copied->markdown;
  }
}

TEST(PageCharset, FirstGuessesAndTheirDeclarations) {
  EXPECT_EQ(html_first_encoding("\xEF\xBB\xBF<p>x", "koi8-r").encoding, "UTF-8");
  EXPECT_FALSE(html_first_encoding("<p>x", "koi8-r").tentative);
  EXPECT_EQ(html_first_encoding("<p>caf\xE9", std::nullopt).encoding, "windows-1252");
  EXPECT_TRUE(html_first_encoding("<p>caf\xE9", "klingon").tentative);
  EXPECT_EQ(html_first_encoding("<meta charset=gbk><p>x", std::nullopt).encoding, "GBK");
  EXPECT_EQ(text_answer_encoding("caf\xE9", std::nullopt), "windows-1252");
  EXPECT_EQ(text_answer_encoding("caf\xC3\xA9", std::nullopt), "UTF-8");
  EXPECT_EQ(text_answer_encoding("caf\xE9", "windows-1251"), "windows-1251");
  const std::pair<std::string, std::optional<std::string>> metas[] = {
      {"<meta charset=bogus><meta charset=koi8-r>", "KOI8-R"},
      {"<meta http-equiv=CONTENT-TYPE content='text/html; CHARSET=\"gbk\"'>", "GBK"},
      {"<meta content='text/html; charset=gbk'>", std::nullopt},
      {"<meta charset=utf-16le>", "UTF-8"},
      {"<p>none</p>", std::nullopt},
  };
  for (const auto& [html, encoding] : metas) {
    auto document = html::parse_document(html);
    ASSERT_TRUE(document);
    const auto found = parsed_meta_encoding(**document);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, encoding) << html;
  }
}

}  // namespace
}  // namespace nimbrel::app::capture
