// The calendar and contact commands in-process against plain loops over the same files:
//  - calendar_events over a year on a copy of 2,000 generated .ics files (a third recurring),
//    through run_command up to its answer text, against reading the files and expanding them
//    directly. Goal <= 1.2.
//  - contacts_import of a 10,000-card vCard 3.0 text into an empty address book, against
//    writing the same upgraded cards with write, fsync and rename. Goal <= 1.3.
// An argument "calendar" or "contacts" runs only that half (for a profiler); a second one
// sets the calendar rounds (medians are reported).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/commands/run_command.h"
#include "app/vaults/open_copy.h"
#include "bench/bench_support.h"
#include "bench/owned_vault_state.h"
#include "libs/ical/calendar_object.h"
#include "libs/vcard/card_import.h"
#include "platform/json/answer.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"

namespace nb = nimbrel::bench;
using namespace nimbrel;

namespace {

// The same id opens the vault state and names the target vault of the import, so the two uses must
// stay equal.
constexpr std::string_view vault_text = "01HZX3Q7N7B0V5Y8K4W2C6M9AB";
constexpr int event_files = 2000;
constexpr int cards = 10000;

// Builds one half-hour UTC event whose time follows from `n` alone, so each run sees the same
// calendar. Days stay in 1 to 28, which exist in every month, so no date is invalid and a monthly
// rule never skips a month. For n = 30: day 3, month 2, hour 12, giving 20250203T120000Z to
// 20250203T123000Z. After 28 * 12 = 336 events the dates repeat.
std::string event_text(int n) {
  const int day = 1 + n % 28, month = 1 + (n / 28) % 12, hour = 6 + n % 12;
  char start[32], end[32];
  std::snprintf(start, sizeof start, "2025%02d%02dT%02d0000Z", month, day, hour);
  std::snprintf(end, sizeof end, "2025%02d%02dT%02d3000Z", month, day, hour);
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:e" + std::to_string(n) +
                     "\r\nSUMMARY:Event " + std::to_string(n) + "\r\nDTSTART:" + start + "\r\nDTEND:" + end + "\r\n";
  // Every third event recurs: odd `n` (3, 9, 15) weekly with 30 occurrences, even `n` (0, 6, 12)
  // monthly without an end. The endless ones can only be expanded within a window.
  if (n % 3 == 0) text += n % 2 ? "RRULE:FREQ=WEEKLY;COUNT=30\r\n" : "RRULE:FREQ=MONTHLY\r\n";
  return text + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The UID and name carry `n`, so no two cards describe the same contact. The typed TEL and EMAIL
// lines are in 3.0 style, which gives the import something to upgrade.
std::string card_text(int n) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-" + std::to_string(n) + "\r\nFN:Person " + std::to_string(n) +
         "\r\nN:" + std::to_string(n) + ";Person;;;\r\nTEL;TYPE=HOME,VOICE:+1 555 " + std::to_string(n) +
         "\r\nEMAIL;TYPE=INTERNET:p" + std::to_string(n) + "@example.org\r\nEND:VCARD\r\n";
}

// Replaces `path` by way of a temporary file beside it: a rename within one folder swaps the name
// in one step, so a reader never meets a half-written card under the final name.
bool write_synced(const nb::fs::path& path, std::string_view bytes) {
  const std::string temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  // A short write counts as a failure, and then neither fsync nor rename happens. The sync must
  // come before the rename, or the new name could reach the disk ahead of its bytes.
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok && ::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Any other first argument, or none, runs both halves. That allows `both 3`, which runs both
  // with 3 calendar rounds.
  const std::string_view only = argc > 1 ? argv[1] : "";
  // Text that is not a number becomes 0 in atoi and is raised to 1, so there is at least one
  // sample for the median to index.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  nb::TempDir temp("calendar");
  if (temp.path().empty()) return 1;
  const nb::fs::path root = temp.path() / "copy";
  nb::fs::create_directories(root / "Calendar" / "Gen");
  // Each stream is a temporary that closes at the end of its statement, so all files are complete
  // before the copy is opened below.
  for (int n = 0; n < event_files; ++n) std::ofstream(root / "Calendar/Gen" / ("e" + std::to_string(n) + ".ics")) << event_text(n);

  auto pool = std::make_shared<runtime::BlockingPool>(2);
  runtime::IoRunner runner(2);
  auto state = nb::owned_vault_state(vault_text, root, temp.path() / "data", pool);
  if (!state) return 1;
  (void)runner.block_on(app::open_all_copies(state));

  if (only != "contacts") {
    const nlohmann::json window = {{"from", "2025-01-01"}, {"to", "2026-01-01"}};
    (void)runner.block_on(app::commands::run_command(state, "calendar_events", window));  // warm the caches
    std::vector<double> command, loop, command_cpu, loop_cpu;
    std::size_t rows = 0, occurrences = 0;
    for (int round = 0; round < rounds; ++round) {
      // Processor time is read for the whole process, so work done on the pool's and the runner's
      // threads counts too.
      auto start = nb::Clock::now();
      double cpu = nb::process_seconds();
      // Up to the answer's text, as a dispatcher prints or sends it.
      auto listed = runner.block_on(app::commands::run_command(state, "calendar_events", window));
      // `listed` has two layers: the outer one tells whether the task finished, the inner one
      // whether the command succeeded. Both are checked before the value is reached, and a failure
      // in either becomes an error in `text`, reported once the clock has been read.
      auto text = listed && *listed ? json::answer_text(**listed) : Result<std::string, json::Error>(fail(json::Error{}));
      command.push_back(nb::seconds_since(start));
      command_cpu.push_back(nb::process_seconds() - cpu);
      if (!listed || !*listed || !text) {
        std::fprintf(stderr, "calendar_events failed: %s\n",
                     listed && !*listed ? (*listed).error().message().c_str() : "no text");
        return 1;
      }
      // Parsing the answer back only serves to count its rows, so it happens after the command's
      // clock has stopped.
      rows = nlohmann::json::parse(*text).size();
      start = nb::Clock::now();
      cpu = nb::process_seconds();
      occurrences = 0;
      // The same year as `window`, given directly as day numbers with a time of zero.
      const ical::DateTime from{ical::days_from_ymd(2025, 1, 1), 0, 0}, to{ical::days_from_ymd(2026, 1, 1), 0, 0};
      // The baseline keeps nothing between rounds: it lists, reads, parses and expands every file
      // again. A file that does not parse adds no occurrences.
      for (const auto& entry : nb::fs::directory_iterator(root / "Calendar/Gen")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const auto object = ical::parse_calendar_object(text.str());
        if (object) occurrences += ical::expand_occurrences(object->calendar.components, from, to, std::nullopt).size();
      }
      loop.push_back(nb::seconds_since(start));
      loop_cpu.push_back(nb::process_seconds() - cpu);
    }
    // Both counts come from the last round and are printed for comparison by eye; nothing here
    // requires them to match. A ratio below 1 means the command was faster than the loop.
    std::printf("calendar_events: %zu rows in %.3f s, plain loop %zu in %.3f s (medians of %d), ratio %.2f (goal <= 1.2)\n",
                rows, nb::median(command), occurrences, nb::median(loop), rounds, nb::median(command) / nb::median(loop));
    std::printf("calendar_events processor time (all threads): %.3f s against %.3f s; ratio %.2f\n", nb::median(command_cpu),
                nb::median(loop_cpu), nb::median(command_cpu) / nb::median(loop_cpu));
  }
  // Leaves before the contacts half, with the same shutdown order as the end of main: copies
  // closed first, while the pool given to their state is still running, then the pool stopped and
  // joined.
  if (only == "calendar") {
    (void)runner.block_on(app::close_all_copies(state));
    pool->stop();
    pool->join();
    return 0;
  }

  std::string vcf;
  // The whole text is built before the clock starts, so generating cards is not charged to the
  // import.
  for (int n = 0; n < cards; ++n) vcf += card_text(n);
  // Timed once, without rounds: a second import would find the book already filled and do
  // different work.
  auto start = nb::Clock::now();
  auto imported = runner.block_on(app::commands::run_command(
      state, "contacts_import", {{"vault", vault_text}, {"book", "Bench"}, {"text", vcf}}));
  const double import = nb::seconds_since(start);
  if (!imported || !*imported) {
    std::fprintf(stderr, "contacts_import failed: %s\n", imported && !*imported ? (*imported).error().message().c_str() : "task");
    return 1;
  }
  const nb::fs::path plain = temp.path() / "plain";
  nb::fs::create_directories(plain);
  // The baseline's time includes turning the text into cards, not just writing them. Both sides
  // thus start from the same `vcf`, and the ratio shows what the command adds around conversion
  // and durable writes.
  start = nb::Clock::now();
  const auto batch = vcard::vcards_for_import(vcf, {}, "Contacts/Plain");
  for (const auto& card : batch.cards) write_synced(plain / card.file_name, card.text);
  const double writes = nb::seconds_since(start);
  std::printf("contacts_import: %s in %.3f s, plain writes of %zu cards %.3f s, ratio %.2f (goal <= 1.3)\n",
              (**imported).dump().c_str(), import, batch.cards.size(), writes, import / writes);
  (void)runner.block_on(app::close_all_copies(state));
  pool->stop();
  pool->join();
  return 0;
}
