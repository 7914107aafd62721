/*
 * Checks the chunker against the plain byte-by-byte rule of chunk_reference.h, first at the level
 * of single cut points, then for whole contents, then for files. Contents are either random bytes
 * from fixed seeds or zeros with short runs planted where a cut is wanted, so expected sizes can
 * be worked out by hand. Many cases are run twice, the second time behind PARALLEL_FROM zeros, to
 * bring in the threaded path. The file tests add reading from disk, a file changing during the
 * read, and paths that cannot be chunked.
 */
#include "libs/contracts/chunker.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "chunk_reference.h"

namespace nimbrel::contracts {
namespace {

using testing::Bytes;
using testing::loose_trigger;
using testing::random_bytes;
using testing::reference_chunks;
using testing::reference_sizes;
using testing::sizes_of;
using testing::strict_trigger;
using testing::zeros_with;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// Feeds the content in pieces whose sizes are taken from the list in turn, starting over at its
// end; the last piece is clipped to what remains. A size of 0 makes an empty update, which is
// allowed, but at least one size must be above 0 or the loop would not end.
FileChunks chunk_in_pieces(std::span<const std::uint8_t> content, const std::vector<std::size_t>& pieces) {
  Chunker chunker;
  std::size_t at = 0;
  for (std::size_t i = 0; at < content.size(); ++i) {
    const std::size_t n = std::min(pieces[i % pieces.size()], content.size() - at);
    chunker.update(content.subspan(at, n));
    at += n;
  }
  return std::move(chunker).finish();
}

// The chunk sizes of chunk_bytes, checked to come out the same when the content is cut
// on the chunker's threads.
std::vector<std::size_t> chunker_sizes(const Bytes& content) {
  const std::vector<std::size_t> direct = sizes_of(chunk_bytes(content));
  // The zeros in front make PARALLEL_FROM / MAX_CHUNK whole chunks, so the content starts at a
  // chunk boundary. The hash starts afresh in each chunk, so the content must then be cut just as
  // it is alone.
  std::vector<std::size_t> behind(PARALLEL_FROM / MAX_CHUNK, MAX_CHUNK);
  behind.insert(behind.end(), direct.begin(), direct.end());
  EXPECT_EQ(sizes_of(chunk_bytes(testing::behind_zeros(content))), behind);
  return direct;
}

TEST(CutPoint, AgreesWithThePlainRuleOnEveryKindOfRest) {
  const Bytes content = random_bytes(2 * MAX_CHUNK, 7);
  const std::size_t lengths[] = {0, 1, MIN_CHUNK - 1, MIN_CHUNK, MIN_CHUNK + 1, MIN_CHUNK + 31,
                                 MIN_CHUNK + 16 * KiB + 5, NORMAL_CHUNK - 1, NORMAL_CHUNK,
                                 NORMAL_CHUNK + 1, NORMAL_CHUNK + 40000, 3 * MiB + 12345,
                                 MAX_CHUNK - 1, MAX_CHUNK, MAX_CHUNK + 1, 2 * MAX_CHUNK};
  std::mt19937_64 random(3);
  for (std::size_t start = 0; start < 24; ++start) {
    // An offset below MAX_CHUNK leaves at least MAX_CHUNK + 1 bytes after it, so only the longest
    // length, 2 * MAX_CHUNK, can be clipped. The shorter ones keep their exact distance from the
    // limits they probe.
    const std::size_t offset = random() % MAX_CHUNK;
    for (std::size_t length : lengths) {
      const auto rest = std::span<const std::uint8_t>(content).subspan(offset, std::min(length, content.size() - offset));
      ASSERT_EQ(cut_point(rest), testing::reference_cut(rest)) << offset << "+" << rest.size();
    }
  }
}

TEST(CutPoint, ZerosNeverPassATest) {
  const Bytes zeros(10 * MiB + 5, 0);
  // With MAX_CHUNK at 4 MiB, 10 MiB + 5 zeros make two full chunks and a rest of 2 MiB + 5.
  EXPECT_EQ(reference_sizes(zeros), (std::vector<std::size_t>{MAX_CHUNK, MAX_CHUNK, 2 * MiB + 5}));
  EXPECT_EQ(sizes_of(chunk_bytes(zeros)), reference_sizes(zeros));
}

TEST(CutPoint, WhereEachTestApplies) {
  const Bytes& strict = strict_trigger();
  const Bytes& loose = loose_trigger();
  struct Case {
    const char* what;
    Bytes content;
    std::vector<std::size_t> sizes;
  };
  const std::size_t size = 6 * MiB;
  // A run whose last byte is at offset e ends a chunk of e + 1 bytes: planted at MIN_CHUNK + 1000
  // it gives MIN_CHUNK + 1001. Only zeros follow, so the next chunk is a full MAX_CHUNK and the
  // last one takes the remainder of the 6 MiB. Runs are 32 bytes long, so one ending at MIN_CHUNK
  // + 31 starts exactly at MIN_CHUNK, the first offset that is hashed.
  const Case cases[] = {
      {"a cut ends the chunk at the run's last byte", zeros_with(size, strict, {MIN_CHUNK + 1000}),
       {MIN_CHUNK + 1001, MAX_CHUNK, size - MIN_CHUNK - 1001 - MAX_CHUNK}},
      {"the first run wholly past MIN_CHUNK counts", zeros_with(size, strict, {MIN_CHUNK + 31}),
       {MIN_CHUNK + 32, MAX_CHUNK, size - MIN_CHUNK - 32 - MAX_CHUNK}},
      {"bytes before MIN_CHUNK are never tested", zeros_with(size, strict, {MIN_CHUNK - 1, 100}),
       {MAX_CHUNK, size - MAX_CHUNK}},
      {"the loose test does not apply below NORMAL_CHUNK",
       zeros_with(size, loose, {NORMAL_CHUNK - 1, 600 * KiB}), {MAX_CHUNK, size - MAX_CHUNK}},
      {"the loose test applies from NORMAL_CHUNK on", zeros_with(size, loose, {NORMAL_CHUNK}),
       {NORMAL_CHUNK + 1, MAX_CHUNK, size - NORMAL_CHUNK - 1 - MAX_CHUNK}},
      {"the strict test holds above NORMAL_CHUNK too", zeros_with(size, strict, {3 * MiB}),
       {3 * MiB + 1, size - 3 * MiB - 1}},
      {"a cut at the last possible byte", zeros_with(size, loose, {MAX_CHUNK - 1}),
       {MAX_CHUNK, size - MAX_CHUNK}},
      {"the earliest candidate wins; the next chunk does not test the others",
       zeros_with(size, strict, {MIN_CHUNK + 9000, MIN_CHUNK + 700, MIN_CHUNK + 13000}),
       {MIN_CHUNK + 701, MAX_CHUNK, size - MIN_CHUNK - 701 - MAX_CHUNK}},
      {"a short last chunk is never cut", zeros_with(MIN_CHUNK + 100, strict, {MIN_CHUNK + 50}),
       {MIN_CHUNK + 51, 49}},
  };
  for (const auto& c : cases) {
    // The hand-worked sizes are held against the reference too, so a wrong reference cannot hide a
    // chunker that is wrong in the same way.
    EXPECT_EQ(reference_sizes(c.content), c.sizes) << c.what;
    EXPECT_EQ(chunker_sizes(c.content), c.sizes) << c.what;
  }
}

// Where the content ends and where the hash has seen fewer than 32 bytes of a chunk.
TEST(CutPoint, ChunkEdges) {
  const Bytes run = testing::short_trigger();
  // short_trigger returns an empty run when its search finds nothing, and the sizes below would
  // then be wrong.
  ASSERT_EQ(run.size(), 3u);
  const std::size_t first_cut = MIN_CHUNK + 5000;
  Bytes content = zeros_with(2 * MAX_CHUNK, strict_trigger(), {first_cut});
  // In the second chunk, at its first tested offset.
  std::copy(run.begin(), run.end(), content.begin() + static_cast<std::ptrdiff_t>(first_cut + 1 + MIN_CHUNK));
  // The second chunk starts at first_cut + 1 and its hash starts from 0 at offset MIN_CHUNK. The
  // three bytes there occupy offsets MIN_CHUNK to MIN_CHUNK + 2, so the chunk is MIN_CHUNK + 3
  // long. A hash carried over from the first chunk, or a wait for 32 bytes, would miss this cut.
  const std::vector<std::size_t> expected = {first_cut + 1, MIN_CHUNK + 3, MAX_CHUNK,
                                             2 * MAX_CHUNK - first_cut - 1 - MIN_CHUNK - 3 - MAX_CHUNK};
  EXPECT_EQ(reference_sizes(content), expected);
  EXPECT_EQ(chunker_sizes(content), expected);

  // What is left after the first full chunk is another full one, exactly MIN_CHUNK, a little more,
  // or a single byte. None of them may be split, and no empty chunk may follow content that ends
  // on a boundary.
  const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> ends = {
      {2 * MAX_CHUNK, {MAX_CHUNK, MAX_CHUNK}},
      {MAX_CHUNK + MIN_CHUNK, {MAX_CHUNK, MIN_CHUNK}},
      {MAX_CHUNK + MIN_CHUNK + 10, {MAX_CHUNK, MIN_CHUNK + 10}},
      {MAX_CHUNK + 1, {MAX_CHUNK, 1}},
  };
  for (const auto& [size, sizes] : ends) {
    EXPECT_EQ(chunker_sizes(Bytes(size, 0)), sizes) << size;
  }
}

// The parallel cutter looks for candidates in pieces of the content; a run that straddles
// two pieces must count like any other.
TEST(CutPoint, CandidatesAcrossPieces) {
  const Bytes& strict = strict_trigger();
  // A run covers end - 31 to end. Ends at 2 MiB, 2 MiB + 3 and 2 MiB + 30 therefore straddle the 2
  // MiB mark, with one byte past it at one extreme and one byte before it at the other; 2 MiB + 31
  // starts on the mark and 2 MiB - 1 stops just short of it.
  for (std::size_t end : {std::size_t{2 * MiB + 3}, std::size_t{2 * MiB + 30}, std::size_t{2 * MiB + 31},
                          std::size_t{2 * MiB - 1}, std::size_t{2 * MiB}}) {
    const Bytes content = zeros_with(6 * MiB, strict, {end});
    EXPECT_EQ(chunker_sizes(content), reference_sizes(content)) << end;
    // Agreement alone would also hold if both sides missed the run, so this pins the cut to it.
    EXPECT_EQ(reference_sizes(content).front(), end + 1);
  }
}

// Candidates scattered close together, in every order: only the first in the content counts.
TEST(CutPoint, EarliestCandidateWinsWhereverTheOthersAre) {
  const Bytes& strict = strict_trigger();
  std::mt19937_64 random(11);
  for (int round = 0; round < 200; ++round) {
    Bytes content(2 * MiB, 0);
    std::size_t first = content.size();
    // Two to four runs in each round.
    const int count = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) {
      // Ends far enough apart that runs never overlap.
      const std::size_t end = MIN_CHUNK + 31 + 64 * (random() % 1024);
      std::copy(strict.begin(), strict.end(), content.begin() + static_cast<std::ptrdiff_t>(end - 31));
      first = std::min(first, end);
    }
    ASSERT_EQ(cut_point(content), first + 1) << round;
  }
}

TEST(Chunker, SmallContents) {
  const FileChunks empty = chunk_bytes(std::string_view());
  // Empty content has a hash and a size but no chunks, not one chunk of size 0.
  EXPECT_TRUE(empty.chunks.empty());
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.hash.as_str(), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");

  // Up to and including MIN_CHUNK the content stays whole, so its one chunk has the same hash as
  // the content itself.
  for (std::size_t size : {std::size_t{1}, std::size_t{1000}, MIN_CHUNK}) {
    const Bytes content = random_bytes(size, size);
    const FileChunks chunks = chunk_bytes(content);
    ASSERT_EQ(chunks.chunks.size(), 1u);
    EXPECT_EQ(chunks.chunks[0], (ChunkRef{hash_bytes(content), size}));
    EXPECT_EQ(chunks.hash, hash_bytes(content));
    EXPECT_EQ(chunks.size, size);
  }
  // Longer, but with no offset from MIN_CHUNK on passing the strict test.
  const Bytes quiet = zeros_with(NORMAL_CHUNK, strict_trigger(), {1000});
  // The run ends at offset 1000, before testing starts, and a rest of exactly NORMAL_CHUNK is
  // returned whole without reaching the loose test.
  EXPECT_EQ(sizes_of(chunk_bytes(quiet)), std::vector<std::size_t>{NORMAL_CHUNK});
}

// However the bytes arrive, the chunks are the same, and they are the plain rule's chunks.
TEST(Chunker, FeedingDoesNotMatter) {
  const Bytes content = random_bytes(28 * MiB + 777, 21);
  const FileChunks expected = reference_chunks(content);
  // The upper bound of 4 MiB alone guarantees only 8 chunks here; more than 15 shows that the cuts
  // come mostly from the content.
  ASSERT_GT(expected.chunks.size(), 15u);

  EXPECT_EQ(chunk_bytes(content), expected);
  EXPECT_EQ(chunk_in_pieces(content, {MAX_CHUNK}), expected);
  EXPECT_EQ(chunk_in_pieces(content, {READ_BLOCK}), expected);
  // Pieces that stop one byte short of MAX_CHUNK, complete it, add nothing, and then overshoot it.
  EXPECT_EQ(chunk_in_pieces(content, {MAX_CHUNK - 1, 1, 0, 3, MAX_CHUNK + 1}), expected);
  // One large update followed by small ones, so the way of feeding changes midway.
  EXPECT_EQ(chunk_in_pieces(content, {17 * MiB, 65 * KiB + 3}), expected);
  std::mt19937_64 random(5);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::size_t> pieces;
    for (int i = 0; i < 64; ++i) pieces.push_back(random() % (3 * MiB));
    // The random sizes may be 0; this one keeps the list from being all zeros, which
    // chunk_in_pieces needs in order to end.
    pieces.push_back(1);
    EXPECT_EQ(chunk_in_pieces(content, pieces), expected) << round;
  }
}

