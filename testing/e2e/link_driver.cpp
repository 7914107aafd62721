// nimbrel-e2e-driver: what needs one process across several commands, for the end-to-end
// tests. `nimbrel-e2e-driver link-approve SERVER` builds the state of NIMBREL_APP_DATA as a
// headless run does, then runs device_link_start, device_link_poll and device_link_approve
// on that one state, printing "payload {text}", then "fingerprint {text}", then "approved",
// one line each, as they happen.
//
// `nimbrel-e2e-driver signin SERVER PROVIDER` opens a provider sign-in on the same kind of
// state and prints "url {event}" once the tool announced its address; the test then plays
// the browser and writes one line to the driver's input. The driver prints the "callback"
// event, types, resizes and pastes a code into the terminal, closes every sign-in session
// as the desktop shell does, and prints "exit {event}" and then "exits {count}".
//
// `nimbrel-e2e-driver session` builds the state as a headless run does, with the program's own
// services (its tunnels included), and keeps it while it reads commands from its input, one
// "NAME {json}" a line, answering each with "ok {json}" or "error {document}": one process that
// lives across commands, as the desktop program does.
//
// An error is printed as the error document, exit status 1.
#include <cstdio>
#include <mutex>
#include <vector>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/commands/run_command.h"
#include "app/signin/signin_registry.h"
#include "app/shell/console_event_sink.h"
#include "app/settings/data_paths.h"
#include "app/state/keychain.h"
#include "app/startup/state_construction.h"
#include "platform/log/log.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "platform/runtime/timeout.h"
#include "src/data_folder_lock.h"
#include "src/program_services.h"

