#include "platform/fs/identity_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace nimbrel::fs {
namespace {

std::optional<std::string> identity_of(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto identity = file_identity(fd);
  ::close(fd);
  return identity;
}

// A file keeps its identity until it is changed or replaced; each identity finds its own
// text, and the oldest entries go past the limit.
TEST(IdentityCache, TextsFollowTheFileTheyCameFrom) {
  nimbrel::testing::TempDir dir;
  const auto file = dir / "program";
  const auto cache = dir / "cache" / "digests";
  { std::ofstream(file) << "first build"; }
  const auto first = identity_of(file).value();
  EXPECT_EQ(identity_of(file), first);
  EXPECT_EQ(cached_text(cache, first), std::nullopt);
  cache_text(cache, first, "aaaa");
  EXPECT_EQ(cached_text(cache, first), "aaaa");

  // Replaced by another file of the same size: another inode.
  { std::ofstream(dir / "next") << "other build"; }
  std::filesystem::rename(dir / "next", file);
  const auto second = identity_of(file).value();
  EXPECT_NE(second, first);
  EXPECT_EQ(cached_text(cache, second), std::nullopt);
  cache_text(cache, second, "bbbb");
  EXPECT_EQ(cached_text(cache, first), "aaaa");
  EXPECT_EQ(cached_text(cache, second), "bbbb");

  // Changed in place: another size or time.
  { std::ofstream(file, std::ios::app) << "!"; }
  EXPECT_NE(identity_of(file).value(), second);

  for (int i = 0; i < 3; ++i) cache_text(cache, "id " + std::to_string(i), "t" + std::to_string(i), 2);
  EXPECT_EQ(cached_text(cache, "id 0"), std::nullopt);
  EXPECT_EQ(cached_text(cache, "id 2"), "t2");
  EXPECT_EQ(cached_text(cache, first), std::nullopt);

  // A cache file that is no cache is no entry, and the next write replaces it.
  { std::ofstream(cache) << "\n \nnonsense\n"; }
  EXPECT_EQ(cached_text(cache, "nonsense"), std::nullopt);
  cache_text(cache, "id 9", "t9");
  EXPECT_EQ(cached_text(cache, "id 9"), "t9");
}

}  // namespace
}  // namespace nimbrel::fs
