#include "libs/contracts/chunk_pipeline.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "libs/contracts/gear.h"

namespace nimbrel::contracts::detail {

namespace {

// Room for a chunk of MAX_CHUNK bytes being hashed while the next ones arrive; small
// enough to stay in the processor's cache, since every thread reads what the caller has
// written not long before.
constexpr std::size_t ring_size = 4 * MAX_CHUNK;
// The stream is scanned for candidates in segments of this many bytes.
constexpr std::uint64_t segment_size = 256 * 1024;
constexpr int scanners = 2;
// The whole-content hasher releases ring space at least this often.
constexpr std::size_t file_hash_step = 1 << 20;
// The hash sees only the 32 bytes up to its offset.
constexpr std::uint64_t window = 32;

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
    pipeline->threads_.reserve(2 + scanners);
    pipeline->threads_.emplace_back(&ChunkPipeline::run_file_hasher, pipeline.get());
    pipeline->threads_.emplace_back(&ChunkPipeline::run_chunker, pipeline.get());
    for (int i = 0; i < scanners; ++i) pipeline->threads_.emplace_back(&ChunkPipeline::run_scanner, pipeline.get());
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
  segment_scanned_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

std::uint64_t ChunkPipeline::content_end() const noexcept {
  return input_done_ ? written_ : std::numeric_limits<std::uint64_t>::max();
}

// A scanner reads the 31 bytes before its segment too, so those stay until it is done.
std::uint64_t ChunkPipeline::released() const noexcept {
  std::uint64_t unscanned = next_segment_;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (!segments_[i].scanned) {
      unscanned = first_segment_ + i;
      break;
    }
  }
  const std::uint64_t scan_floor = unscanned * segment_size - std::min(unscanned * segment_size, window);
  return std::min({file_hashed_, chunked_, scan_floor});
}

bool ChunkPipeline::segment_ready(std::uint64_t k) const noexcept {
  return written_ >= (k + 1) * segment_size || (input_done_ && written_ > k * segment_size);
}

std::span<std::uint8_t> ChunkPipeline::write_window(std::size_t wanted) {
  Lock lock(mutex_);
  space_freed_.wait(lock, [&] { return written_ - released() < ring_->size(); });
  const std::size_t room = ring_->size() - static_cast<std::size_t>(written_ - released());
  // Only this thread writes, and only into space every reader has left behind.
  return {ring_->at(written_), std::min(room, wanted)};
}

void ChunkPipeline::commit(std::size_t written) {
  if (written == 0) return;
  {
    std::lock_guard lock(mutex_);
    written_ += written;
  }
  bytes_added_.notify_all();
}

std::pair<std::vector<ChunkRef>, ContentHash> ChunkPipeline::finish() {
  {
    std::lock_guard lock(mutex_);
    input_done_ = true;
  }
  bytes_added_.notify_all();
  segment_scanned_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  return {std::move(chunks_), content_hash_of(file_hasher_.finalize())};
}

void ChunkPipeline::run_file_hasher() {
  Lock lock(mutex_);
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

void ChunkPipeline::run_scanner() {
  std::vector<CutCandidate> found;
  Lock lock(mutex_);
  for (;;) {
    bytes_added_.wait(lock, [&] { return stopping_ || input_done_ || segment_ready(next_segment_); });
    if (stopping_) return;
    const std::uint64_t k = next_segment_;
    if (!segment_ready(k)) return;  // input is done and every segment handed out
    ++next_segment_;
    segments_.emplace_back();
    const std::uint64_t begin = k * segment_size;
    const std::uint64_t end = std::min(begin + segment_size, written_);
    const std::uint64_t before = std::min(begin, window - 1);
    lock.unlock();
    found.clear();
    find_cut_candidates({ring_->at(begin - before), static_cast<std::size_t>(end - begin + before)},
                        static_cast<std::size_t>(before), found);
    for (auto& candidate : found) candidate.offset += static_cast<std::size_t>(begin - before);
    lock.lock();
    Segment& segment = segments_[static_cast<std::size_t>(k - first_segment_)];
    segment.candidates.swap(found);
    segment.scanned = true;
    segment_scanned_.notify_all();
    space_freed_.notify_one();
  }
}

bool ChunkPipeline::wait_scanned(Lock& lock, std::uint64_t k) {
  segment_scanned_.wait(lock, [&] {
    if (stopping_) return true;
    if (input_done_ && k * segment_size >= written_) return true;  // no such segment
    return k < first_segment_ + segments_.size() && segments_[static_cast<std::size_t>(k - first_segment_)].scanned;
  });
  return !stopping_;
}

// The cut rule of cut_point, told from the candidates: offsets from MIN_CHUNK on are
// tested; the first 31 of them see fewer than 32 bytes and are rolled here, the others
// are candidates or not.
std::optional<std::uint64_t> ChunkPipeline::next_cut(Lock& lock, std::uint64_t start) {
  const std::uint64_t first = start + MIN_CHUNK;
  const std::uint64_t full = first + window - 1;  // the first offset with a whole window
  if (!wait_scanned(lock, (full - 1) / segment_size)) return std::nullopt;
  std::uint64_t limit = std::min(start + MAX_CHUNK, content_end());
  if (limit <= start) return 0;

  auto mask_at = [&](std::uint64_t j) { return j < start + NORMAL_CHUNK ? MASK_STRICT : MASK_LOOSE; };
  std::uint32_t h = 0;
  for (std::uint64_t j = first; j < std::min(full, limit); ++j) {
    h = (h << 1) + GEAR[*ring_->at(j)];
    if ((h & mask_at(j)) == 0) return j + 1 - start;
  }
  for (std::uint64_t k = full / segment_size; full < limit && k * segment_size < limit; ++k) {
    if (!wait_scanned(lock, k)) return std::nullopt;
    limit = std::min(limit, content_end());
    if (k * segment_size >= limit) break;
    for (const CutCandidate& c : segments_[static_cast<std::size_t>(k - first_segment_)].candidates) {
      if (c.offset < full) continue;
      if (c.offset >= limit) break;
      if (c.strict || mask_at(c.offset) == MASK_LOOSE) return c.offset + 1 - start;
    }
  }
  return limit - start;  // MAX_CHUNK, or the rest of the content
}

void ChunkPipeline::run_chunker() {
  Lock lock(mutex_);
  for (;;) {
    const std::uint64_t start = chunked_;
    const auto size = next_cut(lock, start);
    if (!size || *size == 0) return;  // stopping, or the content is all cut
    lock.unlock();
    ContentHash hash = hash_bytes({ring_->at(start), static_cast<std::size_t>(*size)});
    lock.lock();
    chunks_.push_back(ChunkRef{std::move(hash), *size});
    chunked_ = start + *size;
    // Candidates before the next chunk's tested offsets are of no more use.
    while (!segments_.empty() && segments_.front().scanned &&
           (first_segment_ + 1) * segment_size <= chunked_ + MIN_CHUNK) {
      segments_.pop_front();
      ++first_segment_;
    }
    space_freed_.notify_one();
  }
}

}  // namespace nimbrel::contracts::detail
