// A download killed by SIGKILL leaves the old file whole, and the next download fetches
// only the chunks that were not staged. The child is this program again, started with a
// variable that names the server, the vault and the copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "libs/syncclient/state/sync_state.h"
#include "libs/syncclient/tests/support.h"
#include "libs/syncclient/transfer/download.h"
#include "libs/vaultstore/open_store.h"
#include "testing/temp_dir.h"

// POSIX leaves it to the program to declare this variable; start_child copies it so that the child
// keeps its parent's environment.
extern char** environ;

namespace nimbrel::syncclient {
namespace {

using namespace testing;

constexpr const char* child_var = "NIMBREL_DOWNLOAD_CHILD";

// Renewing yields no token, so a download stands or falls with the value it was given.
struct FixedToken final : DeviceTokenSource {
  std::string value;
  std::string token() override { return value; }
  SyncTask<std::optional<std::string>> renew() override { co_return std::optional<std::string>(); }
};

// A file that can't be opened reads as an empty string, which the comparisons below would report
// as a mismatch.
std::string slurp_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Downloads "f.bin" into the copy; the parent kills it on the way.
Result<std::optional<Downloaded>, SyncError> download(const std::string& url, const std::string& token,
                                                      codec::Ulid vault, const std::filesystem::path& root,
                                                      const std::filesystem::path& db) {
  // Declared first and so destroyed last: the registry and the sync state are both built on this
  // pool.
  runtime::BlockingPool pool(4);
  auto opened = vaultstore::open_store(root, vault);
  if (!opened) return fail(SyncError::local_store(opened.error()));
  vaultstore::StoreRegistry registry(pool);
  (void)registry.insert(vault, opened->store);
  auto state = run(SyncState::open(pool, db));
  if (!state) return fail(state.error());
  auto tokens = std::make_shared<FixedToken>();
  tokens->value = token;
  auto api = HttpVaultApi::create(test_client(), url, vault, tokens);
  vaultstore::WriteIntent intent;
  intent.origin = contracts::ChangeOrigin::replica();
  return run(download_chunks(pool, intent, api, registry, vault, *state, "f.bin"));
}

TEST(KilledDownloadChild, DownloadsUntilKilled) {
  const char* spec = std::getenv(child_var);
  // The skip also returns, so in an ordinary run the missing variable is never parsed.
  if (spec == nullptr) GTEST_SKIP() << "only run as the killed-download test's child";
  // The fields are split at whitespace, so none of them, the folder path included, may contain a
  // space.
  std::istringstream in(spec);
  std::string url, token, vault, root;
  in >> url >> token >> vault >> root;
  (void)download(url, token, *codec::Ulid::parse(vault), root, std::filesystem::path(root) / "child-sync.db");
}

pid_t start_child(const std::string& spec) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(child_var) + "=" + spec);
  // Pointers are taken once env is complete; adding a string later could move the others and leave
  // these dangling. The list must end with a null pointer.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // On Linux this link leads to the running program. The filter keeps the child to its one test,
  // so it does not start children of its own.
  std::string self = "/proc/self/exe", filter = "--gtest_filter=KilledDownloadChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

std::size_t staged_count(const std::filesystem::path& root) {
  std::error_code ec;
  std::size_t n = 0;
  // With an error code, a folder that does not exist yet gives an empty range, so the count is 0
  // until the child has staged something. Names that are not 64 characters long, the length of a
  // hash in hex, are not counted.
  for (const auto& e : std::filesystem::directory_iterator(root / ".nimbrel/tmp/chunks", ec)) {
    n += e.path().filename().string().size() == 64;
  }
  return n;
}

TEST(KilledDownload, LeavesTheOldFileAndKeepsWhatItFetched) {
  World w;
  nimbrel::testing::TempDir copy;
  {
    std::ofstream(copy / "f.bin") << "old content";
  }
  auto bytes = random_bytes(8u << 20, 11);
  w.put("f.bin", bytes);
  auto remote = *run(w.api->file("f.bin"));
  const auto chunks = remote->chunks.size();
  ASSERT_GE(chunks, 3u);
  // The last chunk answers late: the child is killed while it waits.
  w.server.inject({"GET", w.tail("chunks/" + remote->chunks.back().hash.as_str()),
                   fakeserver::Fault::sleep(std::chrono::seconds(4)), 1});

  // The order must match the one in which the child reads the fields.
  const pid_t pid = start_child(w.server.url() + " " + w.token + " " + w.vault_text + " " + copy.path().string());
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The deadline keeps a child that failed early from hanging the test; the check after the loop
  // then reports the shortfall.
  while (staged_count(copy.path()) < chunks - 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(staged_count(copy.path()), chunks - 1);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  // Waiting reaps the child and makes sure it is gone before the second download works in the same
  // folder. The signal check rules out that it had ended by itself.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(slurp_file(copy / "f.bin"), "old content");

  w.server.clear_log();
  // A different database from the child's child-sync.db, so what is reused must come from the
  // staged chunks and not from recorded state.
  auto again = download(w.server.url(), w.token, w.vault, copy.path(), copy / "sync.db");
  ASSERT_TRUE(again && *again) << (again ? "none" : again.error().message());
  EXPECT_EQ((*again)->fetched, 1u);
  EXPECT_EQ(w.server.stats("GET", fakeserver::CHUNK_ROUTE).requests, 1u);
  EXPECT_EQ(slurp_file(copy / "f.bin"), bytes);
}

}  // namespace
}  // namespace nimbrel::syncclient
