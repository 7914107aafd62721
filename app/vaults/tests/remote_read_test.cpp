/*
 * Reads files from a fake server through remote_read_file and checks the bytes, the entry and the
 * errors. A read first asks the files route for the chunk list, then fetches the chunks and joins
 * them. Tests seed the server's model with put, which makes no HTTP request, and use inject to
 * replace the answer of one route while the other still answers from the model. The server's
 * request log shows how far a read got.
 */
#include "app/remote/remote_read.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "app/vaults/tests/remote_fixture.h"
#include "libs/contracts/content_hash.h"
#include "testing/fakeserver/vault_routes.h"

namespace nimbrel::app::testing {
namespace {

using fakeserver::Fault;

// The seed is fixed, so equal sizes give equal bytes: a second noise(100) has the hash of the one
// already stored, which the tests below rely on.
std::string noise(std::size_t size) {
  std::mt19937 gen(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct RemoteRead : RemoteFixture {
  // The default limit is 256 shifted by 20, or 268435456 bytes.
  Result<RemoteFile, ShellError> read(std::string path, std::uint64_t limit = std::uint64_t{256} << 20) {
    return wait(remote_read_file(state, server.url(), vault, std::move(path), limit));
  }
  std::string file_regex() { return fakeserver::vault_path_regex(vault_text, "files/.*"); }
  std::string chunk_regex() { return fakeserver::vault_path_regex(vault_text, "chunks/.*"); }
  std::size_t chunk_requests() {
    std::size_t n = 0;
    // asked() has cut the vault prefix, so a chunk request starts with "GET chunks/"; the
    // comparison adds 0 or 1.
    for (const auto& line : asked()) n += line.starts_with("GET chunks/");
    return n;
  }
};

TEST_F(RemoteRead, AssemblesTheChunksWithTheServersRevAndHash) {
  start();
  // 3145728 bytes, enough to be split, as the last check needs more than one chunk request. The
  // space in the path has to survive the url as well.
  const std::string content = noise(3u << 20);
  const contracts::Entry before = put("Notes/big file.bin", content);
  auto file = read("Notes/big file.bin");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(text(file->bytes), content);
  EXPECT_EQ(file->entry.path, "Notes/big file.bin");
  EXPECT_EQ(file->entry.size, content.size());
  EXPECT_EQ(file->entry.hash, before.hash);
  EXPECT_EQ(file->entry.rev, before.rev);
  EXPECT_FALSE(file->entry.is_dir);
  EXPECT_GT(chunk_requests(), 1u);
}

TEST_F(RemoteRead, LooseMembersTakeTheirDefaults) {
  start();
  const std::string one = noise(100);
  // Stores the chunk that the injected lists name, so that only the list is made up and the chunk
  // itself is served from the model.
  put("a.md", one);
  const std::string chunk = contracts::hash_bytes(one).as_str();
  const std::string empty_hash = contracts::hash_bytes(std::string_view()).as_str();
  struct Case {
    std::string name, answer, bytes, hash;
    std::uint64_t rev;
  };
  // An upper-case hash of the whole file is accepted and comes back in lower case; for a chunk's
  // hash the next test expects a failure.
  std::string upper = chunk;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A missing hash is computed from the bytes and a stated one is kept; a rev of -1 or 2.5 becomes
  // 0. The huge size exceeds the default limit and the read still succeeds, so the limit does not
  // apply to the file's own size member.
  const std::vector<Case> cases = {
      {"empty list", R"({"chunks":[]})", "", empty_hash, 0},
      {"empty list with hash", R"({"chunks":[],"hash":")" + std::string(64, 'b') + "\",\"rev\":4}", "",
       std::string(64, 'b'), 4},
      {"rev -1, upper-case hash", R"({"rev":-1,"hash":")" + upper + R"(","chunks":[[")" + chunk + R"(",100]]})", one,
       chunk, 0},
      {"rev 2.5, size unlike the bytes", R"({"rev":2.5,"size":5,"chunks":[{"hash":")" + chunk + R"(","size":1}]})",
       one, chunk, 0},
      {"huge size hint", R"({"size":4611686018427387904,"chunks":[{"hash":")" + chunk + R"(","size":100}]})", one,
       chunk, 0},
  };
  for (const Case& c : cases) {
    server.inject({"GET", file_regex(), Fault::answer(200, c.answer)});
    auto file = read("a.md");
    ASSERT_TRUE(file) << c.name << ": " << file.error().message();
    EXPECT_EQ(text(file->bytes), c.bytes) << c.name;
    // The size follows the received bytes: the case that states 5 for the file and 1 for the chunk
    // still expects 100.
    EXPECT_EQ(file->entry.size, c.bytes.size()) << c.name;
    EXPECT_EQ(file->entry.hash.as_str(), c.hash) << c.name;
    EXPECT_EQ(file->entry.rev, c.rev) << c.name;
  }
}

TEST_F(RemoteRead, MalformedAnswersFailWithoutHalfAResult) {
  start();
  put("a.md", noise(100));
  const std::string chunk = contracts::hash_bytes(noise(100)).as_str();
  struct Case {
    std::string name;
    std::string route;  // "file" or "chunk"
    Fault fault;
    std::string error;
  };
  const std::string bad_list = "internal: the server's chunk list did not parse";
  // An error body in JSON keeps its own code and message, while an HTML page is reduced to its
  // status number.
  const std::vector<Case> cases = {
      {"no chunks", "file", Fault::answer(200, R"({"rev":1})"), bad_list},
      {"chunks null", "file", Fault::answer(200, R"({"chunks":null})"), bad_list},
      {"chunks a text", "file", Fault::answer(200, R"({"chunks":"x"})"), bad_list},
      {"upper-case chunk hash", "file", Fault::upper_case_hashes(), bad_list},
      {"chunk without size", "file", Fault::answer(200, R"({"chunks":[{"hash":")" + chunk + "\"}]})"), bad_list},
      {"cut JSON", "file", Fault::truncated_body(), bad_list},
      {"not an object", "file", Fault::answer(200, "[1,2]"), bad_list},
      {"HTML 502 for the list", "file", Fault::html_502(), "internal: the server answered 502"},
      {"404 error body", "file", Fault::answer(404, R"({"error":{"code":"not_found","message":"no such file","details":{}}})"),
       "not_found: no such file"},
      {"chunk bytes changed", "chunk", Fault::other_bytes(), "internal: a chunk from the server did not match its hash"},
      {"HTML 502 for a chunk", "chunk", Fault::html_502(), "internal: the server answered 502"},
      {"chunk 404 error body", "chunk",
       Fault::answer(404, R"({"error":{"code":"not_found","message":"no such chunk","details":{}}})"),
       "not_found: no such chunk"},
  };
  for (const Case& c : cases) {
    server.inject({"GET", c.route == "file" ? file_regex() : chunk_regex(), c.fault});
    // Clears the requests of earlier cases, so that the count below belongs to this read alone.
    server.clear_log();
    auto file = read("a.md");
    ASSERT_FALSE(file) << c.name;
    EXPECT_EQ(std::string(to_text(file.error().code)) + ": " + file.error().message(), c.error) << c.name;
    // A bad list has to end the read before a chunk is asked for. Chunk cases are left out, since
    // their fault is met on such a request.
    if (c.route == "file") {
      EXPECT_EQ(chunk_requests(), 0u) << c.name;
    }
  }
}

TEST_F(RemoteRead, DroppedConnectionIsUnreachable) {
  start();
  put("a.md", "hello");
  // The list arrives whole and the connection breaks during a chunk, so the failure comes in the
  // middle of a read.
  server.inject({"GET", chunk_regex(), Fault::close_mid_body()});
  auto file = read("a.md");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, ErrorCode::unavailable);
  // Only the start is compared, as the rest is the transport's own wording; the next check keeps
  // the server's url out of it.
  EXPECT_TRUE(file.error().message().starts_with("the server cannot be reached: ")) << file.error().message();
  EXPECT_EQ(file.error().message().find(server.url()), std::string::npos) << file.error().message();
}

TEST_F(RemoteRead, NoTokenIsNoSession) {
  start("owner", false);
  put("a.md", "hello");
  auto file = read("a.md");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, ErrorCode::unauthorized);
  EXPECT_EQ(file.error().message(), "no session on " + server.url());
  // The missing token is noticed before anything is sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RemoteRead, TooLargeIsRefusedBeforeTheBytesArrive) {
  start();
  const std::string content = noise(3u << 20);
  put("a.bin", content);
  // Listed sizes over the limit: nothing is fetched.
  auto listed = read("a.bin", (3u << 20) - 1);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "the file is too large to read here");
  EXPECT_EQ(chunk_requests(), 0u);
  // Sizes that understate the bytes: the read stops at the limit all the same.
  const std::string chunk = contracts::hash_bytes(noise(100)).as_str();
  put("b.md", noise(100));
  // The list claims 1 byte for a chunk of 100. With a limit of 50 the claim passes, and the
  // received bytes have to trip the limit.
  server.inject({"GET", file_regex(), Fault::answer(200, R"({"chunks":[[")" + chunk + R"(",1]]})")});
  auto sent = read("b.md", 50);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, ErrorCode::bad_request);
  EXPECT_EQ(sent.error().message(), "the file is too large to read here");
}

TEST_F(RemoteRead, HugeAnnouncedSizesReserveNothingHuge) {
  start();
  const std::string one = noise(100);
  put("a.md", one);
  const std::string chunk = contracts::hash_bytes(one).as_str();
  // This is 2 to the 62nd. Two such chunks add up to 2 to the 63rd, which fits 64 bits and stays
  // below the limit given here, so the read goes on with a total that no buffer could be reserved
  // for.
  const std::string huge = "4611686018427387904";
  server.inject({"GET", file_regex(),
                 Fault::answer(200, R"({"size":)" + huge + R"(,"chunks":[[")" + chunk + R"(",)" + huge + "],[\"" + chunk +
                                        R"(",)" + huge + "]]}")});
  auto file = read("a.md", std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(file) << file.error().message();
  // Both list entries name the same chunk, so its 100 bytes appear twice.
  EXPECT_EQ(text(file->bytes), one + one);
}

}  // namespace
}  // namespace nimbrel::app::testing
