#include "platform/html/markdown.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/html/readability.h"
#include "testing/run_program.h"

namespace nimbrel::html {
namespace {

std::string convert(const std::string& html) {
  auto doc = parse_document(html);
  EXPECT_TRUE(doc);
  Node* body = (*doc)->descendants("body").front();
  return to_markdown(*body);
}

TEST(Markdown, SettingsOfTheCopy) {
  const std::string html =
      "<h1>Title</h1><h3>Sub</h3><p>Some <em>em</em> and <strong>strong</strong> and "
      "<a href='https://x.org/a_(b)'>a link</a>.</p>"
      "<ul><li>one</li><li>two<ul><li>inner</li></ul></li></ul><ol start='3'><li>three</li><li>four</li></ol>"
      "<pre><code class='language-cpp'>int x;\n```\n</code></pre><p>a<br>b</p><hr><blockquote><p>q</p></blockquote>";
  EXPECT_EQ(convert(html),
            "# Title\n\n### Sub\n\nSome _em_ and **strong** and [a link](https://x.org/a_(b)).\n\n"
            "*   one\n*   two\n    *   inner\n\n3.  three\n4.  four\n\n"
            "````cpp\nint x;\n```\n````\n\na  \nb\n\n* * *\n\n> q");
}

TEST(Markdown, NothingBecomesLiveMarkup) {
  struct Case {
    std::string html;
    std::string markdown;
  };
  const Case cases[] = {
      {"<p>a<script>alert(1)</script><style>p{}</style>b</p>", "ab"},
      {"<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>", "\\<script>alert(1)\\</script>"},
      {"<p><a href='javascript:alert(1)'>go</a> <a href='mailto:a@b.c'>mail</a></p>", "go [mail](mailto:a@b.c)"},
      {"<p><img src='data:image/png;base64,AA' alt='pic'><img src='https://x.org/i.png' alt='*'></p>",
       "pic![*](https://x.org/i.png)"},
      {"<form><p>x<input value=secret><textarea>t</textarea><button>b</button><select><option>o</select></p></form>", "x"},
      {"<p><iframe src='https://x.org'>i</iframe><object>o</object><noscript>n</noscript>z</p>", "z"},
      {"<p><a href='https://e.org' title='t \"q\"'>l</a></p>", "[l](https://e.org \"t \\\"q\\\"\")"},
      {"<p><a href='https://x.org/a)b'>l</a></p>", "[l](https://x.org/a\\)b)"},
      {"<p><img src='https://x.org/i.png' alt='a](javascript:x)' title='say \"hi\"'></p>",
       "![a\\](javascript:x)](https://x.org/i.png \"say \\\"hi\\\"\")"},
      {"<p>a<span>&nbsp;</span><code>x&nbsp;</code>b</p>", "a\u00A0`x`\u00A0b"},
      {"<p>- a * b _c_ [d] `e` # f</p><p>1. x</p><p># h</p>", "\\- a \\* b \\_c\\_ \\[d\\] \\`e\\` # f\n\n1\\. x\n\n\\# h"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.html), c.markdown) << c.html;
}

// A target or title holding white space, line breaks or markup stays inside its link.
TEST(Markdown, TargetsAndTitlesStayInTheLink) {
  struct Case {
    std::string html;
    std::string markdown;
  };
  const Case cases[] = {
      {"<p><a href='https://x.org/a b'>l</a></p>", "[l](https://x.org/a%20b)"},
      {"<p><a href='https://x.org/a\n# h'>l</a></p>", "[l](https://x.org/a%0A#%20h)"},
      {"<p><a href='https://x.org/\n\t\x0c'>l</a></p>", "[l](https://x.org/%0A%09%0C)"},
      {"<p><a href='https://x.org/<script>`\\\"'>l</a></p>", "[l](https://x.org/%3Cscript%3E%60%5C%22)"},
      {"<p><a href='https://x.org/a\u00a0b\u2028c'>l</a></p>", "[l](https://x.org/a%C2%A0b%E2%80%A8c)"},
      {"<p><a href='https://x.org/\u00e9)'>l</a></p>", "[l](https://x.org/\u00e9\\))"},
      {"<p><a href='https://x.org/' title='a\n# h\n- [ ] t'>l</a></p>", "[l](https://x.org/ \"a # h - [ ] t\")"},
      {"<p><img src='https://x.org/i b.png' alt='a\n# h' title='t\n\nu'></p>", "![a # h](https://x.org/i%20b.png \"t u\")"},
      {"<p><img src='data:x' alt='a\n# h'></p>", "a # h"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.html), c.markdown) << c.html;
}

// A hostile page through the extractor and the writer, read back by two Markdown readers from
// Debian: the page's targets plant no task, heading, script or image of their own.
TEST(Markdown, HostilePageTargetsPlantNothing) {
  std::string filler;
  for (int i = 0; i < 12; ++i) filler += "This paragraph is ordinary article text, long enough to be read as the article. ";
  const std::string html =
      "<html><head><title>Hostile</title></head><body><article><p>" + filler + "</p>"
      "<p>See <a href=\"http://exa mple.com/x\n- [ ] INJECTED-TASK \xF0\x9F\x93\x85 2020-01-01\n"
      "<script>alert(1)</script>\n# INJECTED-HEADING\">this link</a> and "
      "<img src=\"http://a b/x.png\n<img src=x onerror=alert(2)>\" alt=\"pic\"> "
      "<a href=\"https://e.org/\" title=\"t\n# INJECTED-TITLE\n- [ ] TITLE-TASK\">titled</a>.</p>"
      "<p>" + filler + "</p></article></body></html>";
  auto doc = parse_document(html);
  ASSERT_TRUE(doc);
  auto article = extract_article(std::move(*doc), "https://example.org/page");
  ASSERT_TRUE(article) << article.error();
  const std::string markdown = to_markdown(*article->content);
  ASSERT_NE(markdown.find("this link"), std::string::npos) << markdown;
  for (const std::string_view line_start : {"- [ ]", "#", "<"}) {
    EXPECT_EQ(markdown.find("\n" + std::string(line_start)), std::string::npos) << markdown;
  }

  const auto cmark = testing::run_program({"cmark", "--unsafe"}, {.input = markdown});
  ASSERT_TRUE(cmark && cmark->exit_code == 0) << "cmark is needed for this test";
  for (const char* bad : {"<h1", "<li", "<script", "<img src=\"x\"", "<img src=x"}) {
    EXPECT_EQ(cmark->output.find(bad), std::string::npos) << bad << " in " << cmark->output;
  }
  EXPECT_NE(cmark->output.find("<a href=\"http://exa%20mple.com/x%0A-%20%5B%20%5D%20INJECTED-TASK"), std::string::npos)
      << cmark->output;

  const auto pandoc = testing::run_program({"pandoc", "-f", "gfm", "-t", "native"}, {.input = markdown});
  ASSERT_TRUE(pandoc && pandoc->exit_code == 0) << "pandoc is needed for this test";
  for (const char* bad : {"Header", "BulletList", "RawBlock", "RawInline"}) {
    EXPECT_EQ(pandoc->output.find(bad), std::string::npos) << bad << " in " << pandoc->output;
  }
  EXPECT_NE(pandoc->output.find("Image"), std::string::npos) << pandoc->output;
}

// The common converter's defaults where ours has no rule of its own, on markup without "<" in
// text and without dropped elements, where the two must agree byte for byte.
TEST(Markdown, AgreesWithTurndown) {
  const std::vector<std::string> pages = {
      "<p>  spaced   <b> bold </b>text\n and <i>it</i></p><div>block<span> inline </span></div>",
      "<ul><li><p>para item</p></li><li>plain</li></ul><ol><li>x<ol><li>y</li></ol></li></ol>",
      "<p>code <code>a`b</code> and <code> c </code></p><pre>raw  pre\n  text</pre>",
      "<table><tr><th>h</th><td>d</td></tr></table><p><a href='https://e.org' title='a title'>l</a></p>",
      "<h2>H <em></em></h2><p>x<br><br>y</p><blockquote>a<p>b</p></blockquote>",
  };
  nlohmann::json input = pages;
  const std::string script =
      "const T = require('turndown'); const t = new T({headingStyle: 'atx', codeBlockStyle: 'fenced'});"
      "process.stdout.write(JSON.stringify(JSON.parse(process.argv[1]).map(h => t.turndown(h))));";
  auto node = testing::run_program({"node", "-e", script, input.dump()},
                                   {.environment = std::vector<std::string>{"NODE_PATH=/usr/share/nodejs",
                                                                            "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(node && node->exit_code == 0) << "node-turndown is needed for this test";
  const auto expected = nlohmann::json::parse(node->output);
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(convert(pages[i]), expected[i].get<std::string>()) << pages[i];
}

}  // namespace
}  // namespace nimbrel::html
