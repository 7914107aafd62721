/*
 * Checks how the main article is picked out of a parsed page: which text stays, which title it
 * gets, how addresses are made absolute and which errors come back. A page goes through
 * parse_document(), its tree is moved into extract_article() with the page's address, and the
 * result is read as text or written out as HTML. Two tests share the sample page, one of them
 * inserting markup into it, while the title rules are tried on article_title() alone.
 */
#include "platform/html/readability.h"

#include <gtest/gtest.h>

namespace nimbrel::html {
namespace {

// The HTML delimiter is needed because the text holds )" after void(0), which would end a plain
// raw string. Other tests lean on details here: "<title>" and "<p><img" mark the places for
// insertions, and the relative addresses notes/depth.html and img/tree.png are resolved against
// different bases.
const char* const page = R"HTML(<!doctype html><html><head>
<title>How a parser reads deeply nested pages | Example Site</title></head><body>
<header class="site-header"><nav><a href="/">Home</a> <a href="/about">About</a></nav></header>
<div id="sidebar" class="sidebar"><h3>Popular</h3><ul><li><a href="/1">One</a></li><li><a href="/2">Two</a></li></ul></div>
<div class="content"><article>
<h1>How a parser reads deeply nested pages</h1>
<p>Parsers for the web build a tree of elements from the tags of a page, closing elements that the markup leaves open, and the rules for that are long and full of exceptions, so that every parser has its own quirks.</p>
<p>When a page nests thousands of elements inside each other, some parsers slow down badly, because every new element makes them look at all the open ones again, which adds up to a cost that grows with the square of the depth.</p>
<p>A cheap pass over the tags before the real parse can catch such pages: it counts how deep the elements would nest, as the tree building would nest them, and refuses pages that go too deep. See <a href="notes/depth.html">the notes</a> and <a href="javascript:void(0)">this</a>.</p>
<p><img src="img/tree.png" alt="a tree"></p>
</article></div>
<div class="comments"><p>Comment one, with a few words, but not many, so it stays short, short, short.</p></div>
<footer class="footer"><p>Copyright Example Site, all rights reserved, nothing to see here at all.</p></footer>
</body></html>)HTML";

TEST(Readability, FindsTheArticleAndItsTitle) {
  auto doc = parse_document(page);
  ASSERT_TRUE(doc);
  auto article = extract_article(std::move(*doc), "https://example.org/posts/parser.html");
  ASSERT_TRUE(article) << article.error();
  // The site name after the bar is cut off, since the part before it is long enough to stand as a
  // title. TitleRules has the opposite case, "Short | Site".
  EXPECT_EQ(article->title, "How a parser reads deeply nested pages");
  const std::string text = article->content->text_content();
  EXPECT_NE(text.find("Parsers for the web build a tree"), std::string::npos);
  EXPECT_NE(text.find("refuses pages that go too deep"), std::string::npos);
  for (const char* boilerplate : {"Popular", "Home", "Comment one", "Copyright"}) {
    EXPECT_EQ(text.find(boilerplate), std::string::npos) << boilerplate;
  }
  const std::string html = outer_html(*article->content);
  // A relative address replaces the last part of the page's path: against /posts/parser.html,
  // notes/depth.html becomes /posts/notes/depth.html.
  EXPECT_NE(html.find("href=\"https://example.org/posts/notes/depth.html\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"https://example.org/posts/img/tree.png\""), std::string::npos);
  EXPECT_EQ(html.find("javascript:"), std::string::npos);
}

// Relative links and pictures are read against the first <base href> (itself read against the
// page's address), and the page's address where there is none or it does not parse; code keeps
// its language class alone.
TEST(Readability, AddressesFollowTheBaseAndCodeKeepsItsLanguage) {
  struct Case {
    std::string head, base;
  };
  // The third case has three <base> elements: the first has no href and is passed over, the second
  // counts and the third is ignored. Its address ends in a/b, so the directory that links are read
  // against is a/. The last case has a space in the host name, which doesn't parse, so the page's
  // own address is used.
  const Case cases[] = {
      {"", "https://example.org/posts/"},
      {"<base href='/docs/v2/'>", "https://example.org/docs/v2/"},
      {"<base target='_blank'><base href='https://cdn.example.net/a/b'><base href='https://other.example/'>",
       "https://cdn.example.net/a/"},
      {"<base href='https://exa mple.org/'>", "https://example.org/posts/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    std::string html = page;
    // Replacing zero characters inserts the text before the landmark. If the landmark were gone
    // from the page, find() would give npos and replace() would throw.
    html.replace(html.find("<title>"), 0, c.head);
    html.replace(html.find("<p><img"), 0, "<pre><code class='hljs language-js x'>let a;</code></pre>");
    auto doc = parse_document(html);
    ASSERT_TRUE(doc);
    auto article = extract_article(std::move(*doc), "https://example.org/posts/parser.html");
    ASSERT_TRUE(article) << article.error();
    const std::string out = outer_html(*article->content);
    EXPECT_NE(out.find("href=\"" + c.base + "notes/depth.html\""), std::string::npos) << out;
    EXPECT_NE(out.find("src=\"" + c.base + "img/tree.png\""), std::string::npos) << out;
    // Of the three classes only language-js is left, which is the one the Markdown writer reads
    // the language from.
    EXPECT_NE(out.find("<code class=\"language-js\">let a;</code>"), std::string::npos) << out;
  }
}

TEST(Readability, RefusesWhatItCannotRead) {
  auto doc = parse_document("<p>x</p>");
  ASSERT_TRUE(doc);
  // The address has no scheme, so there is nothing to resolve links against, and the call gives an
  // error, not an article with relative links.
  auto relative = extract_article(std::move(*doc), "posts/parser.html");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "the page address is not absolute");
  auto empty = parse_document("<html><body></body></html>");
  ASSERT_TRUE(empty);
  // The address is a good one this time, so the error can only come from the empty body.
  auto none = extract_article(std::move(*empty), "https://example.org/");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no article found");
}

// A section whose links outweigh its text goes, unless it holds a data table (a table with
// header cells): then the section stays with the table.
TEST(Readability, SectionsWithDataTablesStay) {
  const std::string prose =
      "<p>Prose of the article that goes on for long enough, with commas, clauses and words, so that the scoring picks "
      "this element as the article and keeps the rest of it around, with more words after the first ones.</p>";
  // The braces are a plain marker that the lambda below replaces by hand, once per page, with the
  // table or with nothing.
  const std::string section = "<div class='section'>{}<p><a href='/a'>one link</a> and <a href='/b'>another link</a> "
                              "and <a href='/c'>a third link</a></p></div>";
  // Inside this test the name page means this lambda and hides the sample page above. The section
  // stands between long paragraphs, so it is judged as a part of the article and not as the
  // article itself.
  auto page = [&](const std::string& inside) {
    std::string s = section;
    s.replace(s.find("{}"), 2, inside);
    return "<html><body><article>" + prose + prose + s + prose + "</article></body></html>";
  };
  auto text_of = [](const std::string& html) {
    auto doc = parse_document(html);
    auto article = extract_article(std::move(*doc), "https://example.org/");
    return article ? article->content->text_content() : std::string("<none>");
  };
  // The same section without a table must go. This shows that the table is what keeps it in the
  // next check.
  EXPECT_EQ(text_of(page("")).find("one link"), std::string::npos);
  // The header cell is a link itself, so the table brings more link text along with its short
  // value. The section stays because of the <th>.
  const std::string kept = text_of(page("<table><tr><th><a href='/d'>Name:</a></th><td>value</td></tr></table>"));
  EXPECT_NE(kept.find("one link"), std::string::npos) << kept;
  EXPECT_NE(kept.find("value"), std::string::npos) << kept;
}

TEST(Readability, TitleRules) {
  struct Case {
    const char* head;
    const char* title;
  };
  // A title is cut at a bar or colon only if enough words remain. The meta tag wins over <title>
  // and loses the spaces at its ends. A very short <title> gives way to a single <h1> of 36
  // characters, but not to one of 20.
  const Case cases[] = {
      {"<title>Short | Site</title>", "Short | Site"},  // too few words left: the whole title stays
      {"<title>Site name: A much longer headline of the page</title>", "A much longer headline of the page"},
      {"<title>x</title><meta property='og:title' content=' From the meta tag '>", "From the meta tag"},
      {"<title>Hi</title><h1>The one and only first-level heading</h1>", "The one and only first-level heading"},
      {"<title>Hi</title><h1>Four words long here</h1>", "Hi"},  // too short a heading keeps the title
  };
  for (const auto& c : cases) {
    auto doc = parse_document(std::string("<html><head>") + c.head + "</head><body></body></html>");
    ASSERT_TRUE(doc);
    // The title is asked for directly because these bodies hold no article, and extract_article()
    // gives an error for an empty page.
    EXPECT_EQ(article_title(**doc), c.title) << c.head;
  }
}

}  // namespace
}  // namespace nimbrel::html
