// `nimbrel --cmd chat_get` of a conversation of 10,000 stored messages against `sqlite3 -json`
// running the same SELECT on the same file: the whole headless run (start, the chat store's
// read, the answer) against the bare query. Goal: ratio <= 1.5.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "testing/run_program.h"

namespace nb = nimbrel::bench;

int main(int argc, char** argv) {
  const nb::fs::path program = nb::nimbrel_program(argc, argv);
  if (program.empty()) return 1;
  nb::TempDir temp("chat-get");
  if (temp.path().empty()) return 1;
  ::setenv("NIMBREL_KEYCHAIN", "memory", 1);
  ::setenv("NIMBREL_LOG", "", 1);
  ::setenv("NIMBREL_APP_DATA", temp.path().c_str(), 1);

  // The program makes the database and the conversation; sqlite3 fills it.
  if (!nb::run_quiet({program.string(), "--cmd", "chat_start", R"({"endpoint":"device:fake"})"})) {
    std::fprintf(stderr, "nimbrel --cmd chat_start failed\n");
    return 1;
  }
  // The data folder set above is shared by all runs of the program here, so chat_get later reads
  // the database that chat_start made and sqlite3 filled.
  const nb::fs::path db = temp.path() / "local.db";
  // The folder was new, so the single conversation is the one just started. The output ends in a
  // newline, which must go before the id is pasted into SQL and JSON.
  auto id = nimbrel::testing::program_output({"sqlite3", db.string(), "SELECT id FROM conversations"});
  while (id && !id->empty() && id->back() == '\n') id->pop_back();
  if (!id || id->empty()) {
    std::fprintf(stderr, "sqlite3 failed (is it installed?)\n");
    return 1;
  }
  const nb::fs::path fill = temp.path() / "fill.sql";
  {
    std::ofstream out(fill);
    // One transaction for all the inserts; without it each of the 10,000 would be committed
    // separately and the setup would take far longer.
    out << "BEGIN;\n";
    for (int i = 0; i < 10000; ++i) {
      // Roles alternate from `user` at 0, giving 5,000 of each. Assistant rows carry one citation
      // and user rows an empty list, so the answer holds both shapes.
      const char* role = i % 2 ? "assistant" : "user";
      out << "INSERT INTO messages (conversation, role, content, citations, tool_calls, raw, at) VALUES ('" << *id
          << "', '" << role << "', 'message number " << i << " with a little text in it', "
          << (i % 2 ? "'[{\"path\":\"Notes/a.md\",\"vault\":\"01HZX3Q7N7B0V5Y8K4W2C6M9AB\"}]'" : "'[]'") << ", '[]', "
          << "'{\"role\":\"" << role << "\",\"content\":[{\"type\":\"text\",\"text\":\"message\"}]}', "
          << "'2025-01-01T10:00:00Z');\n";
    }
    out << "COMMIT;\n";
  }
  if (!nb::run_quiet({"sqlite3", db.string(), ".read " + fill.string()})) return 1;

  const std::string args = "{\"conversation\":\"" + *id + "\"}";
  // Ordering by id returns the messages in the order they were inserted. The `raw` and `at`
  // columns are filled but not selected.
  const std::string select =
      "SELECT role, content, citations, tool_calls FROM messages WHERE conversation = '" + *id + "' ORDER BY id";
  // An odd count, so the median is a real sample: the sixth of the 11 sorted times.
  constexpr int runs = 11;
  nb::Versus times;
  for (int i = 0; i < runs; ++i) {
    // The two programs take turns within each round, so a slow spell of the machine tends to touch
    // both sides. Their output goes to /dev/null, but each still has to produce its full text.
    const nb::ProgramRun ours = nb::timed_run({program.string(), "--cmd", "chat_get", args});
    const nb::ProgramRun theirs = nb::timed_run({"sqlite3", "-json", db.string(), select});
    if (!ours.ok || !theirs.ok) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
    times.add(ours, theirs);
  }
  // From here `ours` and `theirs` are medians in seconds, scaled to milliseconds for printing.
  // With 30 ms against 20 ms the ratio is 1.50, just within the goal.
  const double ours = nb::median(times.ours), theirs = nb::median(times.theirs);
  std::printf("nimbrel --cmd chat_get (10,000 messages): %.1f ms; sqlite3 -json: %.1f ms (medians of %d); "
              "ratio %.2f (goal <= 1.5)\n",
              ours * 1e3, theirs * 1e3, runs, ours / theirs);
  times.print_processor_time();
  return 0;
}