namespace {

using nimbrel::app::ShellError;
using nlohmann::json;
namespace asio = nimbrel::runtime::asio;

// std::endl flushes each line. A test reading this output through a pipe would otherwise wait for
// a line still held in the buffer.
void say(const std::string& line) { std::cout << line << std::endl; }

// The events, kept for the sign-in steps to wait on.
class KeptEvents final : public nimbrel::app::EventSink {
 public:
  // The lock is shared with of_kind: a push_back that makes the vector reallocate during that walk
  // would invalidate its iterators.
  void emit(const json& payload) noexcept override {
    std::lock_guard lock(mutex_);
    events_.push_back(payload);
  }
  // Hands back copies, so the result stays valid after the lock is released while further events
  // arrive. An event object without "type" or "kind" reads as "" there and is passed over instead
  // of throwing.
  std::vector<json> of_kind(const std::string& kind) {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& e : events_) {
      if (e.value("type", "") == "signin" && e.value("kind", "") == kind) out.push_back(e);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<json> events_;
};

using StateResult = nimbrel::Result<nimbrel::app::SharedState, ShellError>;

// Builds the headless state for a sign-in. The folder lock is put into the caller's optional, not
// kept in this coroutine, because it has to outlast the coroutine's frame and cover the whole run.
// It is acquired before AppState::create, so no state is built on a folder whose lock could not be
// had.
asio::awaitable<StateResult> open_state(std::shared_ptr<nimbrel::runtime::BlockingPool> pool,
                                        std::optional<nimbrel::program::DataFolderLock>& lock,
                                        nimbrel::app::SharedEventSink events) {
  const auto data = nimbrel::app::read_process_environment().app_data;
  const auto folder = nimbrel::app::app_data_folder_from(data);
  if (!folder) co_return nimbrel::fail(ShellError::bad_request("set NIMBREL_APP_DATA"));
  auto acquired = nimbrel::program::DataFolderLock::acquire(*folder);
  if (!acquired) co_return nimbrel::fail(std::move(acquired.error()));
  lock.emplace(std::move(*acquired));
  nimbrel::app::StartupServices services;
  services.blocking = std::move(pool);
  auto created = co_await nimbrel::app::AppState::create(*folder, nimbrel::app::open_keychain(nimbrel::app::read_process_environment()), std::move(events),
                                                         /*headless=*/true, std::move(services));
  if (!created) co_return nimbrel::fail(std::move(created.error()));
  co_return std::move(*created);
}

// The first event of that kind, waiting at most 30 s.
asio::awaitable<std::optional<json>> wait_for_event(KeptEvents& events, const std::string& kind) {
  // 3000 rounds of 10 ms make the 30 s. The list is searched before the first sleep, so an event
  // that came earlier is returned at once. Events are not removed, so a second wait for the same
  // kind would return the same first one.
  for (int i = 0; i < 3000; ++i) {
    auto found = events.of_kind(kind);
    if (!found.empty()) co_return found.front();
    auto sleeping = nimbrel::runtime::sleep_for(std::chrono::milliseconds(10));
    (void)co_await std::move(sleeping);
  }
  co_return std::nullopt;
}

// Runs the sign-in as a fixed script in which each wait_for_event is a checkpoint: a missing event
// ends the run with an internal error naming it. The events object is shared with the state, which
// adds to it while this coroutine looks for the next kind.
asio::awaitable<nimbrel::Result<void, ShellError>> signin(std::string server, std::string provider,
                                                          std::shared_ptr<nimbrel::runtime::BlockingPool> pool,
                                                          std::optional<nimbrel::program::DataFolderLock>& lock) {
  auto events = std::make_shared<KeptEvents>();
  auto opening = open_state(pool, lock, events);
  auto opened = co_await std::move(opening);
  if (!opened) co_return nimbrel::fail(std::move(opened.error()));
  nimbrel::app::SharedState state = std::move(*opened);
  auto run = [&state](std::string name, json args) { return nimbrel::app::commands::run_command(state, name, std::move(args)); };

  json open_args = {{"server", server}, {"id", provider}, {"cols", 80}, {"rows", 24}};
  auto started = co_await run("signin_open", std::move(open_args));
  if (!started) co_return nimbrel::fail(std::move(started.error()));
  // The id from the signin_open answer is what ties the later write, resize and code steps to this
  // terminal.
  const std::string session = (*started)["session"];
  auto url = co_await wait_for_event(*events, "url");
  if (!url) co_return nimbrel::fail(ShellError::internal("no url event"));
  say("url " + url->dump());

  // Reading the input blocks, so it runs on the pool and leaves the runner free to carry the
  // sign-in on meanwhile. The line is only a signal: its text is dropped, and the end of the input
  // lets the script go on as well.
  auto read_line = [] {
    std::string line;
    std::getline(std::cin, line);
    return line;
  };
  (void)co_await pool->run(std::move(read_line));
  auto callback = co_await wait_for_event(*events, "callback");
  if (!callback) co_return nimbrel::fail(ShellError::internal("no callback event"));
  say("callback " + callback->dump());

  // The order counts: the terminal opened at 80x24 is written to, resized to 100x30 and then given
  // the code. The first step that fails ends the run with its error, so no "exit" line is printed
  // after it.
  const json steps[] = {
      {{"name", "signin_write"}, {"args", {{"session", session}, {"dataBase64", "aGk="}}}},
      {{"name", "signin_resize"}, {"args", {{"session", session}, {"cols", 100}, {"rows", 30}}}},
      {{"name", "signin_code"}, {"args", {{"session", session}, {"code", " xyz "}}}},
  };
  for (const json& step : steps) {
    auto done = co_await run(step["name"], step["args"]);
    if (!done) co_return nimbrel::fail(std::move(done.error()));
  }
  nimbrel::app::signin::close_all_signin_sessions();
  auto exit = co_await wait_for_event(*events, "exit");
  if (!exit) co_return nimbrel::fail(ShellError::internal("no exit event"));
  say("exit " + exit->dump());
  // The first exit event has already been seen. The extra 300 ms gives a second one time to
  // arrive, so the count printed next shows the test whether the session reported its end more
  // than once.
  auto settling = nimbrel::runtime::sleep_for(std::chrono::milliseconds(300));
  (void)co_await std::move(settling);
  say("exits " + std::to_string(events->of_kind("exit").size()));
  co_return nimbrel::Result<void, ShellError>{};
}

// Takes the same opening steps as open_state, but with a ConsoleEventSink, since no step here
// waits on a kept event. The three commands must share one state, because the code made by the
// first is used by the other two.
asio::awaitable<nimbrel::Result<void, ShellError>> link_approve(std::string server,
                                                                std::shared_ptr<nimbrel::runtime::BlockingPool> pool,
                                                                std::optional<nimbrel::program::DataFolderLock>& lock) {
  const auto data = nimbrel::app::read_process_environment().app_data;
  const auto folder = nimbrel::app::app_data_folder_from(data);
  if (!folder) co_return nimbrel::fail(ShellError::bad_request("set NIMBREL_APP_DATA"));
  auto acquired = nimbrel::program::DataFolderLock::acquire(*folder);
  if (!acquired) co_return nimbrel::fail(std::move(acquired.error()));
  // The lock moves out to the caller's optional before the state is made, and so stays held when
  // this coroutine returns.
  lock.emplace(std::move(*acquired));
  nimbrel::app::StartupServices services;
  services.blocking = std::move(pool);
  auto created = co_await nimbrel::app::AppState::create(*folder, nimbrel::app::open_keychain(nimbrel::app::read_process_environment()),
                                                         std::make_shared<nimbrel::app::ConsoleEventSink>(),
                                                         /*headless=*/true, std::move(services));
  if (!created) co_return nimbrel::fail(std::move(created.error()));
  nimbrel::app::SharedState state = std::move(*created);

  json start_args = {{"server", server}};
  auto started = co_await nimbrel::app::commands::run_command(state, "device_link_start", std::move(start_args));
  if (!started) co_return nimbrel::fail(std::move(started.error()));
  // This line is out before the poll starts, so the test can hand the payload to the other device
  // while the poll is pending.
  say("payload " + (*started)["payload"].get<std::string>());
  const json code = (*started)["code"];
  json poll_args = {{"code", code}};
  auto polled = co_await nimbrel::app::commands::run_command(state, "device_link_poll", std::move(poll_args));
  if (!polled) co_return nimbrel::fail(std::move(polled.error()));
  say("fingerprint " + (*polled)["fingerprint"].get<std::string>());
  // The approval sends back the very fingerprint that the poll reported, together with the same
  // code, so it names the device that was printed on the line before.
  json approve_args = {{"code", code}, {"fingerprint", (*polled)["fingerprint"]}};
  auto approved = co_await nimbrel::app::commands::run_command(state, "device_link_approve", std::move(approve_args));
  if (!approved) co_return nimbrel::fail(std::move(approved.error()));
  say("approved");
  co_return nimbrel::Result<void, ShellError>{};
}

// Unlike the other two modes it takes its services from program_services. That object stays in
// this frame until the end, because its stop_app_tunnels is needed after the last command.
asio::awaitable<nimbrel::Result<void, ShellError>> session(std::shared_ptr<nimbrel::runtime::BlockingPool> pool,
                                                           std::optional<nimbrel::program::DataFolderLock>& lock) {
  const auto environment = nimbrel::app::read_process_environment();
  const auto folder = nimbrel::app::app_data_folder_from(environment.app_data);
  if (!folder) co_return nimbrel::fail(ShellError::bad_request("set NIMBREL_APP_DATA"));
  auto acquired = nimbrel::program::DataFolderLock::acquire(*folder);
  if (!acquired) co_return nimbrel::fail(std::move(acquired.error()));
  lock.emplace(std::move(*acquired));
  auto services = nimbrel::program::program_services(pool, environment);
  auto created = co_await nimbrel::app::AppState::create(*folder, nimbrel::app::open_keychain(environment),
                                                         std::make_shared<nimbrel::app::ConsoleEventSink>(),
                                                         /*headless=*/true, services.startup);
  if (!created) co_return nimbrel::fail(std::move(created.error()));
  nimbrel::app::SharedState state = std::move(*created);
  state->intake.set_ready();
  for (;;) {
    // The end of the input becomes nullopt, which keeps it apart from an empty line. An empty line
    // does not end the session: it runs as a command with an empty name and gets an answer like
    // any other.
    auto read_line = [] {
      std::string line;
      if (!std::getline(std::cin, line)) return std::optional<std::string>{};
      return std::optional<std::string>(std::move(line));
    };
    auto line = co_await pool->run(std::move(read_line));
    // Two cases leave the loop: the pool could not run the read, or the input ended. Both go on to
    // the tunnel stop below and count as success.
    if (!line || !*line) break;
    // Splits at the first space only, so spaces inside the JSON stay in it: `NAME {"a": 1}` gives
    // NAME and `{"a": 1}`. Without a space, find returns npos, substr takes the whole line as the
    // name, and the arguments are {}. The last argument of parse turns its exceptions off, so
    // malformed text does not throw here.
    const auto space = (*line)->find(' ');
    const std::string name = (*line)->substr(0, space);
    json args = json::parse(space == std::string::npos ? std::string("{}") : (*line)->substr(space + 1), nullptr, false);
    auto answer = co_await nimbrel::app::commands::run_command(state, name, std::move(args));
    // dump() without an indent escapes line breaks within strings, so an "ok" answer stays on one
    // line and the reader can pair answers with commands line by line. A failed command is
    // answered too and leaves the session running.
    say(answer ? "ok " + answer->dump() : "error " + nimbrel::app::serialize_error(answer.error()));
  }
  // Runs while the state is still alive, as it needs it. The callable may be empty, hence the test
  // before the call.
  if (services.stop_app_tunnels) co_await services.stop_app_tunnels(state);
  co_return nimbrel::Result<void, ShellError>{};
}

}  // namespace

int main(int argc, char** argv) {
  // The argument count is part of each match, so a mode with a missing or extra argument falls
  // through to the usage text and status 2, which keeps a wrong call apart from a failed run
  // (status 1).
  const bool linking = argc == 3 && std::string(argv[1]) == "link-approve";
  const bool signing_in = argc == 4 && std::string(argv[1]) == "signin";
  const bool in_session = argc == 2 && std::string(argv[1]) == "session";
  if (!linking && !signing_in && !in_session) {
    std::cerr << "usage: nimbrel-e2e-driver link-approve SERVER | signin SERVER PROVIDER | session\n";
    return 2;
  }
  nimbrel::log::init_logging();
  // Declared before the runner and the pool, so it is destroyed after them: the folder stays
  // locked until neither can run work on it any more.
  std::optional<nimbrel::program::DataFolderLock> lock;
  nimbrel::runtime::IoRunner runner(0);
  auto pool = std::make_shared<nimbrel::runtime::BlockingPool>(2);
  auto outcome = linking      ? runner.block_on(link_approve(argv[2], pool, lock))
                 : in_session ? runner.block_on(session(pool, lock))
                              : runner.block_on(signin(argv[2], argv[3], pool, lock));
  int status = 0;
  // Two layers can fail. The outer result is the run itself, whose message is printed after
  // "driver: ". The inner one is the ShellError a mode returned, printed as the error document.
  // `*outcome` may be read only once the outer layer is known to hold a value.
  if (!outcome) {
    std::cerr << "driver: " << outcome.error().message() << "\n";
    status = 1;
  } else if (!*outcome) {
    std::cerr << nimbrel::app::serialize_error(outcome->error()) << "\n";
    status = 1;
  }
  // The pool is stopped only after block_on has returned, because the coroutines hand it work
  // until they end.
  pool->stop();
  pool->join();
  return status;
}
