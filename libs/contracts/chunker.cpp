#include "libs/contracts/chunker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "libs/contracts/chunk_pipeline.h"
#include "platform/fs/unique_fd.h"

namespace nimbrel::contracts {

Chunker::Chunker() = default;
Chunker::Chunker(Chunker&&) noexcept = default;
Chunker& Chunker::operator=(Chunker&&) noexcept = default;
Chunker::~Chunker() = default;

void Chunker::update(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto window = write_window(bytes.size());
    std::memcpy(window.data(), bytes.data(), window.size());
    bytes = bytes.subspan(window.size());
    commit(window.size());
  }
}

std::span<std::uint8_t> Chunker::write_window(std::size_t wanted) {
  if (pipeline_) {
    window_ = pipeline_->write_window(wanted);
  } else {
    // A little at a time, so that a large piece can still go to the threads.
    wanted = std::min(wanted, MAX_CHUNK);
    const std::size_t end = buffer_.size();
    buffer_.resize(end + wanted);
    window_ = std::span<std::uint8_t>(buffer_).subspan(end);
  }
  return window_;
}

void Chunker::commit(std::size_t written) {
  total_ += written;
  if (pipeline_) {
    pipeline_->commit(written);
    return;
  }
  file_hasher_.update(window_.first(written));
  buffer_.resize(buffer_.size() - window_.size() + written);
  window_ = {};
  if (buffer_.size() < MAX_CHUNK) return;
  if (!pipeline_tried_ && total_ > PARALLEL_FROM) {
    // Large enough to be worth the threads; without them the same work runs here.
    pipeline_tried_ = true;
    pipeline_ = detail::ChunkPipeline::start(buffer_, file_hasher_);
    if (pipeline_) {
      buffer_ = {};
      return;
    }
  }
  cut_buffered(false);
}

// With MAX_CHUNK bytes or more at hand a cut no longer depends on what follows, so before
// the end only that much is cut; at the end everything is.
void Chunker::cut_buffered(bool at_end) {
  std::size_t begin = 0;
  while (begin < buffer_.size() && (at_end || buffer_.size() - begin >= MAX_CHUNK)) {
    const auto rest = std::span<const std::uint8_t>(buffer_).subspan(begin);
    const std::size_t size = cut_point(rest);
    chunks_.push_back(ChunkRef{hash_bytes(rest.first(size)), size});
    begin += size;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin));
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

StoreError io_error(int error) { return StoreError::io(std::error_code(error, std::generic_category())); }

}  // namespace

Result<FileChunks, StoreError> chunk_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK a named pipe would hold the open until a writer came.
  fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return fail(io_error(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(io_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(io_error(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return fail(StoreError{StoreError::Io{std::error_code(EINVAL, std::generic_category()),
                                          "not a regular file: " + path.string()}});
  }
  return chunk_open_file(file.get());
}

// Every byte is read once, straight into the chunker's buffer, READ_BLOCK bytes at most
// each (the same as reading into a block and passing it to update): the whole hash and
// the chunk hashes are then made of the same bytes, even while another program rewrites
// the file. Reading a mapping twice instead would let them see two versions of it.
Result<FileChunks, StoreError> chunk_open_file(int fd) {
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Chunker chunker;
  for (std::uint64_t offset = 0;;) {
    const auto window = chunker.write_window(READ_BLOCK);
    const ssize_t got = regular ? ::pread(fd, window.data(), window.size(), static_cast<off_t>(offset))
                                : ::read(fd, window.data(), window.size());
    const int error = errno;
    chunker.commit(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got == 0) break;
    if (got > 0) offset += static_cast<std::uint64_t>(got);
    if (got < 0 && error != EINTR) return fail(io_error(error));
  }
  return std::move(chunker).finish();
}

}  // namespace nimbrel::contracts
