// page_markdown over thirty real pages (Debian's Python, SQLite and Apache manuals, from
// scripts/install-deps) against a plain loop of gumbo_parse and gumbo_destroy_output over the
// same bytes. Goal <= 3.
#include <gumbo.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/capture/page_fetch.h"
#include "bench/bench_support.h"
#include "platform/html/tests/reference_pages.h"

namespace nb = nimbrel::bench;
using namespace nimbrel;

// Converts every reference page to Markdown for a number of rounds, then parses the same texts
// with gumbo alone for as many, and prints the ratio of the two times. All pages are read into
// memory first, so neither time includes the disk. A missing page or a failed conversion ends the
// run without a result.
int main() {
  std::vector<std::pair<std::string, std::string>> pages;  // text, address
  std::size_t bytes = 0;
  for (const auto& page : html::test::reference_pages()) {
    std::ifstream in(page.file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "missing %s: run scripts/install-deps\n", page.file.c_str());
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Counted before the next line, which moves the text out of the stream.
    bytes += text.str().size();
    pages.emplace_back(std::move(text).str(), page.url);
  }
  constexpr int rounds = 5;
  auto seconds = [](nb::Clock::time_point start) { return std::chrono::duration<double>(nb::Clock::now() - start).count(); };
  std::size_t markdown = 0;
  auto start = nb::Clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (const auto& [text, address] : pages) {
      auto converted = app::capture::page_markdown(text, address);
      if (!converted) {
        std::fprintf(stderr, "%s: %s\n", address.c_str(), converted.error().c_str());
        return 1;
      }
      // Summed over all rounds and divided by rounds when printed, which gives the Markdown size
      // of one pass.
      markdown += converted->markdown.size();
    }
  }
  const double ours = seconds(start);
  start = nb::Clock::now();
  std::size_t nodes = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const auto& [text, address] : pages) {
      GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size());
      // Read before the tree is destroyed. The sum also decides the exit code, so the plain loop
      // has a result that is used.
      nodes += output->root->v.element.children.length;
      gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
  }
  const double plain = seconds(start);
  std::printf("page_markdown: %zu pages, %.1f MB, %d rounds in %.3f s (%zu bytes of Markdown), gumbo alone %.3f s, "
              "ratio %.2f (goal <= 3)\n",
              pages.size(), static_cast<double>(bytes) / 1e6, rounds, ours, markdown / rounds, plain, ours / plain);
  return nodes > 0 ? 0 : 1;
}
