#pragma once
// The create-only writes of an import, committed together. A store write of its own for
// each file would cost a pool task, a folder sync and a journal transaction apiece; here
// the files of a group are staged and synced side by side on the pool, then the store
// commits them in one (StoreRegistry::commit_staged): in order, one sync per folder, one
// journal transaction. Nothing is recorded before its bytes are on disk.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::import_ {

class ImportWrites {
 public:
  // What a file is made of: its bytes, or an outside file, read when it is staged (only a
  // regular file, never through a link; anything else fails its write with "io: ...").
  using Source = std::variant<std::string, std::filesystem::path>;

  // What became of one write, under the tag it was given: written (no error), or the
  // error, conflict when the path was taken meanwhile.
  struct Done {
    std::size_t tag = 0;
    std::optional<ShellError> error;
  };

  ImportWrites(SharedState state, codec::Ulid vault);

  // Queues a write of a new file at `path` (the caller has checked its access); a full group
  // is committed at once. Fails only when the store cannot take the group at all.
  runtime::asio::awaitable<Result<void, ShellError>> add(std::string path, Source source, std::size_t tag);
  // Commits what is queued.
  runtime::asio::awaitable<Result<void, ShellError>> finish();

  // The writes committed so far, in the order they were committed.
  std::vector<Done> done;

 private:
  struct Item {
    std::string path;
    Source source;
    std::size_t tag = 0;
  };
  runtime::asio::awaitable<Result<void, ShellError>> commit_queued();

  SharedState state_;
  codec::Ulid vault_;
  std::vector<Item> queued_;
  std::size_t queued_bytes_ = 0;
  std::unordered_set<std::string> queued_paths_;
};

}  // namespace nimbrel::app::import_