TEST(Chunker, ByteByByte) {
  const Bytes small = random_bytes(MAX_CHUNK + 300 * KiB, 9);
  EXPECT_EQ(chunk_in_pieces(small, {1}), reference_chunks(small));

  // Past PARALLEL_FROM, with the threads taking over in the middle of it.
  const Bytes large = random_bytes(PARALLEL_FROM + MAX_CHUNK + 300 * KiB, 10);
  Chunker chunker;
  chunker.update(std::span<const std::uint8_t>(large).first(PARALLEL_FROM));
  for (std::size_t i = PARALLEL_FROM; i < large.size(); ++i) chunker.update(std::span<const std::uint8_t>(&large[i], 1));
  EXPECT_EQ(std::move(chunker).finish(), reference_chunks(large));
}

TEST(Chunker, ChunksStayWithinTheBounds) {
  const Bytes content = random_bytes(32 * MiB, 13);
  const FileChunks chunks = chunk_bytes(content);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < chunks.chunks.size(); ++i) {
    const auto size = chunks.chunks[i].size;
    sum += size;
    EXPECT_LE(size, MAX_CHUNK);
    // The last chunk is whatever remains and may be shorter. For the others the bound is strict:
    // the first tested offset is MIN_CHUNK, and a cut there already gives MIN_CHUNK + 1 bytes.
    if (i + 1 < chunks.chunks.size()) {
      EXPECT_GT(size, MIN_CHUNK) << i;
    }
  }
  EXPECT_EQ(sum, content.size());
  EXPECT_EQ(chunks.size, content.size());
}

