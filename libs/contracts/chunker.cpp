#include "libs/contracts/chunker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "libs/contracts/chunk_pipeline.h"

namespace nimbrel::contracts {

Chunker::Chunker() = default;
Chunker::Chunker(Chunker&&) noexcept = default;
Chunker& Chunker::operator=(Chunker&&) noexcept = default;
Chunker::~Chunker() = default;

void Chunker::update(std::span<const std::uint8_t> bytes) {
  total_ += bytes.size();
  if (pipeline_) {
    pipeline_->feed(bytes);
    return;
  }
  file_hasher_.update(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  if (buffer_.size() - begin_ < MAX_CHUNK) return;
  if (!pipeline_tried_) {
    // Large enough to be worth the threads; without them the same work runs here.
    pipeline_tried_ = true;
    pipeline_ = detail::ChunkPipeline::start(
        std::span<const std::uint8_t>(buffer_).subspan(begin_), file_hasher_);
    if (pipeline_) {
      buffer_ = {};
      begin_ = 0;
      return;
    }
  }
  cut_buffered(false);
}

// With MAX_CHUNK bytes or more at hand a cut no longer depends on what follows, so before
// the end only that much is cut; at the end everything is.
void Chunker::cut_buffered(bool at_end) {
  while (begin_ < buffer_.size() && (at_end || buffer_.size() - begin_ >= MAX_CHUNK)) {
    const auto rest = std::span<const std::uint8_t>(buffer_).subspan(begin_);
    const std::size_t size = cut_point(rest);
    chunks_.push_back(ChunkRef{hash_bytes(rest.first(size)), size});
    begin_ += size;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
  begin_ = 0;
}

FileChunks Chunker::finish() && {
  if (pipeline_) {
    auto [chunks, hash] = pipeline_->finish();
    pipeline_.reset();
    chunks_.insert(chunks_.end(), std::make_move_iterator(chunks.begin()),
                   std::make_move_iterator(chunks.end()));
    return FileChunks{std::move(hash), std::move(chunks_), total_};
  }
  cut_buffered(true);
  return FileChunks{content_hash_of(file_hasher_.finalize()), std::move(chunks_), total_};
}

FileChunks chunk_bytes(std::span<const std::uint8_t> bytes) {
  Chunker chunker;
  chunker.update(bytes);
  return std::move(chunker).finish();
}

FileChunks chunk_bytes(std::string_view bytes) { return chunk_bytes(crypto::as_bytes(bytes)); }

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

StoreError last_io_error() { return StoreError::io(std::error_code(errno, std::generic_category())); }

}  // namespace

Result<FileChunks, StoreError> chunk_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(last_io_error());
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto block = std::make_unique_for_overwrite<std::uint8_t[]>(READ_BLOCK);
  Chunker chunker;
  for (;;) {
    const ssize_t got = ::read(file.get(), block.get(), READ_BLOCK);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_io_error());
    }
    if (got == 0) break;
    chunker.update(std::span<const std::uint8_t>(block.get(), static_cast<std::size_t>(got)));
  }
  return std::move(chunker).finish();
}

}  // namespace nimbrel::contracts
