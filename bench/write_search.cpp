// Headless `nimbrel --cmd fs_write` of a page and then `nimbrel --cmd search` for a word of
// it, in a local copy of 10,000 indexed pages, against two `sqlite3` runs on an FTS5 table
// of the same pages: the insert of the page, then the MATCH. Goal: ratio <= 2.
// The program is found beside the benchmark's build folder (../src/nimbrel), or given as the
// first argument. The processor time of the runs is shown too: on a busy machine it varies much
// less than the wall time.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "bench/search_pages.h"

namespace nb = nimbrel::bench;

namespace {

constexpr const char* vault = "01HZX3Q7N7B0V5Y8K4W2C6M9AB";
constexpr int pages = 10'000, runs = 11;

// A word no generated page holds: letters only, so that both tokenizers see one token.
std::string marker(int i) {
  std::string out = "zyxmark";
  for (int n = i + 1; n > 0; n /= 26) out += static_cast<char>('a' + n % 26);
  return out;
}

std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const nb::fs::path program = nb::nimbrel_program(argc, argv);
  if (program.empty()) return 1;
  nb::TempDir temp("write-search");
  if (temp.path().empty()) return 1;
  const nb::fs::path data = temp.path() / "data", copy = temp.path() / "copy", db = temp.path() / "fts.db";
  nb::fs::create_directories(data);
  const auto texts = nb::write_search_vault(copy, pages);
  std::ofstream(data / "prefs.json")
      << R"({"servers":[{"url":"http://127.0.0.1:9","serverId":"01HZX3Q7N7B0V5Y8K4W2C6M9AC","name":"s","username":"u"}]})";
  const nlohmann::json registry = {
      {"vaults",
       {{{"id", vault},
         {"server", "http://127.0.0.1:9"},
         {"localPath", copy.string()},
         {"summary", {{"role", "owner"}, {"via", "owner"}, {"name", "Notes"}, {"home", {{"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"}}}}}}}}};
  std::ofstream(data / "vaults.json") << registry.dump();
  ::setenv("NIMBREL_KEYCHAIN", "memory", 1);
  ::setenv("NIMBREL_LOG", "", 1);
  ::setenv("NIMBREL_APP_DATA", data.c_str(), 1);

  // The copy's first run takes in and indexes all pages; the timed runs start from there.
  if (!nb::run_quiet({program.string(), "--cmd", "search", R"({"q":"kaloka"})"})) {
    std::fprintf(stderr, "the first search failed\n");
    return 1;
  }
  {
    std::ofstream sql(temp.path() / "load.sql", std::ios::binary);
    sql << "pragma journal_mode=wal;\ncreate virtual table pages using fts5(path, body);\nbegin;\n";
    for (int i = 0; i < pages; ++i) {
      sql << "insert into pages(path, body) values(" << sql_text(nb::search_page_path(i)) << ", " << sql_text(texts[i])
          << ");\n";
    }
    sql << "commit;\n";
  }
  if (!nb::run_quiet({"sqlite3", db.string(), ".read " + (temp.path() / "load.sql").string()})) {
    std::fprintf(stderr, "sqlite3 failed (is it installed?)\n");
    return 1;
  }

  nb::Words words;
  nb::Versus times;
  std::vector<double> writes, searches, inserts, matches;
  for (int i = 0; i < runs; ++i) {
    const std::string word = marker(i);
    const std::string path = "new/page" + std::to_string(i) + ".md";
    const std::string text = nb::make_page(pages + i, words) + word + "\n";
    const nlohmann::json write_args = {{"vault", vault}, {"path", path}, {"text", text}};
    const nb::ProgramRun wrote = nb::timed_run({program.string(), "--cmd", "fs_write", write_args.dump()});
    const nb::ProgramRun found = nb::timed_run({program.string(), "--cmd", "search", nlohmann::json{{"q", word}}.dump()});
    if (!wrote.ok || !found.ok) {
      std::fprintf(stderr, "nimbrel fs_write or search failed\n");
      return 1;
    }
    const nb::ProgramRun inserted = nb::timed_run(
        {"sqlite3", db.string(), "insert into pages(path, body) values(" + sql_text(path) + ", " + sql_text(text) + ")"});
    const nb::ProgramRun matched = nb::timed_run(
        {"sqlite3", db.string(), "select path, snippet(pages, 1, '', '', '…', 12) from pages where pages match " +
                                     sql_text(word) + " order by bm25(pages) limit 20"});
    if (!inserted.ok || !matched.ok) {
      std::fprintf(stderr, "sqlite3 insert or match failed\n");
      return 1;
    }
    times.add(wrote + found, inserted + matched);
    writes.push_back(wrote.wall);
    searches.push_back(found.wall);
    inserts.push_back(inserted.wall);
    matches.push_back(matched.wall);
  }
  const double a = nb::median(times.ours), b = nb::median(times.theirs);
  std::printf("nimbrel fs_write + search in %d pages: %.2f ms; sqlite3 insert + match: %.2f ms (medians of %d); "
              "ratio %.2f (goal <= 2)\n",
              pages, a * 1e3, b * 1e3, runs, times.ratio());
  times.print_processor_time();
  std::printf("fs_write %.2f ms, search %.2f ms; insert %.2f ms, match %.2f ms\n", nb::median(writes) * 1e3,
              nb::median(searches) * 1e3, nb::median(inserts) * 1e3, nb::median(matches) * 1e3);
  return 0;
}