// A count of chunks (by hash) that the two lists share at their ends.
std::size_t common_tail(const FileChunks& a, const FileChunks& b) {
  std::size_t n = 0;
  while (n < a.chunks.size() && n < b.chunks.size() &&
         a.chunks[a.chunks.size() - 1 - n] == b.chunks[b.chunks.size() - 1 - n]) {
    ++n;
  }
  return n;
}

TEST(Chunker, BoundariesFollowTheContentAfterAnEdit) {
  const Bytes original = random_bytes(32 * MiB, 17);
  const FileChunks before = chunk_bytes(original);
  ASSERT_GT(before.chunks.size(), 10u);

  Bytes inserted = original;
  const Bytes extra = random_bytes(1000, 18);
  // The insertion falls inside the first chunk, ahead of its tested bytes, so that chunk's hash
  // must change while the bytes of later chunks only move.
  inserted.insert(inserted.begin() + 100, extra.begin(), extra.end());
  const FileChunks after_insert = chunk_bytes(inserted);
  // The cut points shift with the inserted bytes and fall in step again within a chunk
  // or two: every later chunk is the same chunk.
  EXPECT_GE(common_tail(before, after_insert), before.chunks.size() - 2);
  EXPECT_NE(after_insert.chunks.front(), before.chunks.front());

  Bytes removed = original;
  removed.erase(removed.begin() + 5 * MiB, removed.begin() + 5 * MiB + 4096);
  const FileChunks after_removal = chunk_bytes(removed);
  std::size_t same_head = 0;
  while (before.chunks[same_head] == after_removal.chunks[same_head]) ++same_head;
  // At most three of the original chunks may be lost around the removed 4096 bytes. Head and tail
  // are counted apart because the edit lies in the middle.
  EXPECT_GE(same_head + common_tail(before, after_removal), before.chunks.size() - 3);
  // A cut depends only on the bytes from its chunk's start up to the cut, so chunks that end
  // before the 5 MiB mark stay as they were.
  EXPECT_GE(same_head, 2u);
}

