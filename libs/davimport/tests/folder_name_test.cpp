#include "libs/davimport/folder_name.h"

#include <gtest/gtest.h>

namespace nimbrel::davimport {
namespace {

TEST(SafeFolderName, ReplacesForbiddenCharactersAndTrims) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  a:b  ", "a-b"},
      {".. x ..", "x"},
      {"\tWork", "-Work"},  // replaced before trimming
      {"My/Cal", "My-Cal"},
      {". . .", ""},
      {"a~b", "a-b"},
      {"\"*/:<>?\\|~", "----------"},
      {std::string("a\x7f") + "b\u0085c\u009fd", "a-b-c-d"},  // both control ranges
      {"Ünïcødé 日本 #1 & 🎉", "Ünïcødé 日本 #1 & 🎉"},
      {"\u00a0. x .\u00a0", "x"},                     // white space trimmed before the dots
      {". \u3000x", "\u3000x"},                       // white space uncovered by the dots stays
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_folder_name(c.in), c.out) << c.in;
}

TEST(SafeFolderName, InvalidUtf8PassesThrough) {
  EXPECT_EQ(safe_folder_name("a\xff/b"), "a\xff-b");
}

}  // namespace
}  // namespace nimbrel::davimport
