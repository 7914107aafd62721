#pragma once
// The chunker's work on a large content, spread over three threads that each follow the
// stream through a ring buffer: one finds the cut points, one hashes the chunks, one hashes
// the whole content. The caller's thread only copies bytes in. The result is the same as
// cutting and hashing on one thread; only the time differs.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "libs/contracts/chunker.h"
#include "libs/contracts/mirrored_ring.h"

namespace nimbrel::contracts::detail {

class ChunkPipeline {
 public:
  // Starts from bytes that are fed to `file_hasher` already but not cut yet. None when the
  // ring or the threads cannot be had.
  static std::unique_ptr<ChunkPipeline> start(std::span<const std::uint8_t> uncut,
                                              const crypto::Blake3Hasher& file_hasher) noexcept;

  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;
  // Stops the threads, dropping the work, when finish was not called.
  ~ChunkPipeline();

  // Waits while the ring is full.
  void feed(std::span<const std::uint8_t> bytes);
  // Waits for the threads: the chunks cut since the start, and the whole content's hash.
  std::pair<std::vector<ChunkRef>, ContentHash> finish();

 private:
  struct Cut {
    std::uint64_t position;
    std::size_t size;
  };

  ChunkPipeline(std::unique_ptr<MirroredRing> ring, const crypto::Blake3Hasher& file_hasher);
  void run_cutter();
  void run_chunk_hasher();
  void run_file_hasher();
  std::uint64_t released() const noexcept { return std::min(file_hashed_, chunks_hashed_to_); }
  void stop_threads() noexcept;

  std::unique_ptr<MirroredRing> ring_;
  crypto::Blake3Hasher file_hasher_;  // owned by the file hasher's thread while it runs

  std::mutex mutex_;
  std::condition_variable space_freed_;   // the caller waits for it in feed
  std::condition_variable bytes_added_;   // the cutter and the file hasher wait for it
  std::condition_variable chunk_cut_;     // the chunk hasher waits for it
  // Positions in the stream since the start; all guarded by mutex_.
  std::uint64_t written_ = 0;
  std::uint64_t file_hashed_ = 0;
  std::uint64_t cut_to_ = 0;
  std::uint64_t chunks_hashed_to_ = 0;
  std::vector<Cut> cuts_;
  std::vector<ChunkRef> chunks_;  // hashed, in order; chunks_.size() <= cuts_.size()
  bool input_done_ = false;
  bool cutting_done_ = false;
  bool stopping_ = false;

  std::vector<std::thread> threads_;
};

}  // namespace nimbrel::contracts::detail