TEST(Chunker, StopsCleanlyWhenNotFinished) {
  const Bytes content = random_bytes(12 * MiB, 23);
  {
    // Goes out of scope with data fed and finish never called; the destructor must still return.
    Chunker chunker;
    chunker.update(content);
  }
  Chunker first;
  first.update(std::span<const std::uint8_t>(content).first(9 * MiB));
  // Moved between two updates: the new object has to take over the 9 MiB already fed and go on
  // from there, giving the same chunks as one unbroken pass.
  Chunker moved = std::move(first);
  moved.update(std::span<const std::uint8_t>(content).subspan(9 * MiB));
  EXPECT_EQ(std::move(moved).finish(), chunk_bytes(content));
}

// Gives each test a directory of its own, named after the process and the test, so that tests
// running at the same time in separate processes do not share files. TearDown runs even when an
// ASSERT ends the test early.
class ChunkFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("nimbrel-contracts-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary stream is closed by the end of its statement, so the returned path names a file
  // that can be read at once.
  std::filesystem::path write(const std::string& name, const Bytes& content) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(ChunkFile, SameAsChunkingTheBytes) {
  // READ_BLOCK and READ_BLOCK + 1 put the end of the file exactly on a read boundary and one byte
  // past it; 0 covers a file with nothing to read.
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, READ_BLOCK, READ_BLOCK + 1, 9 * MiB + 3}) {
    const Bytes content = random_bytes(size, size + 1);
    const auto result = chunk_file(write(std::to_string(size) + ".bin", content));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, chunk_bytes(content)) << size;
  }
}

