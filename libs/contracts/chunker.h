#pragma once
// Content-defined chunking. A content is cut where cut_point says (cut_point.h), every
// chunk is named by its BLAKE3 hash, and the whole content gets its own hash, so that
// chunks the other side already holds never travel again. The web front end and the
// server cut the same way: for any bytes all must produce the same chunk list.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "libs/contracts/content_hash.h"
#include "libs/contracts/cut_point.h"
#include "libs/contracts/store_error.h"
#include "platform/base/result.h"
#include "platform/crypto/blake3.h"

namespace nimbrel::contracts {

struct ChunkRef {
  ContentHash hash;        // BLAKE3 of the chunk's bytes
  std::uint64_t size = 0;  // the chunk's length in bytes

  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

struct FileChunks {
  ContentHash hash;               // BLAKE3 of the whole content, however it was cut
  std::vector<ChunkRef> chunks;   // in content order; empty for an empty content
  std::uint64_t size = 0;         // the content's length, the sum of the chunk sizes

  friend bool operator==(const FileChunks&, const FileChunks&) = default;
};

// Contents longer than this are cut and hashed on threads of the chunker's own; below it
// setting them up would cost more than it saves.
inline constexpr std::uint64_t PARALLEL_FROM = 2 * MAX_CHUNK;

namespace detail {
class ChunkPipeline;
}

// Streaming chunker: feed the content in pieces of any size, then finish. The pieces may
// split the content anywhere; the result depends only on the bytes. A chunk's bytes are
// released once it is cut and hashed: the chunker holds less than 2 * MAX_CHUNK bytes of
// the content, or a ring of 4 * MAX_CHUNK bytes once past PARALLEL_FROM, where the
// cutting, the chunk hashes and the whole-content hash run side by side on threads of the
// chunker's own.
// One caller at a time.
class Chunker {
 public:
  Chunker();
  Chunker(Chunker&&) noexcept;
  Chunker& operator=(Chunker&&) noexcept;
  ~Chunker();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes) { update(crypto::as_bytes(bytes)); }
  // Cuts what is left and returns the result; the chunker is used up.
  FileChunks finish() &&;

 private:
  // chunk_file reads straight into the chunker: room for up to `wanted` bytes (at least
  // one), then commit with how many were written there. Together they do what update does.
  std::span<std::uint8_t> write_window(std::size_t wanted);
  void commit(std::size_t written);
  friend Result<FileChunks, StoreError> chunk_open_file(int fd);

  void cut_buffered(bool at_end);

  std::vector<std::uint8_t> buffer_;  // fed, not cut yet (before the threads take over)
  std::span<std::uint8_t> window_;  // handed out by write_window, not committed yet
  std::vector<ChunkRef> chunks_;
  crypto::Blake3Hasher file_hasher_;
  std::uint64_t total_ = 0;
  bool pipeline_tried_ = false;
  std::unique_ptr<detail::ChunkPipeline> pipeline_;
};

// The chunks of a content held in memory.
FileChunks chunk_bytes(std::span<const std::uint8_t> bytes);
FileChunks chunk_bytes(std::string_view bytes);

// The chunks of a regular file, read once in blocks of READ_BLOCK bytes: the whole hash
// and the chunks describe the same bytes even when the file changes meanwhile. Failing
// to open or read it, or anything but a regular file, is StoreError::Io; nothing
// partial is returned.
Result<FileChunks, StoreError> chunk_file(const std::filesystem::path& path);
// The same for the file open on `fd`, from its start; the caller keeps `fd` open.
Result<FileChunks, StoreError> chunk_open_file(int fd);

}  // namespace nimbrel::contracts
