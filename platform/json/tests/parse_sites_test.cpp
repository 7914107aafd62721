// JSON text from outside is read only through json::parse_text (or the records' from_text),
// whose depth limit keeps a deeply nested answer from exhausting the stack of whatever walks
// the value later. nlohmann's own readers have no such limit: none may come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(ParseSites, NoJsonTextIsReadPastTheDepthLimitedReader) {
  const std::regex reader(R"(\b(nlohmann::(ordered_)?json|ordered_json|Json|json)::(parse|accept|sax_parse)\s*\()");
  const fs::path root = NIMBREL_SOURCE_DIR;
  std::vector<std::string> found;
  std::size_t scanned = 0;
  for (const char* layer : {"platform", "libs", "app", "src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      const std::string relative = fs::relative(path, root).generic_string();
      if (relative.find("/tests/") != std::string::npos) continue;  // tests read their own fixtures
      ++scanned;
      std::ifstream file(path);
      std::string line;
      for (std::size_t number = 1; std::getline(file, line); ++number) {
        if (std::regex_search(line, reader)) found.push_back(relative + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  ASSERT_GT(scanned, 0u) << "no sources under " << root;
  std::ostringstream listing;
  for (const auto& site : found) listing << site << "\n";
  EXPECT_TRUE(found.empty()) << "read these with json::parse_text or json::from_text:\n" << listing.str();
}

}  // namespace