// Files past PARALLEL_FROM are cut on the chunker's threads: the plain rule's chunks all
// the same, at cuts anywhere in the stream and at the edges of its segments.
TEST_F(ChunkFile, LargeFilesCutOnThreadsAsThePlainRuleCuts) {
  const std::size_t chunk_start = 2 * MAX_CHUNK;  // zeros cut at every MAX_CHUNK
  // In the planted contents two whole chunks of zeros come first, and the run sits in the third.
  // The short run ends at that chunk's offset MIN_CHUNK + 2, so it is cut after MIN_CHUNK + 3
  // bytes. The second strict run ends at 12 MiB - 1, which makes a chunk end exactly on the 12 MiB
  // mark.
  const std::vector<Bytes> contents = {
      random_bytes(28 * MiB + 777, 31),
      zeros_with(16 * MiB, testing::short_trigger(), {chunk_start + MIN_CHUNK + 2}),
      zeros_with(16 * MiB + 5, strict_trigger(), {chunk_start + MIN_CHUNK + 31, 12 * MiB - 1}),
      zeros_with(16 * MiB, loose_trigger(), {chunk_start + NORMAL_CHUNK + 256 * KiB - 1}),
      testing::behind_zeros(random_bytes(3 * MiB + 1, 32)),
  };
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const auto result = chunk_file(write(std::to_string(i) + ".bin", contents[i]));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // Compared with the reference rather than chunk_bytes, so a mistake shared by the chunker's
    // own entry points would show.
    EXPECT_EQ(*result, reference_chunks(contents[i])) << i;
  }
}

