// A headless start with 20 copies of 1,000 pages each against one `sqlite3` run that opens the
// same 40 databases (each copy's store index and search index) and reads a row of each: first
// `nimbrel --cmd path_check`, which reads no copy and so opens none (goal: ratio <= 1.5), then
// `nimbrel --cmd search`, which opens every copy first (shown beside it). The indexes are built
// by one untimed search first. The program is found beside the benchmark's build folder
// (../src/nimbrel), or given as the first argument.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace nb = nimbrel::bench;

namespace {

constexpr int copies = 20;
constexpr int pages = 1000;


// A vault id: the fixed prefix and the copy's number in Crockford base32.
std::string vault_id(int i) {
  static constexpr char digits[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string id = "01HZX3Q7N7B0V5Y8K4W2C6M9";
  id += digits[i / 32];
  id += digits[i % 32];
  return id;
}

bool write_data(const nb::fs::path& data, const nb::fs::path& folders) {
  nb::fs::create_directories(data);
  std::ofstream(data / "prefs.json")
      << R"({"servers":[{"url":"http://127.0.0.1:9","serverId":"01HZX3Q7N7B0V5Y8K4W2C6M9AC","name":"s","username":"u"}]})";
  std::string registry = R"({"vaults":[)";
  for (int c = 0; c < copies; ++c) {
    const nb::fs::path root = folders / ("copy" + std::to_string(c));
    nb::fs::create_directories(root / "notes");
    for (int p = 0; p < pages; ++p) {
      std::ofstream(root / "notes" / ("page" + std::to_string(p) + ".md"))
          << "# Page " << p << "\n\nSome text about topic " << (p * 7919) % 1000 << " and [[page" << (p + 1) % pages
          << "]].\n";
    }
    if (c > 0) registry += ",";
    registry += R"({"id":")" + vault_id(c) + R"(","server":"http://127.0.0.1:9","localPath":")" + root.string() +
                R"(","summary":{"role":"owner","via":"owner","name":"v","home":{"serverId":"01HZX3Q7N7B0V5Y8K4W2C6M9AC"}}})";
  }
  registry += "]}";
  std::ofstream(data / "vaults.json") << registry;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const nb::fs::path program = nb::nimbrel_program(argc, argv);
  if (program.empty() || !nb::fs::exists(program)) {
    std::fprintf(stderr, "no nimbrel program at %s\n", program.c_str());
    return 1;
  }
  nb::TempDir temp("vault-start");
  if (temp.path().empty()) return 1;
  const nb::fs::path data = temp.path() / "data";
  write_data(data, temp.path());
  ::setenv("NIMBREL_KEYCHAIN", "memory", 1);
  ::setenv("NIMBREL_LOG", "", 1);
  ::setenv("NIMBREL_APP_DATA", data.c_str(), 1);
  const std::vector<std::string> start = {program.string(), "--cmd", "path_check", R"({"path":"notes/page1.md"})"};
  const std::vector<std::string> opening = {program.string(), "--cmd", "search", R"({"q":"topic"})"};
  if (!nb::timed_run(opening).ok) {  // builds every store and search index
    std::fprintf(stderr, "nimbrel --cmd search failed\n");
    return 1;
  }

  std::vector<std::string> sqlite = {"sqlite3", ":memory:"};
  for (int c = 0; c < copies; ++c) {
    for (const nb::fs::path& db : {temp.path() / ("copy" + std::to_string(c)) / ".nimbrel" / "index.db",
                                   data / "vaults" / vault_id(c) / "index.db"}) {
      if (!nb::fs::exists(db)) {
        std::fprintf(stderr, "no database at %s\n", db.c_str());
        return 1;
      }
      sqlite.push_back("-cmd");
      sqlite.push_back(".open " + db.string());
      sqlite.push_back("-cmd");
      sqlite.push_back("select * from sqlite_master limit 1;");
    }
  }
  sqlite.push_back(".exit");

  constexpr int runs = 11;
  nb::Versus times, opened;
  for (int i = 0; i < runs; ++i) {
    const nb::ProgramRun run = nb::timed_run(start);
    const nb::ProgramRun base = nb::timed_run(sqlite);
    const nb::ProgramRun open_run = nb::timed_run(opening);
    if (!run.ok || !base.ok || !open_run.ok) {
      std::fprintf(stderr, "%s failed\n", base.ok ? "nimbrel" : "sqlite3");
      return 1;
    }
    times.add(run, base);
    opened.add(open_run, base);
  }
  const double a = nb::median(times.ours), b = nb::median(times.theirs);
  std::printf("nimbrel --cmd path_check with %d copies of %d pages: %.2f ms; sqlite3 opening their %d databases: "
              "%.2f ms (medians of %d); ratio %.2f (goal <= 1.5)\n",
              copies, pages, a * 1e3, copies * 2, b * 1e3, runs, times.ratio());
  times.print_processor_time();
  std::printf("nimbrel --cmd search, every copy opened: %.2f ms; ratio %.2f\n", nb::median(opened.ours) * 1e3,
              opened.ratio());
  opened.print_processor_time();
  return 0;
}
