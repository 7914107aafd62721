/*
 * Turns one path into a committed file on the server. The file is cut on the pool, or a cut made
 * earlier is taken, and the distinct hashes go to the server to learn which it lacks. Those become
 * the list of a Pass, drained by four coroutines sharing one cursor and one failure slot; then
 * comes the commit, whose answer may name lost chunks and so feed the next pass. A 403 on a chunk
 * request ends as a result with the Forbidden outcome, while other failures end as errors.
 */
#include "libs/syncclient/transfer/upload.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_set>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "libs/syncclient/transfer/chunk_io.h"
#include "libs/vaultstore/beneath.h"
#include "platform/log/log.h"

namespace nimbrel::syncclient {

namespace {

using contracts::ContentHash;
using contracts::StoreError;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view upload_log = "syncclient::transfer";

struct Cut {
  contracts::FileChunks file;
  // Kept apart from the error, since the callers treat it differently: cut_for_upload returns an
  // empty optional, upload_chunks a refusal.
  bool too_big = false;
};

// The file's size is checked before it is cut: a refused file costs no hashing.
Result<Cut, StoreError> cut_file(const std::filesystem::path& root, const std::string& path) {
  auto folder = vaultstore::open_vault_folder(root);
  if (!folder) return fail(std::move(folder.error()));
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  auto file = vaultstore::open_file_beneath(folder->get(), path, O_RDONLY | O_NONBLOCK);
  if (!file) return fail(std::move(file.error()));
  struct stat st{};
  if (::fstat(file->get(), &st) != 0) return fail(StoreError::io(std::error_code(errno, std::system_category())));
  // A file of exactly MAX_FILE_BYTES still passes. The size and the chunks come from one
  // descriptor, so a rename in between cannot swap in another file.
  if (static_cast<std::uint64_t>(st.st_size) > MAX_FILE_BYTES) return Cut{{}, true};
  auto chunks = contracts::chunk_open_file(file->get());
  if (!chunks) return fail(std::move(chunks.error()));
  return Cut{std::move(*chunks), false};
}

struct Send {
  ContentHash hash;
  std::uint64_t offset = 0, size = 0;
};

bool is_forbidden(const SyncError& e) { return e.kind == SyncError::Kind::server && e.status == 403; }

// Sends the list with at most UPLOADS_IN_FLIGHT uploads at once; the first failure stops
// new ones from starting.
struct Pass {
  runtime::BlockingPool& pool;
  std::shared_ptr<VaultApi> api;
  std::filesystem::path root;
  std::string path;
  std::vector<Send> list;
  // Guards next and failure while workers run; list is filled before they start and only read
  // afterwards.
  std::mutex mutex;
  std::size_t next = 0;
  std::optional<SyncError> failure;

  runtime::asio::awaitable<void> worker() {
    for (;;) {
      Send item;
      {
        // The claim happens under the lock, so no item is sent twice, and the scope ends before
        // the co_await, so the mutex is never held across a suspension.
        std::lock_guard lock(mutex);
        if (failure || next >= list.size()) co_return;
        item = list[next++];
      }
      auto error = co_await send_one(item);
      if (error) {
        std::lock_guard lock(mutex);
        // Later failures are dropped. Workers already sending finish their item and then see this
        // one.
        if (!failure) failure = std::move(*error);
        co_return;
      }
    }
  }