// Another program rewriting a large file in place while it is chunked: whichever
// version each byte was read from, the chunks must rebuild the content the whole hash
// names. The two versions differ in one byte, so any consistent answer is one of theirs.
TEST_F(ChunkFile, ALargeFileRewrittenMeanwhileGivesChunksOfTheHashedContent) {
  Bytes version_a = random_bytes(PARALLEL_FROM + 3 * MiB, 41);
  Bytes version_b = version_a;
  const std::size_t flipped = PARALLEL_FROM + MiB + 100;
  // Flipping every bit guarantees a different byte. It lies 1 MiB + 100 past PARALLEL_FROM, well
  // inside the file, and the size stays the same.
  version_b[flipped] ^= 0xff;
  const auto path = write("rewritten.bin", version_a);
  // Both possible answers are worked out from memory before the rewriting starts.
  const FileChunks a = chunk_bytes(version_a), b = chunk_bytes(version_b);
  ASSERT_NE(a.hash, b.hash);

  std::atomic<bool> stop{false};
  std::thread rewriter([&] {
    // Opened without truncation, so the file keeps its length and only the one byte ever changes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Relaxed order is enough: the flag only ends the loop and publishes no other data, and join
    // does the synchronizing.
    for (std::size_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      const std::uint8_t byte = (i % 2 ? version_b : version_a)[flipped];
      ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(flipped)), 1);
    }
    ::close(fd);
  });
  // Which version a read sees is a matter of timing, so the file is chunked 24 times. A mixture,
  // with the chunks of one version under the hash of the other, equals neither a nor b and fails.
  for (int attempt = 0; attempt < 24; ++attempt) {
    const auto result = chunk_file(path);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_TRUE(*result == a || *result == b) << "attempt " << attempt << ": chunks of one version, hash "
                                              << result->hash.as_str();
  }
  // Must come before join, since the thread loops until it sees the flag.
  stop = true;
  rewriter.join();
}

TEST_F(ChunkFile, FailuresAreIoErrors) {
  const auto missing = chunk_file(dir_ / "missing.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "io: No such file or directory");
  const auto folder = chunk_file(dir_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "io: Is a directory");
  // A named pipe with no writer would hold a blocking open for ever.
  const auto pipe = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The refusal has to come without waiting for a writer; otherwise this test would hang instead
  // of failing. Unlike the two system errors above, the message names the path.
  const auto fifo = chunk_file(pipe);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().message(), "io: not a regular file: " + pipe.string());
}

}  // namespace
}  // namespace nimbrel::contracts
