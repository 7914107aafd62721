// Content hashes against b3sum, the reference BLAKE3 program, on generated files: the whole
// file's hash and, written out to files of their own, every chunk's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "chunk_reference.h"
#include "libs/contracts/chunker.h"
#include "testing/run_program.h"

namespace nimbrel::contracts {
namespace {

using testing::Bytes;

// The result holds one line per file, in the order of the arguments, so callers can match digests
// to files by index. If the program gives no output value the result is empty, which the size
// checks in the test turn into a failure.
std::vector<std::string> b3sum(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> args = {"b3sum", "--no-names"};
  for (const auto& file : files) args.push_back(file.string());
  const auto printed = nimbrel::testing::program_output(args);
  std::vector<std::string> digests;
  if (!printed) return digests;
  std::istringstream lines(*printed);
  for (std::string line; std::getline(lines, line);) digests.push_back(line);
  return digests;
}

// The stream is a temporary, destroyed at the end of the statement; that flushes and closes the
// file before chunk_file or b3sum reads it.
void write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(B3sum, AgreesOnFilesAndOnEveryChunk) {
  if (!nimbrel::testing::program_available("b3sum")) GTEST_SKIP() << "no b3sum on this machine";
  const auto dir = std::filesystem::temp_directory_path() / ("nimbrel-b3sum-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  // Sizes around BLAKE3's 1 KiB chunks and 64-byte blocks, and contents of several chunks.
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 3073, 65536 + 17,
                               READ_BLOCK + 1, 9 * 1024 * 1024 + 3, 21 * 1024 * 1024};
  std::vector<std::filesystem::path> files;
  std::vector<FileChunks> ours;
  std::vector<std::filesystem::path> chunk_files;
  std::vector<ContentHash> chunk_hashes;
  for (std::size_t size : sizes) {
    // The seed depends on the size, so each file has its own bytes, yet they are the same on every
    // run.
    const Bytes content = testing::random_bytes(size, 100 + size);
    files.push_back(dir / ("content-" + std::to_string(size)));
    write(files.back(), content);
    auto chunks = chunk_file(files.back());
    ASSERT_TRUE(chunks.has_value());
    EXPECT_EQ(chunks->hash, hash_bytes(content));
    std::size_t at = 0;
    for (const auto& chunk : chunks->chunks) {
      // The name takes the count before the push, so the first is chunk-0, and index i means the
      // same chunk in chunk_files and chunk_hashes.
      chunk_files.push_back(dir / ("chunk-" + std::to_string(chunk_files.size())));
      write(chunk_files.back(), std::span<const std::uint8_t>(content).subspan(at, chunk.size));
      chunk_hashes.push_back(chunk.hash);
      at += chunk.size;
    }
    // Moved only after the loop above has finished reading the chunks.
    ours.push_back(std::move(*chunks));
  }
  // There are 14 sizes, so more than 24 chunk files are needed: proof that the large contents
  // really were cut into several chunks.
  ASSERT_GT(chunk_files.size(), std::size(sizes) + 10);

  const auto file_digests = b3sum(files);
  ASSERT_EQ(file_digests.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ours[i].hash.as_str(), file_digests[i]) << sizes[i];

  const auto chunk_digests = b3sum(chunk_files);
  ASSERT_EQ(chunk_digests.size(), chunk_files.size());
  for (std::size_t i = 0; i < chunk_files.size(); ++i) EXPECT_EQ(chunk_hashes[i].as_str(), chunk_digests[i]) << i;

  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nimbrel::contracts
