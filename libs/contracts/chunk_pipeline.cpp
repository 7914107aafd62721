#include "libs/contracts/chunk_pipeline.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace nimbrel::contracts::detail {

namespace {

// Room for a cut window of MAX_CHUNK bytes ahead of the chunks being hashed, with slack
// for the threads to drift apart; small enough to stay in the processor's cache.
constexpr std::size_t ring_size = 4 * MAX_CHUNK;
// The whole-content hasher releases ring space at least this often.
constexpr std::size_t file_hash_step = 1 << 20;

}  // namespace

ChunkPipeline::ChunkPipeline(std::unique_ptr<MirroredRing> ring,
                             const crypto::Blake3Hasher& file_hasher)
    : ring_(std::move(ring)), file_hasher_(file_hasher) {}

std::unique_ptr<ChunkPipeline> ChunkPipeline::start(std::span<const std::uint8_t> uncut,
                                                    const crypto::Blake3Hasher& file_hasher) noexcept {
  if (uncut.size() > ring_size) return nullptr;
  auto ring = MirroredRing::create(ring_size);
  if (!ring) return nullptr;
  try {
    std::unique_ptr<ChunkPipeline> pipeline(new ChunkPipeline(std::move(ring), file_hasher));
    std::memcpy(pipeline->ring_->at(0), uncut.data(), uncut.size());
    pipeline->written_ = uncut.size();
    pipeline->file_hashed_ = uncut.size();  // the caller's hasher has seen these bytes
    // Should a thread fail to start, the pipeline's destructor stops those that did.
    pipeline->threads_.reserve(3);
    pipeline->threads_.emplace_back(&ChunkPipeline::run_cutter, pipeline.get());
    pipeline->threads_.emplace_back(&ChunkPipeline::run_chunk_hasher, pipeline.get());
    pipeline->threads_.emplace_back(&ChunkPipeline::run_file_hasher, pipeline.get());
    return pipeline;
  } catch (const std::exception&) {
    return nullptr;
  }
}

ChunkPipeline::~ChunkPipeline() { stop_threads(); }

void ChunkPipeline::stop_threads() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  space_freed_.notify_all();
  bytes_added_.notify_all();
  chunk_cut_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void ChunkPipeline::feed(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t room = 0;
    std::uint64_t at = 0;
    {
      std::unique_lock lock(mutex_);
      space_freed_.wait(lock, [&] { return written_ - released() < ring_->size(); });
      room = ring_->size() - static_cast<std::size_t>(written_ - released());
      at = written_;
    }
    // Only this thread writes, and only into space every reader has left behind.
    const std::size_t n = std::min(room, bytes.size());
    std::memcpy(ring_->at(at), bytes.data(), n);
    bytes = bytes.subspan(n);
    {
      std::lock_guard lock(mutex_);
      written_ += n;
    }
    bytes_added_.notify_all();
  }
}

std::pair<std::vector<ChunkRef>, ContentHash> ChunkPipeline::finish() {
  {
    std::lock_guard lock(mutex_);
    input_done_ = true;
  }
  bytes_added_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  return {std::move(chunks_), content_hash_of(file_hasher_.finalize())};
}

void ChunkPipeline::run_cutter() {
  std::unique_lock lock(mutex_);
  for (;;) {
    bytes_added_.wait(lock, [&] { return stopping_ || input_done_ || written_ - cut_to_ >= MAX_CHUNK; });
    if (stopping_) return;
    if (written_ == cut_to_) {
      cutting_done_ = true;
      chunk_cut_.notify_all();
      return;
    }
    const std::uint64_t at = cut_to_;
    // MAX_CHUNK bytes decide a cut as well as any more would.
    const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(written_ - at, MAX_CHUNK));
    lock.unlock();
    const std::size_t size = cut_point({ring_->at(at), window});
    lock.lock();
    cuts_.push_back(Cut{at, size});
    cut_to_ = at + size;
    chunk_cut_.notify_all();
  }
}

void ChunkPipeline::run_chunk_hasher() {
  std::unique_lock lock(mutex_);
  for (;;) {
    chunk_cut_.wait(lock, [&] { return stopping_ || chunks_.size() < cuts_.size() || cutting_done_; });
    if (stopping_) return;
    if (chunks_.size() == cuts_.size()) return;  // cutting is done and every chunk hashed
    const Cut cut = cuts_[chunks_.size()];
    lock.unlock();
    ContentHash hash = hash_bytes({ring_->at(cut.position), cut.size});
    lock.lock();
    chunks_.push_back(ChunkRef{std::move(hash), cut.size});
    chunks_hashed_to_ = cut.position + cut.size;
    space_freed_.notify_one();
  }
}

void ChunkPipeline::run_file_hasher() {
  std::unique_lock lock(mutex_);
  for (;;) {
    bytes_added_.wait(lock, [&] { return stopping_ || written_ > file_hashed_ || input_done_; });
    if (stopping_) return;
    if (written_ == file_hashed_) return;  // input is done and every byte hashed
    const std::uint64_t at = file_hashed_;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(written_ - at, file_hash_step));
    lock.unlock();
    file_hasher_.update({ring_->at(at), n});
    lock.lock();
    file_hashed_ = at + n;
    space_freed_.notify_one();
  }
}

}  // namespace nimbrel::contracts::detail
