// The gear table against one produced by an independent SplitMix64: Java's
// java.util.SplittableRandom, through tests/data/GearTable.java.
#include "libs/contracts/gear.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/run_program.h"

namespace nimbrel::contracts {
namespace {

// The macro must expand to a string literal, since it is joined to the next literal at compile
// time.
const std::string data_dir = NIMBREL_SOURCE_DIR "/libs/contracts/tests/data";

// Writes each entry as eight lower-case hex digits and a newline, so 255 becomes "000000ff". That
// is nine characters and a terminator, which fit in line.
std::string our_table_text() {
  std::string out;
  char line[16];
  for (std::uint32_t entry : GEAR) {
    std::snprintf(line, sizeof line, "%08x\n", entry);
    out += line;
  }
  return out;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which the line count in the next test catches.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Gear, MatchesTheTableJavaGenerated) {
  const std::string fixture = read_file(data_dir + "/gear_table.txt");
  ASSERT_EQ(std::count(fixture.begin(), fixture.end(), '\n'), 256);
  EXPECT_EQ(our_table_text(), fixture);
}

// The java launcher compiles and runs a single source file given as its argument, so no build step
// is needed.
TEST(Gear, FixtureIsWhatTheJavaSourcePrintsToday) {
  if (!nimbrel::testing::program_available("java")) GTEST_SKIP() << "no java on this machine";
  const auto printed = nimbrel::testing::program_output({"java", data_dir + "/GearTable.java"});
  ASSERT_TRUE(printed.has_value());
  EXPECT_EQ(*printed, read_file(data_dir + "/gear_table.txt"));
}

}  // namespace
}  // namespace nimbrel::contracts
