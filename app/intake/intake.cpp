#include "app/intake/intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <system_error>

#include "app/commands/fs_commands.h"
#include "app/settings/data_paths.h"
#include "app/servers/query_params.h"
#include "platform/codec/ulid.h"
#include "platform/log/log.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::intake {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "nimbrel_lib::intake";
constexpr std::string_view scheme = "nimbrel://";
constexpr std::array<std::string_view, 11> known_targets = {"chat",  "join",  "oidc",    "open",     "sync",    "link",
                                                            "today", "graph", "capture", "calendar", "messages"};

// Copies a regular file without following a link; a FIFO or device is refused rather than
// blocking the shell. The copy lands under a temporary name first.
std::error_code copy_regular(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return {errno, std::generic_category()};
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } in_closer{in};
  struct stat st {};
  if (::fstat(in, &st) != 0) return {errno, std::generic_category()};
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  const fs::path temporary = to.string() + ".part";
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return {errno, std::generic_category()};
  Closer out_closer{out};
  char buffer[1 << 16];
  auto failed = [&](int e) {
    ::unlink(temporary.c_str());
    return std::error_code(e, std::generic_category());
  };
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failed(errno);
      done += w;
    }
  }
  if (::fsync(out) != 0) return failed(errno);
  if (::rename(temporary.c_str(), to.c_str()) != 0) return failed(errno);
  return {};
}

}  // namespace

void announce_ui_event(AppState& state, const UiEvent& event) {
  nlohmann::json payload;
  try {
    payload = event.to_json();
  } catch (const std::exception&) {
    return;  // an event that cannot be written is dropped
  }
  state.intake.emit_or_hold(std::move(payload));
}

void handle_deep_link(AppState& state, std::string_view link) {
  if (link.size() < scheme.size() || !link.starts_with(scheme)) return;
  const std::string_view rest = link.substr(scheme.size());
  const std::string target(rest.substr(0, rest.find_first_of("/?")));
  if (std::find(known_targets.begin(), known_targets.end(), target) == known_targets.end()) {
    log::info(log_target, "link without a deeplink target; ignored", {{"kind", target}});
    return;
  }
  const auto params = query_params(link);
  log::info(log_target, "deep link", {{"target", target}});
  announce_ui_event(state, UiEvent{UiEvent::Deeplink{target, params}});
  if (target != "capture") return;
  const auto url = params.find("url");
  const auto text = params.find("text");
  if (url != params.end()) {
    nlohmann::json item = {{"kind", "url"}, {"url", url->second},
                           {"text", text != params.end() ? nlohmann::json(text->second) : nlohmann::json()}};
    announce_ui_event(state, UiEvent{UiEvent::Capture{std::move(item)}});
  } else if (text != params.end()) {
    announce_ui_event(state, UiEvent{UiEvent::Capture{nlohmann::json{{"kind", "text"}, {"text", text->second}}}});
  }
}

void copy_to_intake(AppState& state, const fs::path& path) {
  if (!path.has_filename()) return;
  const std::string name = path.filename().string();
  if (!unicode::is_valid_utf8(name)) return;
  const fs::path folder = intake_dir(state.data_dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  const fs::path copy = folder / (codec::Ulid::generate().to_string() + "-" + name);
  if (auto failed = copy_regular(path, copy)) {
    log::warn(log_target, "intake copy failed", {{"error", failed.message()}});
    return;
  }
  nlohmann::json item = {{"kind", "file"}, {"path", copy.string()}, {"name", name},
                         {"mime", std::string(commands::mime_for_path(name))}};
  announce_ui_event(state, UiEvent{UiEvent::Capture{std::move(item)}});
}

}  // namespace nimbrel::app::intake

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/desktop/desktop_hooks.h"

namespace nimbrel::app::intake {

struct IntakeQueue::Inner {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  bool running = false;  // a job is out of the list and not done yet
  bool stopping = false;
  std::thread worker;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !jobs.empty(); });
      if (jobs.empty()) return;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      running = true;
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        log::warn(log_target, "intake job failed", {{"error", std::string(e.what())}});
      }
      lock.lock();
      running = false;
      changed.notify_all();
    }
  }
};

IntakeQueue::IntakeQueue() : inner_(std::make_unique<Inner>()) {
  inner_->worker = std::thread([inner = inner_.get()] { inner->run(); });
}

IntakeQueue::~IntakeQueue() {
  {
    std::lock_guard lock(inner_->mutex);
    inner_->stopping = true;
  }
  inner_->changed.notify_all();
  inner_->worker.join();
}

void IntakeQueue::post(std::function<void()> job) {
  {
    std::lock_guard lock(inner_->mutex);
    inner_->jobs.push_back(std::move(job));
  }
  inner_->changed.notify_all();
}

void IntakeQueue::wait_idle() {
  std::unique_lock lock(inner_->mutex);
  inner_->changed.wait(lock, [&] { return inner_->jobs.empty() && !inner_->running; });
}

IntakeHooks intake_hooks() {
  auto queue = std::make_shared<IntakeQueue>();
  return {.queue = queue,
          .handle_deep_link =
              [queue](SharedState state, std::string link) {
                if (!state) return;
                queue->post([state = std::move(state), link = std::move(link)] { handle_deep_link(*state, link); });
              },
          .copy_to_intake =
              [queue](SharedState state, std::string path) {
                if (!state) return;
                queue->post([state = std::move(state), path = std::move(path)] { copy_to_intake(*state, path); });
              }};
}

}  // namespace nimbrel::app::intake
