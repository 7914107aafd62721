// The list commands the task, contact and calendar screens wait on, in-process on the data of
// the window's screen benchmark (bench/window/u2_screens.py): 10,000 pages with 5,000 tasks,
// 2,000 event files and 10,000 cards. Each command's first answer (cold caches) and the median
// of later ones, up to the answer's text, with processor time of all threads. Reported; the
// screens' goals are measured in the window. An argument names the one command to run (for a
// profiler); a second sets the rounds.

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/commands/run_command.h"
#include "app/vaults/open_copy.h"
#include "libs/vaultstore/store_registry.h"
#include "bench/bench_support.h"
#include "bench/owned_vault_state.h"
#include "platform/json/answer.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"

namespace nb = nimbrel::bench;
using namespace nimbrel;

namespace {

// Writes a throwaway vault to disk, opens it through an in-process application state and times its
// list commands on one runner. write_vault must finish before main opens the copies, since the
// commands answer from those files. Each command runs once more than the asked rounds, and the
// first run is kept apart from the median. vault_text names the vault both in the state's record
// and in the direct store listing at the end. The copies are closed before the pool they were
// given is stopped and joined.
constexpr std::string_view vault_text = "01HZX3Q7N7B0V5Y8K4W2C6M9AB";

void write_vault(const nb::fs::path& root) {
  const char* names[] = {"Ada Lovelace", "Grace Hopper", "Alan Turing", "Edsger Dijkstra", "Barbara Liskov", "Donald Knuth"};
  for (int i = 0; i < 10000; ++i) {
    char sub[32];
    // Integer division puts 500 pages in a folder, so pages 0 to 9999 fill area-00 to area-19.
    std::snprintf(sub, sizeof sub, "area-%02d", i / 500);
    nb::fs::create_directories(root / sub);
    std::string text = "# Page " + std::to_string(i) + "\n\nA line of text for page " + std::to_string(i) + ", linking";
    // Page 20 has 140 % 97 = 43, so its links go to pages 64, 2063, 4062, 6061 and 8060. The
    // offset from i stays between 1 and 8093, so no page links to itself, and the last modulo
    // keeps the target among the pages written.
    for (int k = 0; k < 5; ++k) text += " [[page " + std::to_string((i + 1 + k * 1999 + (i * 7) % 97) % 10000) + "]]";
    text += ".\n\n";
    // Five tasks on each of the first 1,000 pages make the 5,000, all within area-00 and area-01.
    if (i < 1000)
      for (int k = 0; k < 5; ++k) text += "- [ ] task " + std::to_string(k) + " of page " + std::to_string(i) + "\n";
    std::ofstream(root / sub / ("page " + std::to_string(i) + ".md")) << text;
  }
  nb::fs::create_directories(root / "Calendar" / "Home");
  // The month the command asks for is 2026-06; the files spread over the year around it.
  const std::int64_t first_day = 20454 - 182;  // days since 1970 of 2026-01-01 less half a year, roughly
  for (int i = 0; i < 2000; ++i) {
    // Multiplying before dividing keeps the spread even: event 1999 lands 364 days after
    // first_day, on 2026-07-02. Events 1825 to 1989 fall in June, so the month asked for holds 165
    // of the 2,000.
    const std::int64_t day = first_day + (i * 365) / 2000;
    // Starts run from 08:00 to 16:00 UTC, so with 45 minutes added no event crosses midnight.
    const int hour = 8 + i % 9;
    const std::time_t t = static_cast<std::time_t>(day * 86400 + hour * 3600);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char start[32], end[32];
    std::strftime(start, sizeof start, "%Y%m%dT%H%M%SZ", &tm);
    const std::time_t e = t + 45 * 60;
    // The same tm is filled again for the end, which is why the start has to be formatted before
    // this.
    gmtime_r(&e, &tm);
    std::strftime(end, sizeof end, "%Y%m%dT%H%M%SZ", &tm);
    std::ofstream(root / "Calendar/Home" / ("event-" + std::to_string(i) + ".ics"), std::ios::binary)
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:event-" << i
        << "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" << start << "\r\nDTEND:" << end << "\r\nSUMMARY:Meeting " << i
        << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  }
  nb::fs::create_directories(root / "Contacts" / "Friends");
  for (int i = 0; i < 10000; ++i) {
    const std::string full = std::string(names[i % 6]) + " " + std::to_string(i);
    // For i = 0 the full name is "Ada Lovelace 0", cut into given "Ada" and family "Lovelace". The
    // number stays in FN alone and keeps the 10,000 full names distinct.
    const std::string given = full.substr(0, full.find(' '));
    const std::string rest = full.substr(full.find(' ') + 1);
    const std::string family = rest.substr(0, rest.find(' '));
    char tel[8];
    std::snprintf(tel, sizeof tel, "%04d", i % 10000);
    std::ofstream(root / "Contacts/Friends" / ("card-" + std::to_string(i) + ".vcf"), std::ios::binary)
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-" << i << "\r\nFN:" << full << "\r\nN:" << family << ";" << given
        << ";;;\r\nEMAIL:person" << i << "@example.org\r\nTEL:+44 20 7946 " << tel << "\r\nEND:VCARD\r\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view only = argc > 1 ? argv[1] : "";
  // atoi gives 0 for text that is no number, and the floor of 1 leaves at least one later round to
  // take a median of.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  nb::TempDir temp("lists");
  if (temp.path().empty()) return 1;
  const nb::fs::path root = temp.path() / "copy";
  write_vault(root);

  auto pool = std::make_shared<runtime::BlockingPool>(2);
  runtime::IoRunner runner(2);
  auto state = nb::owned_vault_state(vault_text, root, temp.path() / "data", pool);
  if (!state) return 1;
  (void)runner.block_on(app::open_all_copies(state));

  const std::pair<const char*, nlohmann::json> commands[] = {
      {"contacts_list", nlohmann::json::object()},
      {"tasks_list", nlohmann::json::object()},
      {"addressbook_list", nlohmann::json::object()},
      {"calendar_list", nlohmann::json::object()},
      {"calendar_events", {{"from", "2026-06-01T00:00:00Z"}, {"to", "2026-07-01T00:00:00Z"}}},
  };
  int status = 0;
  for (const auto& [name, args] : commands) {
    if (!only.empty() && only != name) continue;
    std::vector<double> wall, cpu;
    double first_wall = 0, first_cpu = 0;
    std::size_t bytes = 0;
    // The bound is inclusive: 7 rounds mean 8 runs, round 0 for the cold figures and 7 for the
    // medians.
    for (int round = 0; round <= rounds; ++round) {
      const auto start = nb::Clock::now();
      const double c = nb::process_seconds();
      auto listed = runner.block_on(app::commands::run_command(state, name, args));
      // The run and the command's own result can each fail. Both cases become an empty
      // json::Error, so the single check on text below covers them and a failure to write the
      // answer.
      auto text = listed && *listed ? json::answer_text(**listed) : Result<std::string, json::Error>(fail(json::Error{}));
      // Read after the text is built, so turning the answer into JSON counts in both times.
      const double w = nb::seconds_since(start), p = nb::process_seconds() - c;
      if (!text) {
        std::fprintf(stderr, "%s failed\n", name);
        status = 1;
        break;
      }
      bytes = text->size();
      if (round == 0) {
        first_wall = w;
        first_cpu = p;
      } else {
        wall.push_back(w);
        cpu.push_back(p);
      }
    }
    // A command that failed in round 0 or 1 has no later times, and there is nothing to print for
    // it.
    if (wall.empty()) continue;
    std::printf("%-17s %8zu bytes  first %7.1f ms (cpu %7.1f)  later %7.1f ms (cpu %7.1f, median of %d)\n", name, bytes,
                first_wall * 1e3, first_cpu * 1e3, nb::median(wall) * 1e3, nb::median(cpu) * 1e3, rounds);
  }
  // The store's recursive listing of the whole vault, which tasks_list starts with.
  if (only.empty() || only == "store_list") {
    std::vector<double> wall;
    for (int round = 0; round < rounds; ++round) {
      const auto start = nb::Clock::now();
      auto listed = runner.block_on(state->stores->list(*codec::Ulid::parse(vault_text), "", true));
      wall.push_back(nb::seconds_since(start));
      if (!listed || !*listed) return 1;
    }
    std::printf("%-17s the whole vault's recursive listing: %7.1f ms (median of %d)\n", "store list", nb::median(wall) * 1e3, rounds);
  }
  (void)runner.block_on(app::close_all_copies(state));
  pool->stop();
  pool->join();
  return status;
}
