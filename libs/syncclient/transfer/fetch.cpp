#include "libs/syncclient/transfer/fetch.h"

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "libs/syncclient/transfer/chunk_io.h"
#include "platform/log/log.h"
#include "platform/runtime/oneshot.h"

namespace nimbrel::syncclient {

namespace {

using contracts::ContentHash;
using contracts::StoreError;
using vaultstore::StreamItem;
namespace asio = runtime::asio;

constexpr std::string_view fetch_log = "syncclient::transfer";

struct Job {
  runtime::BlockingPool& pool;
  std::shared_ptr<VaultApi> api;
  std::filesystem::path root;
  std::shared_ptr<const ChunkSources> sources;
  bool keep;
  std::shared_ptr<FetchReport> report;
};

vaultstore::ByteBlock to_block(const std::string& bytes) { return vaultstore::ByteBlock(bytes.begin(), bytes.end()); }

// A chunk the server sent, once checked: its block, or none when its bytes are not the ones
// asked for.
using Checked = std::optional<vaultstore::ByteBlock>;

// One chunk: local places first, then the server. The server's bytes are checked (and
// staged when asked) on the pool: hashing a chunk of up to 4 MiB on the runtime's thread
// would hold every other transfer waiting on it.
asio::awaitable<Result<vaultstore::ByteBlock, SyncError>> fetch_one(std::shared_ptr<Job> job,
                                                                   contracts::ChunkRef chunk) {
  if (auto found = job->sources->find(chunk.hash); found != job->sources->end()) {
    for (const auto& source : found->second) {
      auto read = [root = job->root, source, chunk]() -> Result<std::optional<vaultstore::ByteBlock>, StoreError> {
        auto bytes = source.path ? read_chunk_at(root, *source.path, source.offset, chunk.size, chunk.hash)
                                 : read_staged_chunk(root, chunk.hash);
        if (!bytes) return fail(std::move(bytes.error()));
        if (!*bytes || (*bytes)->size() != chunk.size) return std::nullopt;
        return std::optional(to_block(**bytes));
      };
      auto block = co_await chunk_task(job->pool, std::move(read));
      if (block && *block) co_return std::move(**block);
    }
  }
  auto got = co_await job->api->get_chunk(chunk.hash, chunk.size);
  if (!got) co_return fail(std::move(got.error()));
  if (!*got) {
    co_return fail(SyncError::server(404, contracts::ErrorCode::not_found,
                                     "chunk " + chunk.hash.as_str() + " is gone from the server"));
  }
  auto check = [root = job->root, keep = job->keep, chunk, bytes = std::move(**got)]() -> Checked {
    // The length first: a wrong one needs no hashing.
    if (bytes.size() != chunk.size || contracts::hash_bytes(bytes) != chunk.hash) return std::nullopt;
    if (keep) {
      if (auto kept = keep_checked_chunk(root, chunk.hash, bytes); !kept) {
        log::debug(fetch_log, "could not keep a fetched chunk", {{"error", kept.error().message()}});
      }
    }
    return to_block(bytes);
  };
  auto checked = co_await job->pool.run(std::move(check));
  if (!checked) co_return fail(SyncError::local_state("chunk task: " + checked.error().message()));
  if (!*checked) {
    // Refused for its file alone: the rest of a pull goes on, and the next cycle asks again.
    co_return fail(SyncError::refused("chunk " + chunk.hash.as_str() + " came back with other bytes"));
  }
  {
    std::lock_guard lock(job->report->mutex);
    job->report->fetched.push_back(chunk.hash);
  }
  co_return std::move(**checked);
}

asio::awaitable<void> run_one(std::shared_ptr<Job> job, contracts::ChunkRef chunk, runtime::OneshotSender<StreamItem> out) {
  auto block = co_await fetch_one(job, chunk);
  if (block) {
    (void)out.send(std::move(*block));
    co_return;
  }
  std::string text = block.error().message();
  {
    std::lock_guard lock(job->report->mutex);
    if (!job->report->first_error) job->report->first_error = std::move(block.error());
  }
  (void)out.send(fail(StoreError::io(std::move(text))));
}

class FetchStream final : public vaultstore::ByteStream {
 public:
  FetchStream(std::shared_ptr<Job> job, std::vector<contracts::ChunkRef> chunks)
      : job_(std::move(job)), chunks_(std::move(chunks)) {}

  asio::awaitable<std::optional<StreamItem>> next() override {
    auto executor = co_await asio::this_coro::executor;
    while (waiting_.size() < FETCH_WINDOW && next_ < chunks_.size()) {
      auto [sender, receiver] = runtime::make_oneshot<StreamItem>();
      waiting_.push_back(std::move(receiver));
      asio::co_spawn(executor, run_one(job_, chunks_[next_++], std::move(sender)), asio::detached);
    }
    if (waiting_.empty()) co_return std::nullopt;
    auto receiver = std::move(waiting_.front());
    waiting_.pop_front();
    auto item = co_await receiver.receive();
    if (!item) co_return StreamItem(fail(StoreError::io("chunk task: the fetch ended")));
    co_return std::move(*item);
  }

 private:
  std::shared_ptr<Job> job_;
  std::vector<contracts::ChunkRef> chunks_;
  std::size_t next_ = 0;
  std::deque<runtime::OneshotReceiver<StreamItem>> waiting_;
};

}  // namespace

vaultstore::BoxedByteStream fetch_chunks(runtime::BlockingPool& pool, std::shared_ptr<VaultApi> api,
                                         std::filesystem::path root, std::vector<contracts::ChunkRef> chunks,
                                         ChunkSources sources, bool keep, std::shared_ptr<FetchReport> report) {
  auto job = std::make_shared<Job>(Job{pool, std::move(api), std::move(root),
                                       std::make_shared<const ChunkSources>(std::move(sources)), keep, std::move(report)});
  return std::make_unique<FetchStream>(std::move(job), std::move(chunks));
}

}  // namespace nimbrel::syncclient
