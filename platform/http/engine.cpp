#include "platform/http/engine.h"

#include <fcntl.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "platform/http/curl_api.h"
#include "platform/http/curl_error.h"
#include "platform/http/policy_socket.h"

namespace nimbrel::http::detail {

namespace {

// The sockets open now: descriptor and "socket:[inode]".
std::map<int, std::string> open_sockets() {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    const auto name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:")) out.emplace(fd, std::move(target));
  }
  return out;
}

// The sockets curl makes for itself (the pair that wakes its poll) are closed on exec like
// its connections, so that no program this process starts holds them. curl has no hook for
// them: the sockets that appeared while `make` ran are the ones.
template <class Make>
auto close_new_sockets_on_exec(Make make) {
  std::set<std::string> before;
  for (auto& [fd, socket] : open_sockets()) before.insert(std::move(socket));
  auto made = make();
  for (const auto& [fd, socket] : open_sockets()) {
    if (before.contains(socket)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return made;
}

}  // namespace

Engine::~Engine() {
  // The worker has returned: whatever is left never reached curl.
  commands_.clear();
  active_.clear();
  curl().multi_cleanup(multi_);
}

void Engine::push(Command command) {
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  curl().multi_wakeup(multi_);
}

void Engine::add(std::shared_ptr<Transfer> transfer) {
  auto id = transfer->id;
  push({CommandKind::add, id, std::move(transfer)});
}

void Engine::cancel(std::uint64_t id) { push({CommandKind::cancel, id, nullptr}); }

void Engine::resume(std::uint64_t id) { push({CommandKind::resume, id, nullptr}); }

void Engine::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl().multi_wakeup(multi_);
}

void Engine::run() {
  for (;;) {
    std::vector<Command> commands;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      commands.swap(commands_);
      stopping = stopping_;
    }
    for (auto& command : commands) execute(command);
    if (stopping) {
      while (!active_.empty()) abort(active_.begin()->second);
      return;
    }
    int running = 0;
    curl().multi_perform(multi_, &running);
    collect_finished();
    // curl shortens the wait to its own next time-out.
    curl().multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

void Engine::execute(Command& command) {
  switch (command.kind) {
    case CommandKind::add: {
      auto& t = command.transfer;
      if (t->cancel_requested.load()) {
        t->release_curl();
        t->fail(canceled_error(Stage::send));
        return;
      }
      if (curl().multi_add_handle(multi_, t->easy) != CURLM_OK) {
        t->release_curl();
        t->fail(Error{ErrorKind::other, Stage::send, "the HTTP library refused the transfer"});
        return;
      }
      active_.emplace(t->id, t);
      return;
    }
    case CommandKind::cancel: {
      auto it = active_.find(command.id);
      if (it != active_.end()) abort(it->second);
      return;
    }
    case CommandKind::resume: {
      auto it = active_.find(command.id);
      if (it == active_.end()) return;
      Transfer& t = *it->second;
      bool was_paused = false;
      {
        std::lock_guard lock(t.stream.mutex);
        t.stream.resume_requested = false;
        was_paused = t.stream.paused;
        t.stream.paused = false;
      }
      // May deliver the held-back bytes at once, through the write callback.
      if (was_paused) curl().easy_pause(t.easy, CURLPAUSE_CONT);
      return;
    }
  }
}

void Engine::collect_finished() {
  int left = 0;
  while (CURLMsg* msg = curl().multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURLcode code = msg->data.result;
    char* user = nullptr;
    curl().easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &user);
    auto* raw = reinterpret_cast<Transfer*>(user);
    auto it = active_.find(raw->id);
    if (it == active_.end()) continue;
    auto t = it->second;  // keep it alive past the erase in finish()
    finish(t, code);
  }
}

void Engine::finish(const std::shared_ptr<Transfer>& t, CURLcode code) {
  long status = 0;
  long os_errno = 0;
  curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  curl().easy_getinfo(t->easy, CURLINFO_OS_ERRNO, &os_errno);
  curl().multi_remove_handle(multi_, t->easy);
  std::string curl_text(t->error_buffer);
  t->release_curl();
  active_.erase(t->id);
  if (code == CURLE_OK) {
    t->succeed(status);
    return;
  }
  if (t->address_refused && code == CURLE_COULDNT_CONNECT) {
    t->fail(address_refused_error(t->head_done ? Stage::body : Stage::send));
    return;
  }
  t->fail(describe_failure({.code = code,
                            .os_errno = os_errno,
                            .curl_text = curl_text,
                            .stage = t->head_done ? Stage::body : Stage::send,
                            .url = t->url,
                            .query = t->query}));
}

void Engine::abort(const std::shared_ptr<Transfer>& t) {
  auto keep = t;  // the caller's reference may live in active_
  curl().multi_remove_handle(multi_, keep->easy);
  keep->release_curl();
  active_.erase(keep->id);
  keep->fail(canceled_error(keep->head_done ? Stage::body : Stage::send));
}

Result<std::shared_ptr<Engine>, Error> ClientHandle::start() {
  auto setup_error = [](std::string text) { return fail(Error{ErrorKind::setup, Stage::build, std::move(text)}); };
  std::lock_guard lock(start_mutex_);
  if (engine) return engine;
  auto api = load_curl();
  if (!api) return setup_error(api.error());
  CURLM* multi = close_new_sockets_on_exec([] { return curl().multi_init(); });
  if (multi == nullptr) return setup_error("the HTTP library could not start");
  curl().multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  auto started = std::make_shared<Engine>(multi);
  try {
    worker = std::thread([started] { started->run(); });
  } catch (const std::system_error&) {
    return setup_error("no thread for the HTTP client");  // the engine frees the multi handle
  }
  engine = std::move(started);
  return engine;
}

ClientHandle::~ClientHandle() {
  if (engine) engine->stop();
  if (!worker.joinable()) return;
  // The last copy can go on the worker itself, when a completion that never
  // ran is destroyed there; joining would then wait for ourselves.
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();
  } else {
    worker.join();
  }
}

}  // namespace nimbrel::http::detail
