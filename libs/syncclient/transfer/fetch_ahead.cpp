#include "libs/syncclient/transfer/fetch_ahead.h"

#include <algorithm>
#include <set>

#include "libs/syncclient/transfer/chunk_io.h"
#include "libs/syncclient/transfer/download.h"
#include "libs/syncclient/transfer/upload.h"

namespace nimbrel::syncclient {

namespace {

namespace asio = runtime::asio;

// The whole content of a small file from its fetched chunks, in order; none when one of
// them did not come.
std::optional<std::string> whole_content(const Remote& remote, const FetchAhead::Fetched& fetched) {
  std::string out;
  out.reserve(remote.size);
  for (const auto& chunk : remote.chunks) {
    const auto found = fetched.chunks.find(std::pair{chunk.hash, chunk.size});
    if (found == fetched.chunks.end() || !found->second || !*found->second) return std::nullopt;
    out += **found->second;
  }
  return out;
}

asio::awaitable<FetchAhead::Fetched> fetch_one(std::shared_ptr<VaultApi> api, runtime::BlockingPool* pool,
                                               std::filesystem::path root, std::string path) {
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
  if (pool == nullptr) co_return out;
  auto whole = whole_content(remote, out);
  if (!whole) co_return out;
  // Staged beside the other files fetched ahead: their syncs wait on the disk together.
  auto stage_job = [root = std::move(root), bytes = std::move(*whole)] { return vaultstore::stage_bytes(root, bytes); };
  auto staged = co_await pool->run(std::move(stage_job));
  // A content that does not stage, or not as announced, is left to the apply's own download.
  if (!staged || !*staged || (*staged)->chunks.hash != remote.hash) co_return out;
  out.staged = std::make_shared<vaultstore::StagedContent>(std::move(**staged));
  out.chunks.clear();
  co_return out;
}

// Cuts one small file and sends what the server lacks of it; its cut when every chunk of it
// is known to be there. Failures only mean the push does the work itself.
asio::awaitable<std::optional<contracts::FileChunks>> send_ahead(std::shared_ptr<VaultApi> api, runtime::BlockingPool& pool,
                                 std::filesystem::path root, std::string path,
                                 std::shared_ptr<SendAhead::Present> present) {
  // Named: the co_await rule of docs/architecture.md.
  auto cut_job = [root, path] { return cut_for_upload(root, path); };
  auto cut = co_await chunk_task(pool, std::move(cut_job));
  if (!cut || !*cut || (*cut)->size > AHEAD_FILE_BYTES) co_return std::nullopt;
  std::vector<contracts::ContentHash> hashes;
  for (const auto& chunk : (*cut)->chunks) hashes.push_back(chunk.hash);
  auto missing = co_await api->missing_chunks(hashes);
  if (!missing) co_return std::nullopt;
  const std::set<contracts::ContentHash> lacking(missing->begin(), missing->end());
  std::uint64_t offset = 0;
  std::set<contracts::ContentHash> sent;
  for (const auto& chunk : (*cut)->chunks) {
    const std::uint64_t at = offset;
    offset += chunk.size;
    if (!lacking.contains(chunk.hash) || sent.contains(chunk.hash)) continue;
    auto read_job = [root, path, at, chunk] { return read_chunk_at(root, path, at, chunk.size, chunk.hash); };
    auto bytes = co_await chunk_task(pool, std::move(read_job));
    if (!bytes || !*bytes) co_return std::nullopt;
    auto shared = std::make_shared<const std::string>(std::move(**bytes));
    auto put = co_await api->put_chunk(chunk.hash, std::move(shared));
    if (!put) co_return std::nullopt;
    sent.insert(chunk.hash);
  }
  {
    std::lock_guard lock(present->mutex);
    present->hashes.insert(hashes.begin(), hashes.end());
  }
  co_return std::move(**cut);
}

}  // namespace

void SendAhead::want(const asio::any_io_executor& executor, const std::string& path) {
  std::lock_guard lock(mutex_);
  if (wanted_.size() >= AHEAD_FILES || wanted_.contains(path)) return;
  wanted_.emplace(path, runtime::spawn_task(executor, send_ahead(inner_, pool_, root_, path, present_)));
}

asio::awaitable<void> SendAhead::ready(const std::string& path) {
  std::optional<runtime::TaskHandle<std::optional<contracts::FileChunks>>> handle;
  {
    std::lock_guard lock(mutex_);
    if (auto it = wanted_.find(path); it != wanted_.end()) {
      handle.emplace(std::move(it->second));
      wanted_.erase(it);
    }
  }
  if (!handle) co_return;
  auto sent = co_await handle->join();
  if (!sent || !*sent) co_return;
  std::lock_guard lock(mutex_);
  cuts_.insert_or_assign(path, std::move(**sent));
}

std::optional<contracts::FileChunks> SendAhead::take_cut(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto node = cuts_.extract(path);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::size_t SendAhead::waiting() const {
  std::lock_guard lock(mutex_);
  return wanted_.size();
}

asio::awaitable<void> SendAhead::settle() {
  for (;;) {
    std::optional<runtime::TaskHandle<std::optional<contracts::FileChunks>>> handle;
    {
      std::lock_guard lock(mutex_);
      if (wanted_.empty()) {
        cuts_.clear();
        co_return;
      }
      handle.emplace(std::move(wanted_.begin()->second));
      wanted_.erase(wanted_.begin());
    }
    (void)co_await handle->join();
  }
}

SyncTask<std::vector<contracts::ContentHash>> SendAhead::missing_chunks(std::vector<contracts::ContentHash> hashes) {
  {
    std::lock_guard lock(present_->mutex);
    const bool all = std::all_of(hashes.begin(), hashes.end(),
                                 [&](const contracts::ContentHash& h) { return present_->hashes.contains(h); });
    if (all && !hashes.empty()) {
      // Once: a commit that then finds a chunk gone asks the server itself.
      for (const auto& h : hashes) present_->hashes.erase(h);
      co_return std::vector<contracts::ContentHash>();
    }
  }
  co_return co_await inner_->missing_chunks(std::move(hashes));
}

std::size_t FetchAhead::places_locked() const {
  const auto running = std::count_if(passed_.begin(), passed_.end(), [](const auto& h) { return !h.is_finished(); });
  return wanted_.size() + static_cast<std::size_t>(running);
}

void FetchAhead::want(const asio::any_io_executor& executor, const std::string& path) {
  std::lock_guard lock(mutex_);
  if (places_locked() >= AHEAD_FILES || wanted_.contains(path)) return;
  wanted_.emplace(path, runtime::spawn_task(executor, fetch_one(inner_, pool_, root_, path)));
}

void FetchAhead::pass(const std::string& path) {
  std::lock_guard lock(mutex_);
  // A finished fetch has nothing left for settle to wait for; dropping it keeps the list
  // as short as the bound.
  std::erase_if(passed_, [](const auto& h) { return h.is_finished(); });
  if (auto it = wanted_.find(path); it != wanted_.end()) {
    passed_.push_back(std::move(it->second));
    wanted_.erase(it);
  }
}

std::size_t FetchAhead::waiting() const {
  std::lock_guard lock(mutex_);
  return places_locked();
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
    if (joined->staged) staged_.insert_or_assign(path, std::move(joined->staged));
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

std::shared_ptr<vaultstore::StagedContent> FetchAhead::take_staged(const std::string& path,
                                                                  const contracts::ContentHash& hash) {
  std::lock_guard lock(mutex_);
  auto it = staged_.find(path);
  if (it == staged_.end()) return nullptr;
  auto staged = std::move(it->second);
  staged_.erase(it);
  if (staged->chunks.hash != hash) return nullptr;
  return staged;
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
        staged_.clear();
        co_return;
      }
    }
    (void)co_await handle->join();
  }
}

}  // namespace nimbrel::syncclient
