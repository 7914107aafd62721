#include "libs/syncclient/transfer/fetch_ahead.h"

#include <set>

#include "libs/syncclient/transfer/download.h"

namespace nimbrel::syncclient {

namespace {

namespace asio = runtime::asio;

asio::awaitable<FetchAhead::Fetched> fetch_one(std::shared_ptr<VaultApi> api, std::string path) {
  FetchAhead::Fetched out;
  out.file = co_await api->file(path);
  if (!out.file || !*out.file) co_return out;
  const Remote& remote = **out.file;
  // A refused or large entry is the apply's to judge and to fetch as it always does.
  if (refuse_remote(path, remote) || remote.size > AHEAD_FILE_BYTES) co_return out;
  for (const auto& chunk : remote.chunks) {
    const auto key = std::pair{chunk.hash, chunk.size};
    if (out.chunks.contains(key)) continue;
    auto bytes = co_await api->get_chunk(chunk.hash, chunk.size);
    const bool failed = !bytes;
    out.chunks.emplace(key, std::move(bytes));
    if (failed) break;
  }
  co_return out;
}

}  // namespace

void FetchAhead::want(const asio::any_io_executor& executor, const std::string& path) {
  std::lock_guard lock(mutex_);
  if (wanted_.size() >= AHEAD_FILES || wanted_.contains(path)) return;
  wanted_.emplace(path, runtime::spawn_task(executor, fetch_one(inner_, path)));
}

void FetchAhead::pass(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto it = wanted_.find(path); it != wanted_.end()) {
    passed_.push_back(std::move(it->second));
    wanted_.erase(it);
  }
}

std::size_t FetchAhead::waiting() const {
  std::lock_guard lock(mutex_);
  return wanted_.size();
}

SyncTask<std::optional<Remote>> FetchAhead::file(std::string path) {
  std::optional<runtime::TaskHandle<Fetched>> handle;
  {
    std::lock_guard lock(mutex_);
    if (auto it = wanted_.find(path); it != wanted_.end()) {
      handle.emplace(std::move(it->second));
      wanted_.erase(it);
    }
  }
  if (!handle) co_return co_await inner_->file(std::move(path));
  auto joined = co_await handle->join();
  // A fetch that did not finish (its wait cancelled) is asked again, as without fetching ahead.
  if (!joined) co_return co_await inner_->file(std::move(path));
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, bytes] : joined->chunks) chunks_.insert_or_assign(key, std::move(bytes));
  }
  co_return std::move(joined->file);
}

SyncTask<std::optional<std::string>> FetchAhead::get_chunk(contracts::ContentHash hash, std::uint64_t size) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = chunks_.find(std::pair{hash, size}); it != chunks_.end()) {
      auto bytes = std::move(it->second);
      chunks_.erase(it);
      co_return bytes;
    }
  }
  co_return co_await inner_->get_chunk(std::move(hash), size);
}

asio::awaitable<void> FetchAhead::settle() {
  for (;;) {
    std::optional<runtime::TaskHandle<Fetched>> handle;
    {
      std::lock_guard lock(mutex_);
      if (!passed_.empty()) {
        handle.emplace(std::move(passed_.back()));
        passed_.pop_back();
      } else if (!wanted_.empty()) {
        handle.emplace(std::move(wanted_.begin()->second));
        wanted_.erase(wanted_.begin());
      } else {
        chunks_.clear();
        co_return;
      }
    }
    (void)co_await handle->join();
  }
}

}  // namespace nimbrel::syncclient
