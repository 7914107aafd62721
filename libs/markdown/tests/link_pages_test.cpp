// Pages as people write them (link_pages.json, shared with the window's link reader tests)
// through a rename: cmark's reading of each page, before and after, is the reference for
// what is text, code, HTML or a link. After the rename nothing but link destinations and
// wiki targets differs in cmark's reading, no link cmark reads (and no wiki link in its
// text) names a moved file any more, and the page's links and tags as the index reads
// them are the ones cmark's text and links hold.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <set>

#include "libs/markdown/lines.h"
#include "libs/markdown/link_rewriter.h"
#include "libs/markdown/parsed_page.h"
#include "libs/markdown/scan.h"
#include "platform/codec/percent.h"
#include "libs/markdown/tests/cmark_xml.h"
#include "testing/run_program.h"

namespace nimbrel::markdown {
namespace {

const std::vector<std::string> files = {"Home.md", "Plans.md", "Notes/Today.md", "Other.md", "Projects/Café Menu.md"};
const std::vector<Move> moves = {{"Plans.md", "Archive/Roadmap.md"},
                                 {"Notes/Today.md", "Journal/Today.md"},
                                 {"Projects/Café Menu.md", "Archive/Café Menu.md"}};

struct Row {
  std::string name, before, after;
  std::vector<std::string> links;  // "wiki:target" and "markdown:destination", in order
  std::optional<std::vector<std::string>> tags;
};

std::vector<Row> rows() {
  std::ifstream in(NIMBREL_SOURCE_DIR "/libs/markdown/tests/link_pages.json");
  const auto table = nlohmann::json::parse(in);
  std::vector<Row> out;
  for (const auto& row : table) {
    Row r{row.at("case"), row.at("before"), row.at("after"), row.at("links"), std::nullopt};
    if (row.contains("tags")) r.tags = row.at("tags").get<std::vector<std::string>>();
    out.push_back(std::move(r));
  }
  return out;
}

using test::unescape_xml;

// cmark's reading of a page: its nodes with text nodes given as their source (so that an
// escape stays visible) with wiki targets left out, the wiki targets of its text, and
// its links' destinations.
struct Reading {
  std::vector<std::string> nodes;
  std::vector<std::string> wiki;
  std::vector<std::string> destinations;
};

std::optional<Reading> cmark_reading(const std::string& text) {
  auto xml = testing::program_output({"cmark", "--to", "xml", "--sourcepos"}, {.input = text});
  if (!xml) return std::nullopt;
  const std::vector<SourceLine> lines = split_lines(text);
  static const std::regex sourcepos(R"re( sourcepos="(\d+):(\d+)-(\d+):(\d+)")re");
  static const std::regex destination(R"re( destination="([^"]*)")re");
  static const std::regex text_node(R"re(^\s*<text )re");
  // In "[[[Page]]" the link is the last two brackets'.
  static const std::regex wiki(R"re(\[\[([^\[\]|#\n]*)([|#][^\]\n]*)?\]\])re");
  Reading reading;
  bool in_autolink = false;
  std::istringstream stream(*xml);
  for (std::string node; std::getline(stream, node);) {
    std::smatch pos;
    const bool positioned = std::regex_search(node, pos, sourcepos);
    std::string source;
    if (positioned && node.find("<link ") != std::string::npos &&
        lines.at(std::stoul(pos[1]) - 1).text.substr(std::stoul(pos[2]) - 1).starts_with('<')) {
      in_autolink = true;  // its text is the address
    }
    if (node.find("</link>") != std::string::npos) in_autolink = false;
    if (positioned && !in_autolink && std::regex_search(node, text_node)) {
      // A text node stands on one line; columns count bytes from 1, but on a paragraph's
      // lazy line they count as if the container's markers were there.
      const std::string_view line = lines.at(std::stoul(pos[1]) - 1).text;
      const std::size_t from = std::stoul(pos[2]) - 1;
      const std::size_t length = std::stoul(pos[4]) - from;
      const std::string content = unescape_xml(node.substr(node.find('>') + 1, node.rfind("</text>") - node.find('>') - 1));
      for (std::size_t shift = 0; shift <= from; ++shift) {
        source = line.substr(from - shift, length);
        if (unescape_backslashes(source) == content) break;
      }
      // An escaped character is text, never the start of a link.
      std::string plain = source;
      for (std::size_t k = 0; k + 1 < plain.size(); ++k) {
        if (plain[k] == '\\' && is_ascii_punctuation(plain[k + 1])) plain[k] = plain[k + 1] = ' ';
      }
      for (std::sregex_iterator it(plain.begin(), plain.end(), wiki), end; it != end; ++it) {
        const std::string target = (*it)[1];
        const std::size_t first = target.find_first_not_of(' ');
        if (first != std::string::npos) reading.wiki.push_back(target.substr(first, target.find_last_not_of(' ') - first + 1));
      }
      source = std::regex_replace(plain, wiki, "[[…]]");
    }
    std::smatch link;
    if (std::regex_search(node, link, destination)) reading.destinations.push_back(unescape_xml(link[1]));
    node = std::regex_replace(std::regex_replace(node, sourcepos, ""), destination, "");
    if (!source.empty()) node = std::regex_replace(node, std::regex(">.*</text>"), ">" + source + "</text>");
    reading.nodes.push_back(node);
  }
  return reading;
}

// A destination as a path of the vault, as the page at the root names it; none for
// addresses and anchors.
std::optional<std::string> vault_path(const std::string& destination) {
  if (destination.empty() || destination.starts_with('#') || destination.find(':') != std::string::npos) return std::nullopt;
  return codec::percent_decode(destination.substr(0, destination.find('#')));
}

TEST(LinkPages, RenameChangesOnlyLinksCmarkReads) {
  if (!testing::program_available("cmark")) GTEST_SKIP() << "cmark is not installed";
  const LinkRewriter rewriter("", files, moves);
  PageIndex before_index, after_index;
  for (const std::string& file : files) before_index.add(file);
  for (const std::string& file : files) {
    std::string now = file;
    for (const Move& move : moves) {
      if (move.from == file) now = move.to;
    }
    after_index.add(now);
  }
  std::set<std::string> moved_from;
  for (const Move& move : moves) moved_from.insert(move.from);

  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const std::string after = rewriter.rewrite(row.before, "Home.md").value_or(row.before);
    EXPECT_EQ(after, row.after);

    const auto before_reading = cmark_reading(row.before);
    const auto after_reading = cmark_reading(after);
    ASSERT_TRUE(before_reading && after_reading) << "cmark did not run";
    EXPECT_EQ(after_reading->nodes, before_reading->nodes);
    for (const std::string& target : after_reading->wiki) {
      const auto old = before_index.resolve(target);
      EXPECT_FALSE(old && moved_from.contains(*old) && !after_index.resolve(target)) << "[[" << target << "]]";
    }
    for (const std::string& written : after_reading->destinations) {
      const auto path = vault_path(written);
      EXPECT_FALSE(path && moved_from.contains(*path)) << written;
    }

    // The page's links as the table gives them are the ones cmark reads.
    std::vector<std::string> wiki;
    std::set<std::string> markdown;
    for (const std::string& link : row.links) {
      if (link.starts_with("wiki:")) wiki.push_back(link.substr(5));
      else markdown.insert(link.substr(9));
    }
    EXPECT_EQ(before_reading->wiki, wiki);
    std::set<std::string> read;
    for (const std::string& written : before_reading->destinations) {
      if (auto path = vault_path(written)) read.insert(*path);
    }
    EXPECT_EQ(read, markdown);
  }
}

TEST(LinkPages, IndexReadsTheLinksAndTagsCmarkReads) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const ParsedPage page = parse_markdown(row.before);
    std::vector<std::string> found;
    std::vector<std::string_view> body;
    for (const SourceLine& line : split_lines(row.before)) body.push_back(line.text);
    const ReadableBody readable = read_body(body);
    auto destination = readable.destinations.begin();
    auto wiki = page.links.begin();
    // In line order, wiki links before Markdown links on a line, as the table lists them.
    for (std::size_t line = 0; line < body.size(); ++line) {
      for (; wiki != page.links.end() && wiki->line == line + 1; ++wiki) found.push_back("wiki:" + wiki->target);
      for (; destination != readable.destinations.end() && destination->line == line; ++destination) {
        const std::string_view written = body[line].substr(destination->start, destination->end - destination->start);
        if (auto path = destination_path(read_destination(written), destination->angle)) found.push_back("markdown:" + *path);
      }
    }
    EXPECT_EQ(found, row.links);
    if (row.tags) {
      EXPECT_EQ(page.tags, *row.tags);
    }
  }
}

TEST(LinkPages, CharacterReferencesInDestinationsReadAsCmarkReadsThem) {
  if (!testing::program_available("cmark")) GTEST_SKIP() << "cmark is not installed";
  // Every name HTML knows, in cmark's list as in ours, and numbers in and out of range.
  std::vector<std::string> written = {"&#0;",        "&#65;",     "&#x41;",       "&#X6f;",    "&#xD800;",
                                      "&#x10FFFF;",  "&#x110000;", "&#1234567;",  "&#12345678;", "&#x1234567;",
                                      "&#;",         "&#x;",      "&#65",         "&amp",      "&nosuchname;",
                                      "&Amp;",       "&amp;amp;", "&#38;#38;"};
  const auto listed = testing::program_output(
      {"python3", "-c", "import html.entities as e; print(' '.join(k[:-1] for k in e.html5 if k.endswith(';')))"});
  ASSERT_TRUE(listed) << "python3 did not run";
  const std::string& names = *listed;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = std::min(names.find_first_of(" \n", at), names.size());
    if (end > at) written.push_back("&" + names.substr(at, end - at) + ";");
    at = end + 1;
  }
  ASSERT_GT(written.size(), 2000u);
  std::string page;
  for (const std::string& w : written) page += "[x](a" + w + "b)\n\n";
  const auto xml = testing::program_output({"cmark", "--to", "xml"}, {.input = page});
  ASSERT_TRUE(xml);
  static const std::regex destination(R"re( destination="([^"]*)")re");
  std::vector<std::string> read;
  for (std::sregex_iterator it(xml->begin(), xml->end(), destination), end; it != end; ++it) {
    read.push_back(unescape_xml((*it)[1]));
  }
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Up to the fragment, which a reference to "#" opens as a "#" does.
    EXPECT_EQ(read_destination("a" + written[i] + "b").path, read[i].substr(0, read[i].find('#'))) << written[i];
  }
}

}  // namespace
}  // namespace nimbrel::markdown
