// Real pages (Debian's Python, SQLite and Apache manuals) against outside references: the
// article extractor in JavaScript with the converter in JavaScript (testing/pageref), and an
// older port of the extractor in Python as a second opinion. The pages come from
// scripts/install-deps; a missing one fails the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/html/dom.h"
#include "platform/html/markdown.h"
#include "platform/html/tests/reference_markdown.h"
#include "platform/html/tests/reference_pages.h"
#include "platform/html/readability.h"

namespace nimbrel::html {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// Runs of white space as one space, none at either end.
std::string folded(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Equal, or where the two first part, with some text around it.
::testing::AssertionResult same_text(std::string_view mine, std::string_view theirs) {
  if (mine == theirs) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < mine.size() && at < theirs.size() && mine[at] == theirs[at]) ++at;
  const std::size_t from = at > 60 ? at - 60 : 0;
  return ::testing::AssertionFailure() << "they part at byte " << at << " of " << mine.size() << "/" << theirs.size()
                                       << "\n  ours:   " << nlohmann::json(std::string(mine.substr(from, 160))).dump()
                                       << "\n  theirs: " << nlohmann::json(std::string(theirs.substr(from, 160))).dump();
}

struct Ours {
  std::string title, text, markdown;
};

Ours ours(const test::ReferencePage& page) {
  auto document = parse_document(slurp(page.file));
  EXPECT_TRUE(document) << page.file;
  if (!document) return {};
  auto article = extract_article(std::move(*document), page.url);
  EXPECT_TRUE(article) << page.file << ": " << (article ? "" : article.error());
  if (!article) return {};
  Ours out{article->title, article->content->text_content(), ""};
  out.markdown = to_markdown(*article->content);
  return out;
}

class PageOracle : public ::testing::Test {
 protected:
  static inline std::vector<test::ReferencePage> pages;
  static inline nlohmann::json reference;  // one entry per page
  static void SetUpTestSuite() {
    pages = test::reference_pages();
    const fs::path list = fs::temp_directory_path() / ("page-oracle-" + std::to_string(::getpid()) + ".txt");
    {
      std::ofstream out(list);
      for (const auto& p : pages) out << p.file.string() << '\t' << p.url << '\n';
    }
    reference = nlohmann::json::parse(run("NODE_PATH=/usr/share/nodejs node " NIMBREL_PAGEREF_DIR "/page_oracle.mjs " +
                                          list.string()),
                                      nullptr, false);
    fs::remove(list);
  }
};

TEST_F(PageOracle, ThePagesAreThere) {
  ASSERT_EQ(pages.size(), 30u);
  for (const auto& p : pages) EXPECT_TRUE(fs::is_regular_file(p.file)) << p.file << ": run scripts/install-deps";
  ASSERT_TRUE(reference.is_array()) << "the reference extractor did not run (scripts/install-deps)";
  ASSERT_EQ(reference.size(), pages.size());
}

// Where ours knowingly parts from the reference, by page (the file name's end).
bool listed(const std::map<std::string, std::string>& deviations, const fs::path& file) {
  for (const auto& [page, why] : deviations) {
    if (file.string().ends_with(page)) return true;
  }
  return false;
}

// Markdown: a link title holding a quotation mark is escaped (the reference leaves it bare and
// ends the title early); line breaks that the extractor turns into a paragraph inside inline
// code stay one code span (the reference writes its article out as HTML and reads it back,
// which splits the code at the paragraph).
const std::map<std::string, std::string> markdown_deviations = {
    {"reference/datamodel.html", "a link title with quotation marks"},
    {"mod/core.html", "a paragraph inside inline code"},
};

// The same title and article text after white-space folding, and the same Markdown but for
// our escaping of "<" and the deviations listed.
TEST_F(PageOracle, TitleTextAndMarkdownAsTheReference) {
  ASSERT_TRUE(reference.is_array() && reference.size() == pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(pages[i].file.string());
    const auto& theirs = reference[i];
    ASSERT_TRUE(theirs.is_object());
    const Ours mine = ours(pages[i]);
    EXPECT_EQ(mine.title, theirs["title"].get<std::string>());
    EXPECT_TRUE(same_text(folded(mine.text), folded(theirs["text"].get<std::string>()))) << "text";
    if (listed(markdown_deviations, pages[i].file)) continue;
    EXPECT_TRUE(same_text(test::as_the_reference_writes(mine.markdown, pages[i].url),
                          test::as_the_reference_writes(theirs["markdown"].get<std::string>(), pages[i].url)))
        << "markdown";
  }
}

// The older Python port keeps somewhat different blocks; at least 90 % of its article words are
// in ours. On three SQLite pages it keeps the site's header and menu too.
TEST_F(PageOracle, MostWordsOfTheOlderPort) {
  const std::map<std::string, std::string> deviations = {
      {"sqlite3/lang_select.html", "header and menu"},
      {"sqlite3/lang_createtable.html", "header and menu"},
      {"sqlite3/quickstart.html", "header and menu"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.file.string());
    if (listed(deviations, page.file)) continue;
    const std::string script =
        "import sys, lxml.html; from readability import Document; "
        "d = Document(open(sys.argv[1], encoding='utf-8', errors='replace').read(), url=sys.argv[2]); "
        "sys.stdout.write(lxml.html.fromstring(d.summary()).text_content())";
    const std::string theirs = run("/usr/bin/python3 -c \"" + script + "\" '" + page.file.string() + "' '" + page.url + "'");
    const auto mine = words(ours(page).text);
    const std::multiset<std::string> have(mine.begin(), mine.end());
    const auto wanted = words(theirs);
    ASSERT_FALSE(wanted.empty());
    std::size_t found = 0;
    for (const auto& w : wanted) found += have.contains(w);
    EXPECT_GE(static_cast<double>(found) / static_cast<double>(wanted.size()), 0.9) << found << " of " << wanted.size();
  }
}

// A <pre>'s text with its line breaks, without the final line feeds.
std::string pre_lines(const Node& n) {
  std::string out;
  for (const auto& c : n.children) {
    if (c->is_text()) out += c->text;
    else if (c->is("br")) out += '\n';
    else if (c->is_element()) out += pre_lines(*c);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

const Node* own_table(const Node& n) {
  for (const Node* p = n.parent; p != nullptr; p = p->parent) {
    if (p->is("table")) return p;
  }
  return nullptr;
}

// A cell's words, line breaks counting as spaces, without the marks that stay literal where the
// Markdown of a cell cannot say it: a link's or emphasis inside code, a list's bullets.
std::string cell_words(const Node& cell) {
  std::string text;
  for (const Node* n = &cell; n != nullptr;) {
    if (n->is_text()) text += n->text;
    if (n->is("br")) text += ' ';
    if (n->is_element() && !n->children.empty()) {
      n = n->children.front().get();
      continue;
    }
    while (n != &cell && n->next_sibling() == nullptr) n = n->parent;
    n = n == &cell ? nullptr : n->next_sibling();
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "](") == 0) {
      const std::size_t end = text.find(')', i);
      if (end != std::string::npos) i = end;
      continue;
    }
    if (std::string_view("[]*_`").find(text[i]) == std::string_view::npos) out += text[i];
  }
  return folded(out);
}

// A table's rows, each the words of its cells that hold any.
std::vector<std::vector<std::string>> cell_texts(const Node& table) {
  std::vector<std::vector<std::string>> rows;
  for (const Node* tr : table.descendants("tr")) {
    if (own_table(*tr) != &table) continue;
    std::vector<std::string> row;
    for (const auto& c : tr->children) {
      if (!c->is("td") && !c->is("th")) continue;
      if (std::string words = cell_words(*c); !words.empty()) row.push_back(std::move(words));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool has_header_row(const Node& table) {
  for (const Node* tr : table.descendants("tr")) {
    if (own_table(*tr) != &table) continue;
    if (tr->parent->is("thead")) return true;
    bool th = false, td = false;
    for (const auto& c : tr->children) th = th || c->is("th"), td = td || c->is("td");
    return th && !td;
  }
  return false;
}

bool inside(const Node& n, std::string_view tag) {
  for (const Node* p = n.parent; p != nullptr; p = p->parent) {
    if (p->is(tag)) return true;
  }
  return false;
}

bool in_heading(const Node& n) {
  for (const char* h : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
    if (inside(n, h)) return true;
  }
  return false;
}

// Pandoc reads our Markdown back as GitHub's Markdown: no raw HTML; every link target of the
// article is a link target of the rendering (but for links inside code, which stay literal text
// of the code span, as with the reference converter, and a heading's pilcrow link to itself,
// which is left out); every <pre> of the article is a code block of its lines, every table
// with a header row a table of its cells (those with text, row by row), and no heading keeps
// its pilcrow.
TEST_F(PageOracle, PandocReadsTheBlocksBack) {
  std::size_t blocks = 0, tables = 0;
  for (const auto& page : pages) {
    SCOPED_TRACE(page.file.string());
    const Ours mine = ours(page);
    const fs::path md = fs::temp_directory_path() / ("page-oracle-" + std::to_string(::getpid()) + ".md");
    std::ofstream(md, std::ios::binary) << mine.markdown;
    const std::string html = run("pandoc -f gfm -t html '" + md.string() + "'");
    fs::remove(md);
    auto rendered = parse_document(html);
    ASSERT_TRUE(rendered);
    for (const char* raw : {"script", "style", "iframe", "object", "embed", "form", "input"}) {
      EXPECT_TRUE((*rendered)->descendants(raw).empty()) << raw;
    }
    EXPECT_EQ(folded(mine.text).size() > 0, folded((*rendered)->text_content()).size() > 0);
    std::set<std::string> targets;
    for (const Node* a : (*rendered)->descendants("a")) targets.insert(std::string(a->attribute("href").value_or("")));
    auto source = parse_document(slurp(page.file));
    auto article = extract_article(std::move(*source), page.url);
    ASSERT_TRUE(article);
    for (const Node* a : article->content->descendants("a")) {
      const std::string href(a->attribute("href").value_or(""));
      if (!href.starts_with("http://") && !href.starts_with("https://")) continue;
      if (folded(a->text_content()).empty() && a->descendants("img").empty()) continue;
      if (in_heading(*a) && folded(a->text_content()) == "\u00B6") continue;
      if (inside(*a, "code") || inside(*a, "pre")) continue;
      EXPECT_TRUE(targets.contains(href)) << href;
    }

    // A table's cells are one line each, so what stands in them is checked as the table's text.
    auto flattened = [](const Node& n) {
      for (const Node* t = own_table(n); t != nullptr; t = own_table(*t)) {
        if (has_header_row(*t)) return true;
      }
      return false;
    };
    std::vector<std::string> pres, code_blocks;
    for (const Node* pre : article->content->descendants("pre")) {
      if (!flattened(*pre) && !folded(pre->text_content()).empty()) pres.push_back(pre_lines(*pre));
    }
    for (const Node* pre : (*rendered)->descendants("pre")) code_blocks.push_back(pre_lines(*pre));
    EXPECT_EQ(code_blocks, pres);
    std::vector<std::vector<std::vector<std::string>>> theirs, ours_read;
    for (const Node* table : article->content->descendants("table")) {
      if (!flattened(*table) && has_header_row(*table)) theirs.push_back(cell_texts(*table));
    }
    for (const Node* table : (*rendered)->descendants("table")) ours_read.push_back(cell_texts(*table));
    EXPECT_EQ(ours_read, theirs);
    for (const char* h : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
      for (const Node* heading : (*rendered)->descendants(h)) {
        EXPECT_EQ(heading->text_content().find("\u00B6"), std::string::npos) << heading->text_content();
      }
    }
    blocks += pres.size();
    tables += theirs.size();
  }
  // The pages hold many of both.
  EXPECT_GT(blocks, 500u);
  EXPECT_GT(tables, 25u);
}

}  // namespace
}  // namespace nimbrel::html
