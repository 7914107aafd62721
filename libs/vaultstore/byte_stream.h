#pragma once
// Streams of byte blocks: the body a write consumes and the content a read
// hands out. Each item is a block or a store error; none ends the stream.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::runtime {
class BlockingPool;
}

namespace nimbrel::vaultstore {

using ByteBlock = std::vector<std::uint8_t>;
using StreamItem = Result<ByteBlock, StoreError>;

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // The next item, or none once the stream has ended.
  virtual runtime::asio::awaitable<std::optional<StreamItem>> next() = 0;
};

using BoxedByteStream = std::unique_ptr<ByteStream>;

inline constexpr std::size_t file_block_size = 65536;

// The open file's content from where it stands, in blocks of at most 64 KiB
// read on `pool` (which must outlive the stream); a read error is one item,
// then the end. Nothing is read before the first request; dropping the stream
// closes the file.
BoxedByteStream file_byte_stream(UniqueFd file, runtime::BlockingPool& pool);

// A stream over items already in memory, in order.
BoxedByteStream memory_byte_stream(std::deque<StreamItem> items);
// One block holding `bytes` (none for empty bytes).
BoxedByteStream bytes_stream(std::string_view bytes);

// Every block of the stream joined; the first error item is the answer.
runtime::asio::awaitable<Result<ByteBlock, StoreError>> collect_bytes(BoxedByteStream stream);

}  // namespace nimbrel::vaultstore
