#pragma once
// The chat database `local.db`: the assistant's conversations, their messages and uploads,
// beside the end-to-end tables that libs/e2e keeps in the same file through a connection of
// its own. One connection, one worker thread of its own (so that a slow statement never
// holds a runtime thread or the shared blocking pool), one unit of work at a time.
// The start-up's store is opened at its first unit of work: most commands never touch it,
// and a run should not pay for making the tables (and checkpointing them at exit).
//
// A unit of work that throws leaves the lock poisoned for good: every later one answers
// internal "local.db lock" without touching the file. A job that never ran is "task: ...".
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/errors/shell_error.h"
#include "app/state/keychain.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/sqlite/connection.h"

namespace nimbrel::app {

class ChatDb {
 public:
  // Creates missing parent folders ("io: ..."), opens with a busy timeout of 5000 ms, WAL and
  // foreign keys, creates the tables and adds the mirror columns an older file lacks
  // ("local database: ..."). Runs on the caller's thread: start-up only.
  static Result<std::shared_ptr<ChatDb>, ShellError> open(const std::filesystem::path& path);
  // The same store, opened as `open` does on its own thread at the first unit of work. A failed
  // open is that unit's error; the next one tries again.
  static std::shared_ptr<ChatDb> open_at_first_use(std::filesystem::path path);

  ChatDb(const ChatDb&) = delete;
  ChatDb& operator=(const ChatDb&) = delete;
  ~ChatDb();

  // Runs `work(sqlite::Connection&)`, which answers Result<T, ShellError>, on the database's
  // own thread with the connection locked.
  template <class F>
  auto run(F work) -> runtime::asio::awaitable<std::invoke_result_t<F&, sqlite::Connection&>> {
    using R = std::invoke_result_t<F&, sqlite::Connection&>;
    auto job = [this, work = std::move(work)]() mutable -> R {
      std::unique_lock lock(mutex_);
      if (poisoned_) return fail(ShellError::internal("local.db lock"));
      if (!connection_) {
        if (auto opened = open_connection(path_); !opened) {
          return fail(std::move(opened.error()));
        } else {
          connection_.emplace(std::move(*opened));
        }
      }
      try {
        return work(*connection_);
      } catch (...) {
        poisoned_ = true;
        throw;
      }
    };
    auto done = co_await worker().run(std::move(job));
    if (!done) co_return fail(task_error(done.error().message()));
    co_return std::move(*done);
  }

  // For tests: whether a unit of work has failed abnormally.
  bool poisoned();

 private:
  ChatDb(std::filesystem::path path, std::optional<sqlite::Connection> connection);
  static Result<sqlite::Connection, ShellError> open_connection(const std::filesystem::path& path);
  runtime::BlockingPool& worker();

  std::mutex mutex_;
  bool poisoned_ = false;
  std::filesystem::path path_;
  std::optional<sqlite::Connection> connection_;  // none until the first unit of work
  std::once_flag worker_made_;
  std::unique_ptr<runtime::BlockingPool> worker_;
};

using SharedChatDb = std::shared_ptr<ChatDb>;

// The slot of the start-up: the store of `path`, opened at its first unit of work.
runtime::asio::awaitable<Result<std::shared_ptr<ChatDb>, ShellError>> open_chat_db(std::filesystem::path path);

// internal "local database: {SQLite's text}".
ShellError db_error(const sqlite::Error& error);

}  // namespace nimbrel::app
