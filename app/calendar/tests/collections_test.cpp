// Collection ids and item file names; the listings run on open copies in the command tests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/calendar/collections.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::calendar {
namespace {

// Folds both outcomes into one string, so a table row can expect either a path or a refusal. A
// refusal reads as code, colon, message, which makes a wrong code fail the row as surely as a
// wrong message.
std::string folder_or_error(std::string_view kind, std::string_view id) {
  auto path = collection_folder_path(kind, id);
  return path ? *path : std::string(to_text(path.error().code)) + ": " + path.error().message();
}

// One part or three; the path rules refuse the rest, and no collection goes into the vault's
// control folder.
TEST(CollectionFolderPath, OnePartOrThreeAndThePathRules) {
  // In the three-part ids the folder named by the kind goes between the second and third part:
  // "Sales~shared~Team" gives "Sales/shared", then "Calendar", then "Team". A slash is no
  // separator, so "a/b" counts as one part and keeps both its folders.
  const struct {
    std::string id;
    std::string answer;
  } cases[] = {
      {"Personal", "Calendar/Personal"},
      {"Sales~shared~Team", "Sales/shared/Calendar/Team"},
      {"Sales~internal~Team", "Sales/internal/Calendar/Team"},
      {"x~private~y", "x/private/Calendar/y"},
      {"a/b", "Calendar/a/b"},
      {"a/b~shared~c/d", "a/b/shared/Calendar/c/d"},
      {"a~b", "bad_request: not a collection id: a~b"},
      {"a~shared~b~c", "bad_request: not a collection id: a~shared~b~c"},
      {"~Busy", "bad_request: not a collection id: ~Busy"},
      {"..", "invalid_path: dot segment"},
      {"../x", "invalid_path: dot segment"},
      {"a~..~b", "invalid_path: dot segment"},
      {"a\\b", "invalid_path: backslash in path"},
      {"", "invalid_path: empty segment"},
      {".x", "invalid_path: hidden segment: .x"},
      {".git~shared~x", "invalid_path: hidden segment: .git"},
      {".nimbrel~shared~x", "bad_request: not a collection id: .nimbrel~shared~x"},
      {".nimbrel~agent~x", "bad_request: not a collection id: .nimbrel~agent~x"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_or_error("Calendar", c.id), c.answer) << c.id;
  EXPECT_EQ(folder_or_error("Contacts", "Sales~shared~Team"), "Sales/shared/Contacts/Team");
  EXPECT_TRUE(folder_or_error("Calendar", "CON").starts_with("invalid_path: not portable to Windows"));
}

TEST(ItemFileStem, Cases) {
  EXPECT_EQ(item_file_stem("a/b c"), "a_b_c");
  EXPECT_EQ(item_file_stem("Ärger-1.x_y"), "Ärger-1.x_y");
  EXPECT_EQ(item_file_stem("٣日本"), "٣日本");
  EXPECT_EQ(item_file_stem("a\\b:c~d"), "a_b_c_d");
  EXPECT_EQ(item_file_stem("😀x"), "_x");
  // The literal is split because a hex escape takes every hex digit that follows it: "\xffb" would
  // be read as one escape. The byte 0xff is never valid UTF-8 and still costs just one '_'.
  EXPECT_EQ(item_file_stem(std::string("a\xff" "b")), "a_b");
  EXPECT_EQ(item_file_stem(""), "");
}

// Every code point against unicode-data 15.0: Alphabetic (DerivedCoreProperties.txt) or a
// numeric general category N* (UnicodeData.txt) is kept, all else is one '_'.
TEST(ItemFileStem, EveryCodePointAgainstUnicodeData) {
  std::ifstream derived("/usr/share/unicode/DerivedCoreProperties.txt");
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  ASSERT_TRUE(derived && data) << "unicode-data is needed (scripts/deps.txt)";
  std::vector<bool> kept(0x110000, false);
  for (std::string line; std::getline(derived, line);) {
    if (line.empty() || line[0] == '#' || line.find("; Alphabetic") == std::string::npos) continue;
    unsigned first = 0, last = 0;
    const auto dots = line.find("..");
    first = std::stoul(line.substr(0, line.find_first_of(". ;")), nullptr, 16);
    // The trailing remark of a line can hold ".." too, so dots count as a range only when they
    // stand before the ';'. For "0041..005A ; Alphabetic" this gives 0x41 to 0x5A; stoul stops by
    // itself at the blank after the digits.
    last = dots != std::string::npos && dots < line.find(';') ? std::stoul(line.substr(dots + 2), nullptr, 16) : first;
    for (unsigned c = first; c <= last; ++c) kept[c] = true;
  }
  unsigned range_start = 0;
  for (std::string line; std::getline(data, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string x; std::getline(fields, x, ';');) f.push_back(x);
    const unsigned c = std::stoul(f[0], nullptr, 16);
    const bool numeric = f[2][0] == 'N';
    // UnicodeData.txt gives large blocks as a pair of lines, whose names end in "First>" and
    // "Last>". The first only leaves its code point in range_start, and the second then covers the
    // whole block.
    if (f[1].ends_with("First>")) {
      range_start = c;
      continue;
    }
    const unsigned from = f[1].ends_with("Last>") ? range_start : c;
    for (unsigned x = from; x <= c; ++x) kept[x] = kept[x] || numeric;
  }
  kept['-'] = kept['.'] = kept['_'] = true;
  std::size_t wrong = 0;
  for (char32_t c = 1; c < 0x110000; ++c) {
    // Surrogates have no UTF-8 form, so they can't be put to the function as text.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    unicode::append_utf8(text, c);
    // A replaced character comes back as "_", so equality means it was kept. The exception is '_'
    // itself, equal either way, which the table above marks as kept.
    const bool stays = item_file_stem(text) == text;
    // The count rises only on a mismatch, as && evaluates its right side last. The first five are
    // printed and the total is judged after the loop, so a broad failure doesn't flood the log.
    if (stays != kept[c] && ++wrong <= 5) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace nimbrel::app::calendar
