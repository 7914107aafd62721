// 10,000 append_chat_message calls on the chat database (each an insert and the conversation's
// update in one transaction, on the database's own thread) against the sqlite3 program running
// the same 20,000 statements in autocommit with the same pragmas on a file of the same schema.
// Goal: ratio <= 1.3.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/chat/chat_store.h"
#include "bench/bench_support.h"
#include "platform/runtime/io_runner.h"

namespace nb = nimbrel::bench;
namespace chat = nimbrel::app::chat;
using nimbrel::app::ChatDb;
using Json = nlohmann::json;

namespace {

constexpr int messages = 10000;

// Used by both sides, so the stored texts are equal. It contains no quote or backslash, which lets
// `theirs` paste it into SQL and JSON literals without escaping.
std::string content(int i) { return "message number " + std::to_string(i) + " with a little text in it"; }

// Returns the seconds spent on the appends alone, or -1 on failure. Opening the database and
// creating the conversation come before the clock starts.
double ours(const nb::fs::path& path) {
  auto db = ChatDb::open(path);
  if (!db) return -1;
  nimbrel::app::ConversationSummary summary;
  summary.id = "01HZX3Q7N7B0V5Y8K4W2C6M9AB";
  summary.title = "Bench";
  summary.endpoint = "device:fake";
  summary.updated_at = chat::chat_time_text();
  summary.where = "device";
  nimbrel::runtime::IoRunner runner(0);
  auto made = runner.block_on(chat::create_conversation(*db, summary));
  if (!made || !*made) return -1;
  const auto start = nb::Clock::now();
  // All appends run in one coroutine, so the hand-over to the runner is paid once and not per
  // message. The lambda captures by reference and is itself a temporary: it lives until the end of
  // this full statement, which includes block_on's wait. Creating the coroutine in a statement of
  // its own would leave it using a destroyed closure.
  auto appended = runner.block_on([&]() -> nimbrel::runtime::asio::awaitable<bool> {
    for (int i = 0; i < messages; ++i) {
      nimbrel::agent::Message m{nimbrel::agent::Role::user, {nimbrel::agent::Part::text(content(i))}};
      // Awaited one by one, so each message is stored before the next is sent, as in the script
      // for sqlite3.
      auto done = co_await chat::append_chat_message(*db, summary.id, "user", content(i), Json::array(), Json::array(), m);
      if (!done) co_return false;
    }
    co_return true;
  }());
  if (!appended || !*appended) return -1;
  return nb::seconds_since(start);
}

// Returns the wall time of the whole sqlite3 run, or -1 on failure. That time includes the
// program's start and the reading of the script, but not the writing of the script.
double theirs(const nb::fs::path& dir) {
  const nb::fs::path db = dir / "theirs.db";
  // The same schema, made by the program itself.
  if (!ChatDb::open(db)) return -1;
  // The inner block matters: the stream's destructor flushes and closes the script before sqlite3
  // reads it.
  const nb::fs::path script = dir / "appends.sql";
  {
    std::ofstream out(script);
    out << "PRAGMA busy_timeout = 5000;\nPRAGMA journal_mode = WAL;\nPRAGMA foreign_keys = ON;\n"
        << "INSERT INTO conversations (id, title, vault, space, endpoint, created, updated) VALUES "
           "('01HZX3Q7N7B0V5Y8K4W2C6M9AB', 'Bench', NULL, NULL, 'device:fake', 'x', 'x');\n";
    for (int i = 0; i < messages; ++i) {
      const std::string at = chat::chat_time_text();
      // No BEGIN surrounds the pair, so the insert and the update each commit on their own: 2 *
      // 10,000 = 20,000 transactions against 10,000 on our side.
      out << "INSERT INTO messages (conversation, role, content, citations, tool_calls, raw, at) VALUES "
             "('01HZX3Q7N7B0V5Y8K4W2C6M9AB', 'user', '"
          << content(i) << "', '[]', '[]', '{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"" << content(i)
          << "\"}]}', '" << at << "');\n"
          << "UPDATE conversations SET updated = '" << at << "' WHERE id = '01HZX3Q7N7B0V5Y8K4W2C6M9AB';\n";
    }
  }
  const nb::ProgramRun run = nb::timed_run({"sqlite3", db.string(), ".read " + script.string()});
  return run.ok ? run.wall : -1;
}

}  // namespace

int main() {
  constexpr int rounds = 3;
  std::vector<double> a, b;
  for (int round = 0; round < rounds; ++round) {
    // A fresh folder for each round, removed at its end, so no round appends to a database that an
    // earlier one filled. Both databases lie in it and so use the same file system.
    nb::TempDir temp("chat-append");
    if (temp.path().empty()) return 1;
    const double o = ours(temp.path() / "local.db");
    const double t = theirs(temp.path());
    // A measured time cannot be negative on a steady clock, so -1 is free to mark failure.
    if (o < 0 || t < 0) {
      std::fprintf(stderr, "a run failed (is sqlite3 installed?)\n");
      return 1;
    }
    a.push_back(o);
    b.push_back(t);
  }
  const double o = nb::median(a), t = nb::median(b);
  std::printf("10,000 append_chat_message: %.0f ms; sqlite3 with the same 20,000 statements: %.0f ms "
              "(medians of %d); ratio %.2f (goal <= 1.3)\n",
              o * 1e3, t * 1e3, rounds, o / t);
  return 0;
}
