/*
 * Gives byte streams two sources, an open file and a queue in memory, and joins a stream back into
 * one block. A file stream sends each read to the blocking pool and resumes with its result.
 * Consumers treat both alike, awaiting next() until it gives none.
 */
#include "libs/vaultstore/byte_stream.h"

#include <unistd.h>

#include <cerrno>

#include "platform/runtime/blocking_pool.h"

namespace nimbrel::vaultstore {
namespace {

// file_ doubles as the state: it is emptied at the end of the file or on an error, so later calls
// give none without another read.
class FileByteStream final : public ByteStream {
 public:
  FileByteStream(UniqueFd file, runtime::BlockingPool& pool) : file_(std::move(file)), pool_(pool) {}

  runtime::asio::awaitable<std::optional<StreamItem>> next() override {
    if (!file_) co_return std::nullopt;
    auto read_block = [fd = file_.get()]() -> StreamItem {
      ByteBlock block(file_block_size);
      ssize_t n;
      do {
        n = ::read(fd, block.data(), block.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) return fail(io_errno(errno));
      // A short read only shrinks the block; zero bytes mean the end. A file of 100000 bytes
      // typically gives 65536, then 34464, then an empty block that next() turns into none.
      block.resize(static_cast<std::size_t>(n));
      return block;
    };
    auto joined = co_await pool_.run(std::move(read_block));
    // The outer result tells whether the pool ran the job, the inner one whether the read
    // succeeded.
    if (!joined) {
      file_ = UniqueFd();
      co_return StreamItem(std::unexpect, io_other(joined.error().message()));
    }
    if (!*joined) {
      file_ = UniqueFd();
      co_return std::move(*joined);
    }
    if ((*joined)->empty()) {
      file_ = UniqueFd();
      co_return std::nullopt;
    }
    co_return std::move(*joined);
  }

 private:
  UniqueFd file_;
  runtime::BlockingPool& pool_;
};

class MemoryByteStream final : public ByteStream {
 public:
  explicit MemoryByteStream(std::deque<StreamItem> items) : items_(std::move(items)) {}
  runtime::asio::awaitable<std::optional<StreamItem>> next() override {
    // Items are moved out, so the queue can be walked only once.
    if (items_.empty()) co_return std::nullopt;
    StreamItem item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }

 private:
  std::deque<StreamItem> items_;
};

}  // namespace

BoxedByteStream file_byte_stream(UniqueFd file, runtime::BlockingPool& pool) {
  return std::make_unique<FileByteStream>(std::move(file), pool);
}

BoxedByteStream memory_byte_stream(std::deque<StreamItem> items) {
  return std::make_unique<MemoryByteStream>(std::move(items));
}

BoxedByteStream bytes_stream(std::string_view bytes) {
  std::deque<StreamItem> items;
  // Empty bytes queue nothing, so the first next() already gives none.
  if (!bytes.empty()) items.emplace_back(ByteBlock(bytes.begin(), bytes.end()));
  return memory_byte_stream(std::move(items));
}

runtime::asio::awaitable<Result<ByteBlock, StoreError>> collect_bytes(BoxedByteStream stream) {
  ByteBlock all;
  for (;;) {
    auto item = co_await stream->next();
    if (!item) co_return all;
    // The blocks gathered so far are dropped; no partial content is returned.
    if (!*item) co_return fail(item->error());
    all.insert(all.end(), (*item)->begin(), (*item)->end());
  }
}

}  // namespace nimbrel::vaultstore
