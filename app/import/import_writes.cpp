#include "app/import/import_writes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/errors/store_errors.h"
#include "app/import/folder_scan.h"
#include "app/vaults/vault_files.h"
#include "libs/vaultstore/staged_put.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/fs/unique_fd.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::import_ {

namespace asio = runtime::asio;

namespace {

// A group holds this many files, or this many bytes held in memory; a file read from disk
// is staged a block at a time and adds nothing. Each group costs a sync per folder and one
// journal transaction.
constexpr std::size_t group_files = 512;
constexpr std::size_t group_bytes = std::size_t{32} << 20;
// Staging tasks of a group that run at once: their syncs wait on the disk together.
constexpr std::size_t stage_lanes = 4;

using Staged = std::optional<Result<vaultstore::StagedContent, ShellError>>;

struct Group {
  std::filesystem::path root;
  std::vector<ImportWrites::Source> sources;
  std::vector<Staged> staged;
};

Result<vaultstore::StagedContent, ShellError> staged_or_error(
    Result<vaultstore::StagedContent, contracts::StoreError> staged) {
  if (!staged) return fail(from_store_error(std::move(staged.error())));
  return std::move(*staged);
}

Result<vaultstore::StagedContent, ShellError> stage_source(const std::filesystem::path& root,
                                                           const ImportWrites::Source& source) {
  if (const auto* bytes = std::get_if<std::string>(&source)) return staged_or_error(vaultstore::stage_bytes(root, *bytes));
  const int fd = ::open(std::get<std::filesystem::path>(source).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(io_error(errno));
  const nimbrel::fs::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(io_error(EINVAL));
  return staged_or_error(vaultstore::stage_file(root, fd));
}

// Stages every `lanes`-th source of the group from `lane` on, in one pool task.
asio::awaitable<bool> stage_lane(std::shared_ptr<runtime::BlockingPool> pool, std::shared_ptr<Group> group,
                                 std::size_t lane, std::size_t lanes) {
  auto job = [group, lane, lanes] {
    for (std::size_t i = lane; i < group->sources.size(); i += lanes)
      group->staged[i].emplace(stage_source(group->root, group->sources[i]));
  };
  auto ran = co_await pool->run(std::move(job));
  co_return static_cast<bool>(ran);
}

}  // namespace

ImportWrites::ImportWrites(SharedState state, codec::Ulid vault) : state_(std::move(state)), vault_(vault) {}

asio::awaitable<Result<void, ShellError>> ImportWrites::add(std::string path, Source source, std::size_t tag) {
  // A commit checks each put against the index as it was before the commit: a path given twice
  // waits for the group that writes it first, so the second is the conflict it would be.
  if (queued_paths_.contains(path)) {
    if (auto committed = co_await commit_queued(); !committed) co_return committed;
  }
  if (const auto* bytes = std::get_if<std::string>(&source)) queued_bytes_ += bytes->size();
  queued_paths_.insert(path);
  queued_.push_back(Item{std::move(path), std::move(source), tag});
  if (queued_.size() < group_files && queued_bytes_ < group_bytes) co_return Result<void, ShellError>();
  co_return co_await commit_queued();
}

asio::awaitable<Result<void, ShellError>> ImportWrites::finish() { co_return co_await commit_queued(); }

asio::awaitable<Result<void, ShellError>> ImportWrites::commit_queued() {
  if (queued_.empty()) co_return Result<void, ShellError>();
  std::vector<Item> items = std::exchange(queued_, {});
  queued_bytes_ = 0;
  queued_paths_.clear();
  auto root = state_->stores->root(vault_);
  if (!root) co_return fail(from_store_error(std::move(root.error())));

  auto group = std::make_shared<Group>();
  group->root = std::move(*root);
  group->staged.resize(items.size());
  for (Item& item : items) group->sources.push_back(std::move(item.source));
  const std::size_t lanes = std::min(stage_lanes, items.size());
  const auto executor = co_await asio::this_coro::executor;
  std::vector<runtime::TaskHandle<bool>> staging;
  for (std::size_t lane = 0; lane < lanes; ++lane)
    staging.push_back(runtime::spawn_task(executor, stage_lane(state_->blocking, group, lane, lanes)));
  bool staged_all = true;
  for (auto& lane : staging) {
    auto ran = co_await lane.join();
    staged_all = staged_all && ran && *ran;
  }
  if (!staged_all) co_return fail(ShellError::internal("io: background task failed"));

  const contracts::ChangeOrigin origin = vault_device_id(*state_, vault_);
  std::vector<vaultstore::StagedPut> puts;
  std::vector<std::size_t> tags;  // the tag of each put
  for (std::size_t i = 0; i < items.size(); ++i) {
    Staged& staged = group->staged[i];
    if (!staged || !*staged) {
      done.push_back(Done{items[i].tag, staged ? std::move(staged->error())
                                               : ShellError::internal("io: background task failed")});
      continue;
    }
    vaultstore::WriteIntent intent;
    intent.parent_rev = 0;
    intent.origin = origin;
    puts.push_back(vaultstore::StagedPut{std::move(items[i].path), std::move(**staged), std::move(intent)});
    tags.push_back(items[i].tag);
  }
  // A put that fails (a file put there meanwhile) stops its commit; the rest go on in another.
  std::size_t at = 0;
  while (!puts.empty()) {
    auto committed = co_await state_->stores->commit_staged(vault_, std::move(puts));
    if (!committed) co_return fail(from_store_error(std::move(committed.error())));
    for (std::size_t i = 0; i < committed->written.size(); ++i) done.push_back(Done{tags[at + i], std::nullopt});
    at += committed->written.size();
    if (!committed->failed) break;
    done.push_back(Done{tags[at], from_store_error(std::move(*committed->failed))});
    ++at;
    puts = std::move(committed->rest);
  }
  co_return Result<void, ShellError>();
}

}  // namespace nimbrel::app::import_
