#pragma once
// Internal: the worker thread that owns the curl multi handle. Other threads
// only queue commands and wake it; every curl call on a handle in flight
// happens here.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/http/transfer.h"

namespace nimbrel::http::detail {

class Engine {
 public:
  explicit Engine(CURLM* multi) : multi_(multi) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  std::uint64_t next_id() { return ++last_id_; }

  // Any thread.
  void add(std::shared_ptr<Transfer> transfer);
  void cancel(std::uint64_t id);
  void resume(std::uint64_t id);
  void stop();

  // The worker thread's body; returns after stop().
  void run();

 private:
  enum class CommandKind { add, cancel, resume };
  struct Command {
    CommandKind kind;
    std::uint64_t id;
    std::shared_ptr<Transfer> transfer;
  };

  void push(Command command);
  void execute(Command& command);
  void collect_finished();
  void finish(const std::shared_ptr<Transfer>& t, CURLcode code);
  void abort(const std::shared_ptr<Transfer>& t);

  CURLM* multi_;
  std::atomic<std::uint64_t> last_id_{0};
  std::mutex mutex_;
  std::vector<Command> commands_;
  bool stopping_ = false;
  std::unordered_map<std::uint64_t, std::shared_ptr<Transfer>> active_;  // worker only
};

struct ClientHandle {
  ClientHandle(const ClientHandle&) = delete;
  ClientHandle& operator=(const ClientHandle&) = delete;
  explicit ClientHandle(Settings s) : settings(std::move(s)) {}
  ~ClientHandle();

  // Opens curl, makes the multi handle and starts the worker, at the first request: a
  // process that sends none pays for none of it. A failure is tried again next time.
  Result<std::shared_ptr<Engine>, Error> start();

  Settings settings;
  // Set once by start(), under its mutex; a stream reads it only after its open().
  std::shared_ptr<Engine> engine;
  std::thread worker;

 private:
  std::mutex start_mutex_;
};

}  // namespace nimbrel::http::detail
