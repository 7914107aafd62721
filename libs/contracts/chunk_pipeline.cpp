#include "libs/contracts/chunk_pipeline.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "libs/contracts/gear.h"

namespace nimbrel::contracts::detail {

namespace {

// Room for a chunk of MAX_CHUNK bytes being hashed while the next ones arrive; small
// enough to stay in the processor's cache, since every thread reads what the caller has
// written not long before. Segments must divide it, so that none crosses its end.
constexpr std::size_t ring_size = 4 * MAX_CHUNK;
// The stream is scanned for candidates in segments of this many bytes.
constexpr std::uint64_t segment_size = 256 * 1024;
static_assert(ring_size % segment_size == 0);
constexpr int scanners = 2;
// The caller's bytes are shown to the threads in steps of at least this many.
constexpr std::size_t publish_step = 64 * 1024;
// The whole-content hasher releases ring space at least this often.
constexpr std::size_t file_hash_step = 1 << 20;
// The hash sees only the 32 bytes up to its offset.
constexpr std::uint64_t window = 32;

}  // namespace

std::unique_ptr<ChunkPipeline> ChunkPipeline::start(std::span<const std::uint8_t> uncut,
                                                    const crypto::Blake3Hasher& file_hasher) noexcept {
  if (uncut.size() > ring_size) return nullptr;
  auto ring = RingBuffer::create(ring_size);
  if (!ring) return nullptr;
  try {
    std::unique_ptr<ChunkPipeline> pipeline(new ChunkPipeline(std::move(ring), file_hasher));
    std::memcpy(pipeline->ring_->at(0), uncut.data(), uncut.size());
    pipeline->written_ = pipeline->produced_ = pipeline->published_ = uncut.size();
    pipeline->allowed_ = ring_size;
    pipeline->file_hashed_ = uncut.size();  // the caller's hasher has seen these bytes
    // Should a thread fail to start, the pipeline's destructor stops those that did.
    pipeline->threads_.reserve(2 + scanners);
    pipeline->start_thread("content hasher", &ChunkPipeline::run_file_hasher);
    pipeline->start_cutting();
    return pipeline;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void ChunkPipeline::start_cutting() {
  start_thread("chunker", &ChunkPipeline::run_chunker);
  for (int i = 0; i < scanners; ++i) start_thread("chunk scanner", &ChunkPipeline::run_scanner);
}

void ChunkPipeline::start_thread(const char* name, void (ChunkPipeline::*run)()) {
  threads_.emplace_back([this, name, run] {
    ::pthread_setname_np(::pthread_self(), name);
    (this->*run)();
  });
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

// The caller's side keeps to itself how far it may write and what it has not shown yet,
// so that feeding in small pieces costs neither a lock nor a wake-up per piece.
std::span<std::uint8_t> ChunkPipeline::write_window(std::size_t wanted) {
  if (produced_ == allowed_) {
    Lock lock(mutex_);
    publish(lock);  // the readers must see every byte before the ring can run full of them
    space_freed_.wait(lock, [&] { return written_ - released() < ring_->size(); });
    allowed_ = released() + ring_->size();
  }
  // Only this thread writes, and only into space every reader has left behind.
  const auto room = static_cast<std::size_t>(allowed_ - produced_);
  return {ring_->at(produced_), std::min({room, wanted, ring_->contiguous(produced_)})};
}

void ChunkPipeline::commit(std::size_t written) {
  produced_ += written;
  if (produced_ - published_ >= publish_step) {
    Lock lock(mutex_);
    publish(lock);
  }
}

void ChunkPipeline::publish(Lock& lock) {
  if (produced_ == written_) return;
  written_ = produced_;
  published_ = produced_;
  lock.unlock();
  bytes_added_.notify_all();
  segment_scanned_.notify_all();  // the chunker may scan the segment it waits for
  lock.lock();
}

std::pair<std::vector<ChunkRef>, ContentHash> ChunkPipeline::finish() {
  {
    Lock lock(mutex_);
    publish(lock);
    input_done_ = true;
  }
  bytes_added_.notify_all();
  segment_scanned_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  return {std::move(chunks_), content_hash_of(file_hasher_.finalize())};
}

// The bytes it hashes have just been written and are still in the cache.
void ChunkPipeline::run_file_hasher() {
  Lock lock(mutex_);
  for (;;) {
    bytes_added_.wait(lock, [&] { return stopping_ || written_ > file_hashed_ || input_done_; });
    if (stopping_) return;
    if (written_ == file_hashed_) return;  // input is done and every byte hashed
    const std::uint64_t at = file_hashed_;
    const std::size_t n = std::min(static_cast<std::size_t>(std::min<std::uint64_t>(written_ - at, file_hash_step)),
                                   ring_->contiguous(at));
    lock.unlock();
    file_hasher_.update({ring_->at(at), n});
    lock.lock();
    file_hashed_ = at + n;
    space_freed_.notify_one();
  }
}

// Scanning first, since cuts wait for it; chunks to hash when there is nothing to scan.
void ChunkPipeline::run_scanner() {
  std::vector<CutCandidate> found;
  Lock lock(mutex_);
  for (;;) {
    bytes_added_.wait(lock, [&] {
      return stopping_ || segment_ready(next_segment_) || untaken_ > 0 || cutting_done_;
    });
    if (stopping_) return;
    if (segment_ready(next_segment_)) {
      scan_next_segment(lock, found);
    } else if (!hash_a_chunk(lock) && cutting_done_) {
      return;  // every chunk is cut and taken
    }
  }
}

// Jobs are taken oldest first and added at the back, so the untaken ones are the last
// untaken_ of the queue; jobs leave only from the front, once hashed, in order.
bool ChunkPipeline::hash_a_chunk(Lock& lock) {
  if (untaken_ == 0) return false;
  Job& job = jobs_[jobs_.size() - untaken_];
  job.taken = true;
  --untaken_;
  const std::uint64_t start = job.start;
  const std::size_t index = job.index;
  const auto size = static_cast<std::size_t>(chunks_[index].size);
  lock.unlock();
  ContentHash hash = hash_stream(start, size);
  lock.lock();
  chunks_[index].hash = std::move(hash);
  jobs_[index - jobs_.front().index].done = true;
  while (!jobs_.empty() && jobs_.front().done) jobs_.pop_front();
  chunked_ = jobs_.empty() ? cut_ : jobs_.front().start;
  space_freed_.notify_one();
  return true;
}

void ChunkPipeline::scan_next_segment(Lock& lock, std::vector<CutCandidate>& found) {
  const std::uint64_t k = next_segment_++;
  segments_.emplace_back();
  const std::uint64_t begin = k * segment_size;
  const std::uint64_t end = std::min(begin + segment_size, written_);
  lock.unlock();
  // Segments never cross the ring's end; the bytes just before one may lie at its end.
  std::uint32_t hash_before = 0;
  for (std::uint64_t j = begin - std::min(begin, window - 1); j < begin; ++j) {
    hash_before = (hash_before << 1) + GEAR[*ring_->at(j)];
  }
  found.clear();
  find_cut_candidates({ring_->at(begin), static_cast<std::size_t>(end - begin)}, hash_before, found);
  for (auto& candidate : found) candidate.offset += static_cast<std::size_t>(begin);
  lock.lock();
  Segment& segment = segments_[static_cast<std::size_t>(k - first_segment_)];
  segment.candidates.swap(found);
  segment.scanned = true;
  segment_scanned_.notify_all();
  space_freed_.notify_one();
}

// The chunker scans the segments up to the one it waits for itself when no scanner has
// taken them yet, so that it goes on even while the scanner gets no processor time.
bool ChunkPipeline::wait_scanned(Lock& lock, std::uint64_t k) {
  std::vector<CutCandidate> found;
  for (;;) {
    if (stopping_) return false;
    if (input_done_ && k * segment_size >= written_) return true;  // no such segment
    if (k < first_segment_ + segments_.size()) {
      if (segments_[static_cast<std::size_t>(k - first_segment_)].scanned) return true;
    } else if (next_segment_ <= k && segment_ready(next_segment_)) {
      scan_next_segment(lock, found);
      continue;
    }
    if (hash_a_chunk(lock)) continue;
    segment_scanned_.wait(lock);
  }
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

ContentHash ChunkPipeline::hash_stream(std::uint64_t position, std::size_t size) const {
  const std::size_t first = std::min(size, ring_->contiguous(position));
  if (first == size) return hash_bytes({ring_->at(position), size});
  crypto::Blake3Hasher hasher;
  hasher.update({ring_->at(position), first});
  hasher.update({ring_->at(position + first), size - first});
  return content_hash_of(hasher.finalize());
}

// Cuts as far as the candidates allow and hashes chunks while it waits for more; the
// scanners hash chunks too when they have nothing to scan.
void ChunkPipeline::run_chunker() {
  Lock lock(mutex_);
  for (;;) {
    const auto size = next_cut(lock, cut_);
    if (!size) return;      // stopping
    if (*size == 0) break;  // the content is all cut
    jobs_.push_back(Job{cut_, chunks_.size()});
    chunks_.push_back(ChunkRef{ContentHash(), *size});
    ++untaken_;
    cut_ += *size;
    // Candidates before the next chunk's tested offsets are of no more use.
    while (!segments_.empty() && segments_.front().scanned &&
           (first_segment_ + 1) * segment_size <= cut_ + MIN_CHUNK) {
      segments_.pop_front();
      ++first_segment_;
    }
    lock.unlock();
    bytes_added_.notify_all();  // a scanner with nothing to scan may take it
    lock.lock();
  }
  cutting_done_ = true;
  if (jobs_.empty()) chunked_ = cut_;
  lock.unlock();
  bytes_added_.notify_all();
  lock.lock();
  while (hash_a_chunk(lock)) {
  }
}

}  // namespace nimbrel::contracts::detail
