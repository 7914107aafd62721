#pragma once
// FetchAhead: the vault API of one pull page that fetches ahead. The pull applies a page's
// changes one at a time and in order; each new file costs a request for its chunk list and
// one per chunk, and strictly one after another the copy waits on the network for every
// page. FetchAhead is told which files come next (want) and asks the server for them at once,
// a few at a time; when the apply then asks for a wanted file or one of its chunks it gets
// the answer already on its way. Nothing in the copy is written here: a small file that came
// whole is only staged, written and synced under .nimbrel/tmp beside the others on the pool
// (take_staged hands it to the apply, which commits it in order), so a run killed at any
// point leaves the copy as it was, and the next open clears what was staged.
//
// At most AHEAD_FILES fetches run at once, those the apply went past included.
// Only small files have their chunks fetched ahead (at most AHEAD_FILE_BYTES each), so that
// what is held in memory stays below AHEAD_FILES times that. Every request it makes goes
// through the inner API, deadline and token renewal included. settle() waits for every
// request it started; the pull calls it before the page is done.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libs/syncclient/http/vault_api.h"
#include "libs/vaultstore/staged_put.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/task.h"

namespace nimbrel::syncclient {

inline constexpr std::size_t AHEAD_FILES = 8;
inline constexpr std::uint64_t AHEAD_FILE_BYTES = 1u << 20;

// A vault API that hands every call to the inner one: the base of the APIs below, which
// override only the calls they change.
class ForwardingVaultApi : public VaultApi {
 public:
  explicit ForwardingVaultApi(std::shared_ptr<VaultApi> inner) : inner_(std::move(inner)) {}

  SyncTask<Manifest> manifest(std::uint64_t since_rev) override { return inner_->manifest(since_rev); }
  SyncTask<std::optional<Remote>> file(std::string path) override { return inner_->file(std::move(path)); }
  SyncTask<std::optional<std::string>> get_chunk(contracts::ContentHash hash, std::uint64_t size) override {
    return inner_->get_chunk(std::move(hash), size);
  }
  SyncTask<std::vector<contracts::ContentHash>> missing_chunks(std::vector<contracts::ContentHash> hashes) override {
    return inner_->missing_chunks(std::move(hashes));
  }
  SyncTask<void> put_chunk(contracts::ContentHash hash, ChunkBytes bytes) override {
    return inner_->put_chunk(std::move(hash), std::move(bytes));
  }
  SyncTask<WriteOutcome> put_file(std::string path, std::uint64_t parent_rev, contracts::ContentHash hash,
                                  std::vector<contracts::ChunkRef> chunks) override {
    return inner_->put_file(std::move(path), parent_rev, std::move(hash), std::move(chunks));
  }
  SyncTask<WriteOutcome> delete_file(std::string path, std::uint64_t parent_rev) override {
    return inner_->delete_file(std::move(path), parent_rev);
  }
  SyncTask<WriteOutcome> rename(std::string from, std::string to, std::uint64_t parent_rev) override {
    return inner_->rename(std::move(from), std::move(to), parent_rev);
  }
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    inner_->set_deadline(deadline);
  }

 protected:
  const std::shared_ptr<VaultApi> inner_;
};

class FetchAhead final : public ForwardingVaultApi {
 public:
  explicit FetchAhead(std::shared_ptr<VaultApi> inner) : ForwardingVaultApi(std::move(inner)) {}
  // Stages the small files it fetched whole in the copy at `root`, on `pool`.
  FetchAhead(std::shared_ptr<VaultApi> inner, runtime::BlockingPool& pool, std::filesystem::path root)
      : ForwardingVaultApi(std::move(inner)), pool_(&pool), root_(std::move(root)) {}