  runtime::asio::awaitable<std::optional<SyncError>> send_one(const Send& item) {
    // The job owns copies of what it reads, so on the pool thread it needs nothing from this Pass.
    auto job = [root = root, path = path, item] { return read_chunk_at(root, path, item.offset, item.size, item.hash); };
    auto bytes = co_await chunk_task(pool, std::move(job));
    if (!bytes) co_return std::move(bytes.error());
    // A read that succeeds but yields no bytes means the file no longer holds this chunk here.
    if (!*bytes) {
      co_return changed_while_pushed(path);
    }
    auto shared = std::make_shared<const std::string>(std::move(**bytes));
    auto put = co_await api->put_chunk(item.hash, std::move(shared));
    if (!put) co_return std::move(put.error());
    co_return std::nullopt;
  }
};

// Also the mark by which is_changed_while_pushed knows the error, so it must stay at the end of
// the message.
constexpr std::string_view changed_text = " changed while it was being pushed; it goes again next cycle";

}  // namespace

Result<std::optional<contracts::FileChunks>, StoreError> cut_for_upload(const std::filesystem::path& root,
                                                                        const std::string& path) {
  auto cut = cut_file(root, path);
  if (!cut) return fail(std::move(cut.error()));
  if (cut->too_big) return std::optional<contracts::FileChunks>();
  return std::optional<contracts::FileChunks>(std::move(cut->file));
}

SyncError changed_while_pushed(const std::string& path) {
  return SyncError::local_store(StoreError::io(path + std::string(changed_text)));
}

bool is_changed_while_pushed(const SyncError& error) {
  // Needs a local store error of the Io kind without a system code: a real I/O failure carries one
  // and is not mistaken for a change.
  if (error.kind != SyncError::Kind::local_store || !error.store) return false;
  const auto* io = std::get_if<StoreError::Io>(&error.store->value);
  return io != nullptr && !io->code && io->text.ends_with(changed_text);
}

SyncTask<UploadResult> upload_chunks(runtime::BlockingPool& pool, std::shared_ptr<VaultApi> api,
                                     std::filesystem::path root, std::string path, std::uint64_t parent_rev,
                                     std::optional<contracts::FileChunks> cut_before) {
  if (!cut_before) {
    auto cut_job = [root, path] { return cut_file(root, path); };
    auto cut = co_await chunk_task(pool, std::move(cut_job));
    if (!cut) co_return fail(std::move(cut.error()));
    if (cut->too_big) co_return fail(SyncError::refused(path + " is over the 2 GiB limit per file"));
    cut_before = std::move(cut->file);
  }
  // Forbidden is the starting outcome, so the early returns below on a 403 report it without
  // setting anything.
  UploadResult result{Forbidden{}, std::move(*cut_before), 0, 0};

  // Each distinct hash at its first place in the file.
  std::vector<ContentHash> distinct;
  std::map<ContentHash, std::pair<std::uint64_t, std::uint64_t>> first_place;
  std::uint64_t offset = 0;
  for (const auto& c : result.file.chunks) {
    // For chunks A of 4 bytes, B of 6 and A again, A stays at offset 0, B is at 4, and distinct is
    // A, B. The offset still advances over the repeat.
    if (first_place.try_emplace(c.hash, offset, c.size).second) distinct.push_back(c.hash);
    offset += c.size;
  }
  std::vector<ContentHash> missing;
  // An empty list, as for a file without chunks, skips the question and goes straight to the
  // commit.
  if (!distinct.empty()) {
    auto asked = co_await api->missing_chunks(distinct);
    if (!asked) {
      if (is_forbidden(asked.error())) co_return result;
      co_return fail(std::move(asked.error()));
    }
    missing = std::move(*asked);
  }

  for (int attempt = 1; attempt <= 3; ++attempt) {
    // A new Pass for each attempt starts with the cursor at 0 and no failure.
    auto pass = std::make_shared<Pass>(pool, api, root, path);
    std::unordered_set<ContentHash> listed;  // a hash named twice goes once
    for (const auto& h : missing) {
      auto place = first_place.find(h);
      // Hashes the server names that are not in this file are skipped, as there is no place to
      // read them from.
      if (place == first_place.end() || !listed.insert(h).second) continue;
      pass->list.push_back(Send{h, place->second.first, place->second.second});
    }
    if (!pass->list.empty()) {
      // Waits for all four. A failed send is recorded and its worker returns normally, so it does
      // not cancel uploads under way in the others.
      co_await (pass->worker() && pass->worker() && pass->worker() && pass->worker());
    }
    if (pass->failure) {
      if (is_forbidden(*pass->failure)) co_return result;
      co_return fail(std::move(*pass->failure));
    }
    result.sent += pass->list.size();
    for (const auto& item : pass->list) result.bytes += item.size;

    auto commit = co_await api->put_file(path, parent_rev, result.file.hash, result.file.chunks);
    if (!commit) co_return fail(std::move(commit.error()));
    auto* lost = std::get_if<MissingChunks>(&*commit);
    // Lost chunks after attempts 1 and 2 are sent again; after the third, MissingChunks itself
    // becomes the outcome for the caller to handle.
    if (lost && attempt < 3) {
      log::debug(upload_log, "the server lost staged chunks; sending them again",
                 {{"path", path}, {"missing", static_cast<std::uint64_t>(lost->missing.size())}});
      missing = std::move(lost->missing);
      continue;
    }
    result.outcome = std::move(*commit);
    break;
  }
  co_return result;
}

}  // namespace nimbrel::syncclient
