/*
 * Parks a run on a one-shot channel, found by id in a locked table, until the person answers or
 * time runs out.
 */
#include "libs/agent/confirm.h"

#include "platform/runtime/timeout.h"

namespace nimbrel::agent {

bool PendingConfirmations::answer(const std::string& id, bool allow) {
  std::optional<runtime::OneshotSender<bool>> sender;
  {
    auto table = table_.lock();
    if (!table) return false;
    const auto it = (*table)->find(id);
    if (it == (*table)->end()) return false;
    // Taking the sender out and erasing its entry under one lock makes a second answer to the same
    // id find nothing; the send itself runs unlocked.
    sender.emplace(std::move(it->second));
    (*table)->erase(it);
  }
  return sender->send(allow).has_value();
}

runtime::OneshotReceiver<bool> PendingConfirmations::open(const std::string& id) {
  auto [sender, receiver] = runtime::make_oneshot<bool>();
  if (auto table = table_.lock()) {
    (*table)->insert_or_assign(id, std::move(sender));
  }
  return std::move(receiver);
}

void PendingConfirmations::close(const std::string& id) {
  if (auto table = table_.lock()) (*table)->erase(id);
}

std::size_t PendingConfirmations::open_count() {
  auto table = table_.lock();
  return table ? (*table)->size() : 0;
}

runtime::asio::awaitable<bool> Confirmer::ask(const ConfirmRequest& request) {
  if (!steps_ || !table_) co_return false;
  const std::string id = codec::Ulid::generate().to_string();
  // Opened before the step goes out, so even an immediate answer finds its entry.
  auto answer = table_->open(id);
  // is_write is tested first because is_delete is true by default.
  ChatStep step{ChatStep::Confirm{id, request.is_write ? "write" : request.is_delete ? "delete" : "move", request.vault, request.path,
                                  request.to, request.rewrites}};
  if (!co_await send_step(steps_, std::move(step))) {
    table_->close(id);
    co_return false;
  }
  const auto deadline = runtime::Clock::now() + timeout_;
  auto got = co_await runtime::with_deadline(deadline, answer.receive());
  // After an answer the entry is already gone and this does nothing; after a time-out it makes a
  // late answer return false.
  table_->close(id);
  co_return got && *got && **got;
}

}  // namespace nimbrel::agent