  // Starts fetching the file at `path` unless it is wanted already or AHEAD_FILES are.
  void want(const runtime::asio::any_io_executor& executor, const std::string& path);
  // The apply is past `path` without asking for it. Its fetch, of no more use, still holds
  // a place until it ends: it holds connections and stages its file all the same.
  void pass(const std::string& path);
  // How many fetches hold a place: wanted files the apply has not asked for yet, and passed
  // ones still running.
  std::size_t waiting() const;
  // Waits for every request this object started; what they brought that nobody took goes.
  runtime::asio::awaitable<void> settle();
  // The staged content of `path` whose entry file() answered last, when it came whole and
  // hashes to `hash`; taken once.
  std::shared_ptr<vaultstore::StagedContent> take_staged(const std::string& path, const contracts::ContentHash& hash);

  SyncTask<std::optional<Remote>> file(std::string path) override;
  SyncTask<std::optional<std::string>> get_chunk(contracts::ContentHash hash, std::uint64_t size) override;

  // One file fetched ahead: its entry, and the chunks of a small one.
  struct Fetched {
    Result<std::optional<Remote>, SyncError> file = std::optional<Remote>();
    std::map<std::pair<contracts::ContentHash, std::uint64_t>, Result<std::optional<std::string>, SyncError>> chunks;
    // The whole file, staged; its chunks are then not kept.
    std::shared_ptr<vaultstore::StagedContent> staged;
  };

 private:
  runtime::BlockingPool* const pool_ = nullptr;
  const std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<vaultstore::StagedContent>> staged_;
  std::map<std::string, runtime::TaskHandle<Fetched>> wanted_;
  std::vector<runtime::TaskHandle<Fetched>> passed_;  // joined by settle
  std::size_t places_locked() const;
  std::map<std::pair<contracts::ContentHash, std::uint64_t>, Result<std::optional<std::string>, SyncError>> chunks_;
};

// SendAhead: the vault API of one push that sends chunks ahead. Each file pushed costs a
// question for the chunks the server lacks, their uploads and the commit, one after another.
// Told which files come next (want), it cuts each small one and sends the chunks the server
// lacks at once, a few files at a time; when the push then asks which chunks of a file are
// missing and all of them went ahead (or the server said it held them), the answer is "none"
// without a request, once: a commit that finds chunks gone asks the server again. Commits
// stay the push's own, in its order. The cut of a file whose chunks all went ahead is handed
// to the push (take_cut) in place of a cut of its own just after: the file as it was a moment
// earlier, which an edit meanwhile leaves as an edit after the push, sent next cycle. A file
// whose send ahead failed is cut anew by the push, and the chunks it sent are only unused.
class SendAhead final : public ForwardingVaultApi {
 public:
  SendAhead(std::shared_ptr<VaultApi> inner, runtime::BlockingPool& pool, std::filesystem::path root)
      : ForwardingVaultApi(std::move(inner)), pool_(pool), root_(std::move(root)), present_(std::make_shared<Present>()) {}

  void want(const runtime::asio::any_io_executor& executor, const std::string& path);
  // Waits for what went ahead for `path`, if anything did: the push's own upload comes next.
  runtime::asio::awaitable<void> ready(const std::string& path);
  std::size_t waiting() const;
  runtime::asio::awaitable<void> settle();

  // The cut of `path` whose chunks all went ahead, once ready() has waited for it; taken once.
  std::optional<contracts::FileChunks> take_cut(const std::string& path);

  SyncTask<std::vector<contracts::ContentHash>> missing_chunks(std::vector<contracts::ContentHash> hashes) override;

  // The chunks the server holds as far as the sends ahead know.
  struct Present {
    std::mutex mutex;
    std::set<contracts::ContentHash> hashes;
  };

 private:
  runtime::BlockingPool& pool_;
  const std::filesystem::path root_;
  const std::shared_ptr<Present> present_;
  mutable std::mutex mutex_;
  // Each file's send: its cut when every chunk of it is known to be on the server.
  std::map<std::string, runtime::TaskHandle<std::optional<contracts::FileChunks>>> wanted_;
  std::map<std::string, contracts::FileChunks> cuts_;
};

}  // namespace nimbrel::syncclient
