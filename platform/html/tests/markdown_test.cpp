/*
 * Checks the writer that turns a parsed HTML tree into Markdown, by comparing its whole output for
 * small HTML strings with literal text. The cases go through convert(), except the hostile page,
 * which passes through extract_article() first. Equal text does not show how a Markdown reader
 * takes it, so some tests also hand the output to cmark or pandoc and look at what those read, and
 * one compares it with the JavaScript converter run under node. These programs must be installed,
 * since a run that fails also fails its test.
 */
#include "platform/html/markdown.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/html/readability.h"
#include "testing/run_program.h"

namespace nimbrel::html {
namespace {

// The cases are mostly fragments without a body tag, so this counts on the parser to supply one:
// front() needs at least one element. The body belongs to the local document, and the Markdown is
// written out before that document goes away.
std::string convert(const std::string& html) {
  auto doc = parse_document(html);
  EXPECT_TRUE(doc);
  Node* body = (*doc)->descendants("body").front();
  return to_markdown(*body);
}

TEST(Markdown, SettingsOfTheCopy) {
  // The code block holds a line of three backticks and the link address holds a pair of round
  // brackets, so that the fence and the link target are tried on text that could end them early.
  const std::string html =
      "<h1>Title</h1><h3>Sub</h3><p>Some <em>em</em> and <strong>strong</strong> and "
      "<a href='https://x.org/a_(b)'>a link</a>.</p>"
      "<ul><li>one</li><li>two<ul><li>inner</li></ul></li></ul><ol start='3'><li>three</li><li>four</li></ol>"
      "<pre><code class='language-cpp'>int x;\n```\n</code></pre><p>a<br>b</p><hr><blockquote><p>q</p></blockquote>";
  // The fence grows to four backticks because the code has a run of three. The balanced brackets
  // in a_(b) need no backslash. A list marker with its padding is four columns wide, which is why
  // the inner item is indented by four spaces. The ordered list counts on from its start
  // attribute, and a <br> becomes two spaces before the line feed.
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
  // Dropped elements take their contents along, while a refused address loses only the link or
  // picture: the link text or the alt text stays. Escaping depends on the place: "#" and "-" get a
  // backslash at the start of a block, but the "#" later in the line stays bare. A no-break space
  // at the end of code moves out behind the closing backtick. In an alt text "]" is escaped, since
  // it would end the label.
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
  // Twelve sentences on each side of the hostile paragraph give the extractor enough plain text to
  // take the whole as the article.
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
  // The tree moves into the extractor, so doc must not be used after this.
  auto article = extract_article(std::move(*doc), "https://example.org/page");
  ASSERT_TRUE(article) << article.error();
  const std::string markdown = to_markdown(*article->content);
  // The checks that follow look for things that must be absent, and would pass on an article that
  // had lost the hostile paragraph. Its link text must therefore be there first.
  ASSERT_NE(markdown.find("this link"), std::string::npos) << markdown;
  // Only markers right after a line feed count, since that is where they would open a task, a
  // heading or an HTML block. The same characters inside a line do no harm.
  for (const std::string_view line_start : {"- [ ]", "#", "<"}) {
    EXPECT_EQ(markdown.find("\n" + std::string(line_start)), std::string::npos) << markdown;
  }

  // Without --unsafe cmark leaves raw HTML out of its output, and the searches for tags would pass
  // whatever the Markdown held.
  const auto cmark = testing::run_program({"cmark", "--unsafe"}, {.input = markdown});
  ASSERT_TRUE(cmark && cmark->exit_code == 0) << "cmark is needed for this test";
  // The injected picture is looked for with and without quotes around its source. The page's real
  // picture has a longer address and matches neither.
  for (const char* bad : {"<h1", "<li", "<script", "<img src=\"x\"", "<img src=x"}) {
    EXPECT_EQ(cmark->output.find(bad), std::string::npos) << bad << " in " << cmark->output;
  }
  // The target must arrive whole in its encoded form, with %0A for the line feed and %20 for the
  // space, so dropping the link would not pass either.
  EXPECT_NE(cmark->output.find("<a href=\"http://exa%20mple.com/x%0A-%20%5B%20%5D%20INJECTED-TASK"), std::string::npos)
      << cmark->output;

  // The native format prints pandoc's own tree with its constructor names, so the searches are
  // about structure. They are case-sensitive: the words INJECTED-HEADING inside a target don't
  // match Header.
  const auto pandoc = testing::run_program({"pandoc", "-f", "gfm", "-t", "native"}, {.input = markdown});
  ASSERT_TRUE(pandoc && pandoc->exit_code == 0) << "pandoc is needed for this test";
  for (const char* bad : {"Header", "BulletList", "RawBlock", "RawInline"}) {
    EXPECT_EQ(pandoc->output.find(bad), std::string::npos) << bad << " in " << pandoc->output;
  }
  EXPECT_NE(pandoc->output.find("Image"), std::string::npos) << pandoc->output;
}

// Pandoc's HTML of a Markdown text, parsed.
std::unique_ptr<Node> pandoc_html(const std::string& markdown) {
  // With highlighting off, the class on <pre> is the bare language name, which the code block test
  // compares.
  const auto pandoc = testing::run_program({"pandoc", "-f", "gfm", "-t", "html", "--no-highlight"}, {.input = markdown});
  // ASSERT_TRUE returns without a value and so can't stand in a function that returns one. The
  // failure is recorded here and the function goes on.
  EXPECT_TRUE(pandoc && pandoc->exit_code == 0) << "pandoc is needed for this test";
  auto doc = parse_document(pandoc ? pandoc->output : "");
  EXPECT_TRUE(doc);
  // Callers use the result without a check, so a failed parse gives them an empty element, not
  // null.
  return doc ? std::move(*doc) : make_element("div");
}

// Every <pre> is a code block of its lines (line breaks included), fenced beyond any run of
// backticks that could close it, in the language its or its code's "language-" class names
// when an info string can carry that name. Pandoc reads each back as the same lines.
TEST(Markdown, CodeBlocksKeepTheirLinesAndLanguage) {
  struct Case {
    std::string html, markdown, lines, language;
  };
  // In the last case three spaces stand before the backticks. Markdown still takes such a line as
  // a closing fence, so the fence around it needs four. Inside code, "<" and "#" get no backslash.
  // A final <br> or line feed adds no empty line. Of "language-a`b language-" the first name holds
  // a backtick, which an info string after a backtick fence can't carry, and the second is empty,
  // so no language is written.
  const Case cases[] = {
      {"<pre>line one\n  line <b>two</b>\n\nlast</pre>", "```\nline one\n  line two\n\nlast\n```", "line one\n  line two\n\nlast", ""},
      {"<pre>a<br>b<br></pre>", "```\na\nb\n```", "a\nb", ""},
      {"<pre><code class='hljs language-python'>print(1)\n</code></pre>", "```python\nprint(1)\n```", "print(1)", "python"},
      {"<pre class='language-c++'><code>x++;</code></pre>", "```c++\nx++;\n```", "x++;", "c++"},
      {"<pre class='language-sh'>$ <code>ls</code> -l</pre>", "```sh\n$ ls -l\n```", "$ ls -l", "sh"},
      {"<pre><code class='language-a`b language-'>x</code></pre>", "```\nx\n```", "x", ""},
      {"<pre>   ```\n&lt;script&gt;alert(1)&lt;/script&gt;\n# not a heading</pre>",
       "````\n   ```\n<script>alert(1)</script>\n# not a heading\n````", "   ```\n<script>alert(1)</script>\n# not a heading", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const std::string markdown = convert(c.html);
    EXPECT_EQ(markdown, c.markdown);
    const auto read = pandoc_html(markdown);
    const auto pres = read->descendants("pre");
    // Stops here if the count is off, because pres[0] is read below.
    ASSERT_EQ(pres.size(), 1u) << outer_html(*read);
    std::string text = pres[0]->text_content();
    // At most one line feed comes off, so an extra empty line at the end of the code would still
    // show.
    if (text.ends_with('\n')) text.pop_back();
    EXPECT_EQ(text, c.lines);
    EXPECT_EQ(pres[0]->attribute("class").value_or(""), c.language);
    EXPECT_TRUE(read->descendants("script").empty() && read->descendants("h1").empty());
  }
}

// A table whose first row is a header row is a pipe table: a cell on one line, its pipes
// escaped, spanned cells left empty and rows filled out to the widest; pandoc reads back the
// same cells. Other tables stay blocks of text.
TEST(Markdown, TablesWithAHeaderRow) {
  struct Case {
    std::string html, markdown;
    std::vector<std::vector<std::string>> cells;  // as pandoc reads them; none: no table
  };
  // Row by row, the spans work out like this: "wide" covers two columns, so an empty cell follows
  // it. "tall" covers two rows, so the row of b2 and c2 starts with an empty cell. "short" is
  // filled out to three. A row inside <thead> is a header row even with <td> cells, while a first
  // row that mixes <th> and <td> is not. Pipes are escaped inside code too, because Markdown
  // splits a row into cells before it reads code spans.
  const Case cases[] = {
      {"<table><thead><tr><td>Name</td><td>Use</td></tr></thead><tbody><tr><td>ls</td><td>lists <em>files</em></td></tr>"
       "<tr><td><a href='https://x.org/p'>p|q</a></td><td><code>a|b</code></td></tr></tbody></table>",
       "| Name | Use |\n| --- | --- |\n| ls | lists _files_ |\n| [p\\|q](https://x.org/p) | `a\\|b` |",
       {{"Name", "Use"}, {"ls", "lists files"}, {"p|q", "a|b"}}},
      {"<table><caption>Sizes</caption><tr><th>A</th><th>B</th><th>C</th></tr><tr><td colspan=2>wide</td><td>c</td></tr>"
       "<tr><td rowspan=2>tall</td><td>b1</td><td>c1</td></tr><tr><td>b2</td><td>c2</td></tr><tr><td>short</td></tr></table>",
       "Sizes\n\n| A | B | C |\n| --- | --- | --- |\n| wide |  | c |\n| tall | b1 | c1 |\n|  | b2 | c2 |\n| short |  |  |",
       {{"A", "B", "C"}, {"wide", "", "c"}, {"tall", "b1", "c1"}, {"", "b2", "c2"}, {"short", "", ""}}},
      {"<table><tr><th>Step</th></tr><tr><td><p>one</p><p>two<br>three</p></td></tr></table>",
       "| Step |\n| --- |\n| one two three |", {{"Step"}, {"one two three"}}},
      {"<table><tr><td>no</td><td>header</td></tr><tr><td>x</td><td>y</td></tr></table>", "no\n\nheader\n\nx\n\ny", {}},
      {"<table><tr><th>h</th><td>d</td></tr></table>", "h\n\nd", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const std::string markdown = convert(c.html);
    EXPECT_EQ(markdown, c.markdown);
    const auto read = pandoc_html(markdown);
    std::vector<std::vector<std::string>> cells;
    for (const Node* tr : read->descendants("tr")) {
      // A row is added before its cells are read. Output without a table leaves the list empty,
      // which is what the last two cases expect.
      cells.emplace_back();
      for (const auto& cell : tr->children) {
        if (cell->is("td") || cell->is("th")) cells.back().push_back(cell->text_content());
      }
    }
    EXPECT_EQ(cells, c.cells);
  }
}

// A heading's link to itself shown as a pilcrow or a link sign is left out; any other link stays.
TEST(Markdown, HeadingsLoseTheirPermalinks) {
  // The link may stand before or after the heading's text, and spaces or a variation selector
  // around the sign make no difference. The last line shows that the rule holds for headings only:
  // the same pilcrow link stays in a paragraph.
  EXPECT_EQ(convert("<h2>Usage<a class='headerlink' href='https://x.org/#usage' title='Link'>\u00B6</a></h2>"
                    "<h3><a href='https://x.org/#a'> \U0001F517\uFE0F </a> Arguments</h3>"
                    "<h3>See <a href='https://x.org/b'>the guide</a></h3>"
                    "<p>Para <a href='https://x.org/#p'>\u00B6</a></p>"),
            "## Usage\n\n### Arguments\n\n### See [the guide](https://x.org/b)\n\nPara [\u00B6](https://x.org/#p)");
}

// The common converter's defaults where ours has no rule of its own, on markup without "<" in
// text and without dropped elements, where the two must agree byte for byte.
TEST(Markdown, AgreesWithTurndown) {
  // The table here mixes <th> and <td> in its first row, so it stays text on both sides. A page
  // with a real header row would not fit this list, as it becomes a pipe table here.
  const std::vector<std::string> pages = {
      "<p>  spaced   <b> bold </b>text\n and <i>it</i></p><div>block<span> inline </span></div>",
      "<ul><li><p>para item</p></li><li>plain</li></ul><ol><li>x<ol><li>y</li></ol></li></ol>",
      "<p>code <code>a`b</code> and <code> c </code></p><pre><code>raw  pre\n  text</code></pre>",
      "<table><tr><th>h</th><td>d</td></tr></table><p><a href='https://e.org' title='a title'>l</a></p>",
      "<h2>H <em></em></h2><p>x<br><br>y</p><blockquote>a<p>b</p></blockquote>",
  };
  // All pages travel as one JSON array and come back as one in the same order, so node starts only
  // once and index i means the same page on both sides.
  nlohmann::json input = pages;
  // Turndown's defaults are underlined headings and indented code, so both options have to be set
  // to match this writer.
  const std::string script =
      "const T = require('turndown'); const t = new T({headingStyle: 'atx', codeBlockStyle: 'fenced'});"
      "process.stdout.write(JSON.stringify(JSON.parse(process.argv[1]).map(h => t.turndown(h))));";
  // Code given with -e has no script path, so the first argument after it is process.argv[1].
  // NODE_PATH lets require() find the system's turndown package.
  auto node = testing::run_program({"node", "-e", script, input.dump()},
                                   {.environment = std::vector<std::string>{"NODE_PATH=/usr/share/nodejs",
                                                                            "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(node && node->exit_code == 0) << "node-turndown is needed for this test";
  const auto expected = nlohmann::json::parse(node->output);
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(convert(pages[i]), expected[i].get<std::string>()) << pages[i];
}

}  // namespace
}  // namespace nimbrel::html
