#pragma once
// Asking the person before a page is deleted or moved: the table of open questions that the
// chat's confirm command answers, and the confirmer a run's destructive tools ask through.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "libs/agent/steps.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/guarded.h"
#include "platform/runtime/oneshot.h"

namespace nimbrel::agent {

struct ConfirmRequest {
  codec::Ulid vault{};
  std::string path;
  std::optional<std::string> to;  // a move's destination
  std::optional<std::uint32_t> rewrites;  // a move's planned link rewrites
  bool is_delete = true;
  bool is_write = false;  // a write of a control file (is_delete false, no `to`)
};

// Open questions by id. An entry exists exactly while its question waits.
class PendingConfirmations {
 public:
  // Delivers the answer; true when the question was open and still waiting.
  bool answer(const std::string& id, bool allow);

  // The asking side: opens an entry (replacing one under the same id) and removes it.
  // Both leave the table alone when its lock is poisoned.
  runtime::OneshotReceiver<bool> open(const std::string& id);
  void close(const std::string& id);
  std::size_t open_count();

 private:
  runtime::Guarded<std::map<std::string, runtime::OneshotSender<bool>>> table_;
};

class Confirmer {
 public:
  Confirmer(std::optional<StepSender> steps, std::shared_ptr<PendingConfirmations> table,
            std::chrono::seconds timeout)
      : steps_(std::move(steps)), table_(std::move(table)), timeout_(timeout) {}

  // True only when the person allowed the change within the time-out, counted from the
  // moment the Confirm step was taken. No step channel, a gone reader, a denial, silence
  // and a closed question all answer false.
  runtime::asio::awaitable<bool> ask(const ConfirmRequest& request);

  std::chrono::seconds timeout() const { return timeout_; }

 private:
  std::optional<StepSender> steps_;
  std::shared_ptr<PendingConfirmations> table_;
  std::chrono::seconds timeout_;
};

}  // namespace nimbrel::agent
