#include "platform/html/markdown.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
