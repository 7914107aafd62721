/*
 * Moves whole files in chunks between directories and a fake server: pushes read from directory A,
 * and pulls write through the vault store open on directory B. Both use one World, so a file
 * pushed from A can be pulled into B and compared byte for byte. Faults injected into the server's
 * routes and chunks dropped from its model steer transfers into retries and refusals; each fault
 * serves one request, after which the route answers normally. Where requests are counted, the log
 * is cleared first. The last test works on the chunk files alone, without a server.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "libs/syncclient/state/sync_state.h"
#include "libs/syncclient/tests/support.h"
#include "libs/syncclient/transfer/chunk_io.h"
#include "libs/syncclient/transfer/download.h"
#include "libs/syncclient/transfer/upload.h"
#include "libs/vaultstore/open_store.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::syncclient {
namespace {

using namespace testing;
using fakeserver::Fault;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// b3sum, beside the code: the hash a file's bytes have.
std::string b3sum(const std::filesystem::path& p) {
  // The first 64 characters are the hash in hex; cutting there drops the newline. A failed run
  // gives an empty string, which matches no hash.
  auto r = nimbrel::testing::run_program({"b3sum", "--no-names", p.string()});
  return r ? r->output.substr(0, 64) : std::string();
}

// Two copies of the world's vault: A pushes, B pulls into its open store.
struct Copies {
  World world;
  runtime::BlockingPool pool{4};
  nimbrel::testing::TempDir a, b;
  // Built from the pool, which must therefore stay declared above it.
  vaultstore::StoreRegistry registry{pool};
  std::optional<SyncState> state;

  Copies() {
    auto opened = vaultstore::open_store(b.path(), world.vault);
    EXPECT_TRUE(opened) << opened.error().message();
    if (opened) {
      // Pulls find their store through the registry by vault id, so it has to be entered before
      // the first one.
      EXPECT_TRUE(registry.insert(world.vault, opened->store));
    }
    auto db = run(SyncState::open(pool, b / "sync.db"));
    EXPECT_TRUE(db);
    if (db) state.emplace(std::move(*db));
  }
  // A path's first push goes with parent 0; the tests that push f.bin a second time pass 1.
  Result<UploadResult, SyncError> push(const std::string& path, std::uint64_t parent = 0) {
    return run(upload_chunks(pool, world.api, a.path(), path, parent));
  }
  Result<std::optional<Downloaded>, SyncError> pull(const std::string& path) {
    vaultstore::WriteIntent intent;
    intent.origin = contracts::ChangeOrigin::replica();
    return run(download_chunks(pool, intent, world.api, registry, world.vault, *state, path));
  }
};

TEST(Transfer, FilesGoUpAndComeDownWhole) {
  Copies c;
  struct Case {
    std::string name;
    std::size_t size;
  };
  // The sizes sit around edges: nothing, one byte, one byte under 256 KiB, one over 4 MiB, and 12
  // MiB for a file of many chunks.
  for (const auto& k : std::vector<Case>{{"empty.md", 0}, {"one.md", 1}, {"odd.bin", 262143}, {"over4m.bin", (4u << 20) + 1},
                                         {"many.bin", 12u << 20}}) {
    SCOPED_TRACE(k.name);
    auto bytes = random_bytes(k.size, static_cast<unsigned>(k.size));
    spill(c.a / k.name, bytes);
    auto up = c.push(k.name);
    ASSERT_TRUE(up) << up.error();
    ASSERT_TRUE(std::holds_alternative<Written>(up->outcome));
    std::set<std::string> distinct;
    for (const auto& ch : up->file.chunks) distinct.insert(ch.hash.as_str());
    // Chunks are known by their hash, so one that occurs twice in a file is sent once.
    EXPECT_EQ(up->sent, distinct.size());
    EXPECT_EQ(up->file.hash.as_str(), b3sum(c.a / k.name));

    auto down = c.pull(k.name);
    ASSERT_TRUE(down && *down) << (down ? "none" : down.error().message());
    EXPECT_EQ((*down)->fetched, (*down)->remote.chunks.size());
    EXPECT_EQ(b3sum(c.b / k.name), up->file.hash.as_str());
    EXPECT_EQ(slurp(c.b / k.name), bytes);
  }
  // Nothing staged is left after a whole download.
  std::error_code ec;
  EXPECT_TRUE(!std::filesystem::exists(c.b / ".nimbrel/tmp/chunks", ec) ||
              std::filesystem::is_empty(c.b / ".nimbrel/tmp/chunks"));
  EXPECT_EQ(*run(c.world.api->file("none.md")), std::nullopt);
  // A path the server does not have is a success without a value, not an error.
  EXPECT_EQ(*c.pull("none.md"), std::nullopt);
}

TEST(Transfer, UploadAttemptsAndRefusals) {
  Copies c;
  auto bytes = random_bytes(3u << 20, 7);
  spill(c.a / "f.bin", bytes);
  auto first = c.push("f.bin");
  ASSERT_TRUE(first) << first.error();
  auto chunks = first->file.chunks.size();
  ASSERT_GE(chunks, 2u);

  // Same content at another path: every chunk is there, nothing is sent.
  spill(c.a / "g.bin", bytes);
  auto again = c.push("g.bin");
  EXPECT_EQ(again->sent, 0u);
  EXPECT_TRUE(std::holds_alternative<Written>(again->outcome));

  // The server lost its chunks after saying it held them: the commit's 422 sends them again.
  c.world.server.with_model([&](fakeserver::Model& m) { m.forget_chunks(c.world.vault_text); });
  spill(c.a / "h.bin", bytes);
  // The forged empty list makes the first attempt send nothing. It is used up by then, so the
  // second attempt gets the true list and sends each chunk.
  c.world.inject("POST", "chunks/missing", Fault::rewrite([](std::string) { return std::string("{\"missing\":[]}"); }), 1);
  auto retried = c.push("h.bin");
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_TRUE(std::holds_alternative<Written>(retried->outcome));
  EXPECT_EQ(retried->sent, chunks);

  // A missing list naming a hash twice sends it once.
  c.world.server.with_model([&](fakeserver::Model& m) { m.forget_chunks(c.world.vault_text); });
  spill(c.a / "i.bin", bytes);
  auto h0 = first->file.chunks[0].hash.as_str();
  c.world.inject("POST", "chunks/missing", Fault::rewrite([&](std::string body) {
                   // Cuts off the closing bracket and brace and adds the hash again:
                   // {"missing":["x"]} becomes {"missing":["x","h0"]}, with h0 standing for the
                   // first chunk's hash.
                   return body.substr(0, body.size() - 2) + ",\"" + h0 + "\"]}";
                 }), 1);
  c.world.server.clear_log();
  auto twice = c.push("i.bin");
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->sent, chunks);
  // The server's own count has to agree with the one the client reports.
  EXPECT_EQ(c.world.server.stats("PUT", fakeserver::CHUNK_ROUTE).requests, chunks);

  // A 403 to the missing-chunks request is the outcome Forbidden.
  c.world.inject("POST", "chunks/missing", Fault::answer(403, ""), 1);
  auto forbidden = c.push("f.bin", 1);
  EXPECT_TRUE(std::holds_alternative<Forbidden>(forbidden->outcome));
  EXPECT_EQ(forbidden->sent, 0u);

  // Over 2 GiB: refused before any request, without reading the file.
  {
    std::ofstream big(c.a / "big.bin", std::ios::binary);
  }
  // Growing the empty file sets its length, one byte over the limit, without writing 2 GiB of
  // data.
  std::filesystem::resize_file(c.a / "big.bin", (std::uintmax_t{2} << 30) + 1);
  c.world.server.clear_log();
  auto big = c.push("big.bin");
  EXPECT_EQ(big.error().message(), "refused: big.bin is over the 2 GiB limit per file");
  EXPECT_TRUE(c.world.server.requests().empty());
}

TEST(Transfer, ChangedFileStopsThePush) {
  Copies c;
  auto bytes = random_bytes(3u << 20, 9);
  spill(c.a / "f.bin", bytes);
  ASSERT_TRUE(c.push("f.bin"));
  // Truncate after chunking: forget the chunks so they must be read again, and cut the file.
  c.world.server.with_model([&](fakeserver::Model& m) { m.forget_chunks(c.world.vault_text); });
  // The rewrite serves as a hook: it runs after the client has cut the file into chunks and before
  // it reads them again to send, so the 3 MiB file shrinks to 10 bytes in between.
  c.world.inject("POST", "chunks/missing", Fault::rewrite([&](std::string body) {
                   std::filesystem::resize_file(c.a / "f.bin", 10);
                   return body;
                 }), 1);
  auto changed = c.push("f.bin", 1);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(),
            "local store: io: f.bin changed while it was being pushed; it goes again next cycle");
}

TEST(Transfer, FetchWindowAndOrder) {
  Copies c;
  auto bytes = random_bytes(20u << 20, 3);
  c.world.put("big.bin", bytes);
  auto remote = *run(c.world.api->file("big.bin"));
  // There must be more chunks than the four that may be in flight, or the upper bound below would
  // prove nothing.
  ASSERT_GE(remote->chunks.size(), 6u);
  // The first chunk answers last.
  c.world.server.inject({"GET", c.world.tail("chunks/" + remote->chunks[0].hash.as_str()),
                         Fault::sleep(std::chrono::seconds(2)), 1});
  c.world.server.clear_log();
  auto down = c.pull("big.bin");
  ASSERT_TRUE(down && *down) << (down ? "none" : down.error().message());
  // The first chunk comes two seconds late, so correct bytes show that chunks are placed by
  // position and not by arrival.
  EXPECT_EQ(slurp(c.b / "big.bin"), bytes);
  auto stats = c.world.server.stats("GET", fakeserver::CHUNK_ROUTE);
  EXPECT_LE(stats.most_in_flight, 4);
  // Without a lower bound, fetching one chunk at a time would pass too.
  EXPECT_GE(stats.most_in_flight, 2);
}

TEST(Transfer, BadChunkLeavesTheOldFileAndStagedChunksServeNextTime) {
  Copies c;
  spill(c.b / "f.bin", "old content");
  auto bytes = random_bytes(6u << 20, 5);
  c.world.put("f.bin", bytes);
  auto remote = *run(c.world.api->file("f.bin"));
  ASSERT_GE(remote->chunks.size(), 2u);
  // The fault sits on the last chunk so that earlier ones can arrive and be staged before the
  // download fails.
  const auto& last = remote->chunks.back();
  c.world.server.inject({"GET", c.world.tail("chunks/" + last.hash.as_str()), Fault::other_bytes(), 1});
  auto bad = c.pull("f.bin");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "refused: f.bin: chunk " + last.hash.as_str() + " came back with other bytes");
  EXPECT_EQ(slurp(c.b / "f.bin"), "old content");

  // The chunks fetched before are staged: the next download asks only for the rest.
  c.world.server.clear_log();
  auto good = c.pull("f.bin");
  ASSERT_TRUE(good && *good) << (good ? "none" : good.error().message());
  EXPECT_EQ(slurp(c.b / "f.bin"), bytes);
  EXPECT_LT((*good)->fetched, remote->chunks.size());
  // Staged chunks cost no request, so the server sees as many as the client says it fetched.
  EXPECT_EQ(c.world.server.stats("GET", fakeserver::CHUNK_ROUTE).requests, (*good)->fetched);

  // A chunk the server lost: "gone from the server".
  c.world.server.with_model([&](fakeserver::Model& m) { m.forget_chunks(c.world.vault_text); });
  // The pulled copy is overwritten, so it cannot supply the lost chunks, and its new content shows
  // whether the failed pull touched the file.
  spill(c.b / "f.bin", "old again");
  auto gone = c.pull("f.bin");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("server answered 404 not_found: chunk ")) << gone.error();
  EXPECT_EQ(slurp(c.b / "f.bin"), "old again");
}

TEST(ChunkIo, ReadsOnlyRegularFilesBeneathTheRoot) {
  nimbrel::testing::TempDir dir;
  spill(dir / "outside.txt", "secret");
  std::filesystem::create_directories(dir / "copy");
  // The link's target holds exactly the six bytes asked for, with the right hash, so only the rule
  // against links can turn it down.
  std::filesystem::create_symlink(dir / "outside.txt", dir / "copy" / "link.md");
  ASSERT_EQ(::mkfifo((dir / "copy" / "pipe.md").c_str(), 0600), 0);
  auto secret = contracts::hash_bytes(std::string_view("secret"));
  EXPECT_EQ(*read_chunk_at(dir / "copy", "link.md", 0, 6, secret), std::nullopt);
  // Opening a pipe to read normally blocks until something writes to it, and nothing here does.
  auto pipe = read_chunk_at(dir / "copy", "pipe.md", 0, 6, secret);  // and no hang
  ASSERT_TRUE(pipe) << pipe.error().message();
  EXPECT_EQ(*pipe, std::nullopt);
  EXPECT_EQ(*read_chunk_at(dir / "copy", "none.md", 0, 6, secret), std::nullopt);
  spill(dir / "copy" / "a.md", "xxsecretyy");
  EXPECT_EQ(*read_chunk_at(dir / "copy", "a.md", 2, 6, secret), "secret");
  // The file has 10 bytes, so only 4 are left from offset 6.
  EXPECT_EQ(*read_chunk_at(dir / "copy", "a.md", 6, 6, secret), std::nullopt);  // short
  EXPECT_EQ(*read_chunk_at(dir / "copy", "a.md", 0, (4u << 20) + 1, secret), std::nullopt);

  // Staging: whole files only, a damaged one removed when read.
  EXPECT_TRUE(keep_fetched_chunk(dir / "copy", secret, "secret"));
  EXPECT_EQ(*read_staged_chunk(dir / "copy", secret), "secret");
  // The bytes are checked against the hash before they are kept.
  EXPECT_FALSE(keep_fetched_chunk(dir / "copy", secret, "other"));
  // Written past keep_fetched_chunk, which would have refused these bytes.
  spill(dir / "copy" / ".nimbrel/tmp/chunks" / secret.as_str(), "damaged");
  EXPECT_EQ(*read_staged_chunk(dir / "copy", secret), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "copy" / ".nimbrel/tmp/chunks" / secret.as_str()));
}

}  // namespace
}  // namespace nimbrel::syncclient
