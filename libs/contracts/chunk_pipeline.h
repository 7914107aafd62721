#pragma once
// The chunker's work on a large content, spread over threads that follow the stream
// through a ring buffer: scanners look for cut candidates in fixed segments of the stream
// (a hash value depends only on the 32 bytes before it, see cut_point.h); the chunker
// thread picks the cuts from the candidates; every chunk cut is hashed by whichever of
// these threads has nothing else to do; one more thread hashes the whole content. The
// caller's thread only brings the bytes in. The result is the same as cutting and hashing
// on one thread; only the time differs.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "libs/contracts/chunker.h"
#include "libs/contracts/ring_buffer.h"

namespace nimbrel::contracts::detail {

class ChunkPipeline {
 public:
  // Starts from bytes that are fed to `file_hasher` already but not cut yet; the first of
  // them starts a chunk. None when the ring or the threads cannot be had.
  static std::unique_ptr<ChunkPipeline> start(std::span<const std::uint8_t> uncut,
                                              const crypto::Blake3Hasher& file_hasher) noexcept;

  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;
  // Stops the threads, dropping the work, when finish was not called.
  ~ChunkPipeline();

  // Room in the ring for up to `wanted` bytes, at least one: waits while the ring is full.
  std::span<std::uint8_t> write_window(std::size_t wanted);
  // `written` bytes of the window are the content's next bytes.
  void commit(std::size_t written);
  // Waits for the threads: the chunks cut since the start, and the whole content's hash.
  std::pair<std::vector<ChunkRef>, ContentHash> finish();

 private:
  struct Segment {
    std::vector<CutCandidate> candidates;  // offsets in the stream
    bool scanned = false;
  };
  // A chunk cut and waiting for its hash, or being hashed.
  struct Job {
    std::uint64_t start = 0;
    std::size_t index = 0;  // in chunks_
    bool taken = false;
    bool done = false;
  };
  using Lock = std::unique_lock<std::mutex>;

  ChunkPipeline(std::unique_ptr<RingBuffer> ring, const crypto::Blake3Hasher& file_hasher) noexcept
      : ring_(std::move(ring)), file_hasher_(file_hasher) {}
  void start_cutting();
  void start_thread(const char* name, void (ChunkPipeline::*run)());
  void run_scanner();
  // Hands out the next segment, which is ready, and scans it.
  void scan_next_segment(Lock& lock, std::vector<CutCandidate>& found);
  void run_chunker();
  void run_file_hasher();
  // The length of the chunk that starts at `start`: 0 when the content ends there, none
  // when stopping.
  std::optional<std::uint64_t> next_cut(Lock& lock, std::uint64_t start);
  // Until segment k is scanned or the content ends before it; false when stopping.
  bool wait_scanned(Lock& lock, std::uint64_t k);
  // Hashes the oldest chunk nobody has taken; false when there is none.
  bool hash_a_chunk(Lock& lock);
  bool segment_ready(std::uint64_t k) const noexcept;
  // Shows the threads what the caller has written so far.
  void publish(Lock& lock);
  std::uint64_t content_end() const noexcept;
  std::uint64_t released() const noexcept;
  void stop_threads() noexcept;
  // The hash of stream bytes, which may wrap round the ring's end.
  ContentHash hash_stream(std::uint64_t position, std::size_t size) const;

  std::unique_ptr<RingBuffer> ring_;
  crypto::Blake3Hasher file_hasher_;  // the file hasher thread's while it runs

  // The caller's side only.
  std::uint64_t produced_ = 0;   // written into the ring
  std::uint64_t published_ = 0;  // shown to the threads
  std::uint64_t allowed_ = 0;    // the ring is free up to here

  std::mutex mutex_;
  std::condition_variable space_freed_;      // the caller waits for room
  std::condition_variable bytes_added_;      // the file hasher and the scanners wait for bytes
                                             // (the scanners for chunks to hash too)
  std::condition_variable segment_scanned_;  // the chunker waits for candidates
  // All below guarded by mutex_; positions count bytes of the stream since the start.
  std::uint64_t written_ = 0;
  std::uint64_t file_hashed_ = 0;
  std::uint64_t cut_ = 0;                    // where the next chunk starts
  std::uint64_t chunked_ = 0;                // every chunk before it hashed
  std::deque<Job> jobs_;                     // cut and not all hashed, in stream order
  std::size_t untaken_ = 0;                  // jobs nobody hashes yet
  bool cutting_done_ = false;
  std::deque<Segment> segments_;             // segment first_segment_ + i, handed out
  std::uint64_t first_segment_ = 0;
  std::uint64_t next_segment_ = 0;           // the next one to hand to a scanner
  std::vector<ChunkRef> chunks_;
  bool input_done_ = false;
  bool stopping_ = false;

  std::vector<std::thread> threads_;
};

}  // namespace nimbrel::contracts::detail
