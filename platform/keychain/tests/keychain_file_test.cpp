/*
 * Checks how keychain entries become JSON text, are read back, and are loaded from and saved to
 * disk. The encoding and decoding tests work on strings alone, while the loading and saving tests
 * use real files in a TempDir of their own. A missing file loads as an empty keychain, whereas an
 * unusable one also carries a reason. The main saving test looks at inode, mode and folder
 * contents as well as text, because replacing a file and rewriting it in place leave the same
 * bytes.
 */
#include "platform/keychain/keychain_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/keychain/tests/test_support.h"
#include "testing/temp_dir.h"

namespace nimbrel::keychain {
namespace {

using testing::read_file;
using nimbrel::testing::TempDir;
using testing::write_file;

// Checked against python3's json.dumps(d, ensure_ascii=False, separators=(",", ":"), sort_keys=True).
TEST(KeychainFileEncoding, CompactInByteOrderEscapingOnlyWhatJsonRequires) {
  EXPECT_EQ(encode_keychain_file({}), "{}");
  // The names are listed out of order and must come out sorted by byte: B (0x42), a (0x61), ab, q
  // (0x71), then é, which starts with 0xC3.
  const Entries entries{{"\xC3\xA9", "4"},
                        {"ab", "3"},
                        {"a", "2"},
                        {"B", "1"},
                        {"q\"\\", "line\nbreak\ttab\x01\x1f\x7f/\xC3\xA9\xF0\x9F\x98\x80\b\f\r"}};
  EXPECT_EQ(encode_keychain_file(entries),
            R"({"B":"1","a":"2","ab":"3","q\"\\":"line\nbreak\ttab\u0001\u001f)"
            "\x7f"
            R"(/é😀\b\f\r","é":"4"})");
}

TEST(KeychainFileEncoding, ReadsBackWhatItWrites) {
  // The explicit length 10 (3 + 1 + 6 bytes) keeps the NUL inside the name; without it the string
  // would end after "nul".
  Entries entries{{"device-seed", "AAAA"}, {"", ""}, {std::string("nul\0inside", 10), "\"\\\x01 \xE2\x82\xAC"}};
  auto decoded = decode_keychain_file(encode_keychain_file(entries).value());
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, entries);
}

TEST(KeychainFileDecoding, AcceptsJsonWhitespaceAndKeepsTheLastOfRepeatedNames) {
  struct Case {
    std::string_view text;
    Entries expected;
  };
  const Case cases[] = {
      {" \t\r\n{ \"a\" :\n\"1\" ,\t\"b\":\"2\" }\r\n ", {{"a", "1"}, {"b", "2"}}},
      {"{}", {}},
      {R"({"a":"1","b":"2","a":"3"})", {{"a", "3"}, {"b", "2"}}},
      {R"({"e":"\u00e9\ud83d\ude00\/\n"})", {{"e", "\xC3\xA9\xF0\x9F\x98\x80/\n"}}},
      {R"({"Device-Seed":"x","device-seed":"y"})", {{"Device-Seed", "x"}, {"device-seed", "y"}}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_keychain_file(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.expected) << c.text;
  }
}

TEST(KeychainFileDecoding, RefusesAnythingButOneObjectOfStrings) {
  // Two cases open with a complete valid object, so a decoder that stopped at its closing brace
  // would accept them; the rest of the text counts too.
  const std::string_view cases[] = {
      "",
      "   ",
      "[]",
      R"("a")",
      "null",
      "{",
      R"({"a":1})",
      R"({"a":null})",
      R"({"a":{"b":"c"}})",
      R"({"a":["b"]})",
      R"({"a":"1",})",
      R"({"a":"1"} x)",
      R"({"a":"1"}{})",
      "\xEF\xBB\xBF{}",           // byte-order mark
      "\f{}",                      // form feed is no JSON whitespace
      "{\"a\":\"\xFF\"}",          // not UTF-8
      R"({"a":"\ud800"})",         // lone surrogate
      "{\"a\":\"line\nbreak\"}",  // raw control character
  };
  for (const auto text : cases) {
    auto decoded = decode_keychain_file(text);
    EXPECT_FALSE(decoded) << text;
  }
  // The reason never quotes the text, which holds secrets.
  auto decoded = decode_keychain_file(R"({"seed":"s3cr3t", oops})");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().find("s3cr3t"), std::string::npos) << decoded.error();
  EXPECT_EQ(decoded.error().find("oops"), std::string::npos) << decoded.error();
}

TEST(KeychainFileLoading, MissingFileIsEmptyAndAnUnusableOneSaysWhy) {
  TempDir dir;
  // An empty path, an absent file and an absent folder must give no reason: with one, FileKeychain
  // would refuse to save and could never create its file.
  for (const auto& path : {std::filesystem::path(), dir / "absent.json", dir / "no" / "such" / "folder.json"}) {
    auto loaded = load_keychain_file(path);
    EXPECT_TRUE(loaded.entries.empty()) << path;
    EXPECT_FALSE(loaded.unusable) << path;
  }

  write_file(dir / "good.json", R"({"a":"1"})");
  auto good = load_keychain_file(dir / "good.json");
  EXPECT_EQ(good.entries, (Entries{{"a", "1"}}));
  EXPECT_FALSE(good.unusable);

  write_file(dir / "bad.json", R"({"a":1})");
  auto bad = load_keychain_file(dir / "bad.json");
  EXPECT_TRUE(bad.entries.empty());
  EXPECT_EQ(bad.unusable, "it is not one JSON object of strings");

  auto folder = load_keychain_file(dir.path());
  EXPECT_TRUE(folder.entries.empty());
  EXPECT_EQ(folder.unusable, "Is a directory");
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

ino_t inode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(KeychainFileSaving, ReplacesTheFileWholeWithModeSixHundred) {
  TempDir dir;
  const auto path = dir / "keychain.json";
  write_file(path, R"({"old":"secret"})");
  ::chmod(path.c_str(), 0644);
  // A second name for the old file shows whether it was replaced or rewritten in place.
  std::filesystem::create_hard_link(path, dir / "old-link");
  // The hard link keeps the old inode in use after the replacement, so the new file cannot be
  // given the same number by chance.
  const ino_t before = inode_of(path);

  // With a umask of 0 the process removes no permission bits, so the 0600 expected below has to
  // come from the save itself. The umask is process-wide and is put back before an assertion can
  // return early.
  const mode_t old_umask = ::umask(0);
  auto saved = save_keychain_file(path, {{"new", "value"}});
  ::umask(old_umask);
  ASSERT_TRUE(saved) << saved.error().message();

  EXPECT_EQ(read_file(path), R"({"new":"value"})");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_NE(inode_of(path), before);
  EXPECT_EQ(read_file(dir / "old-link"), R"({"old":"secret"})");
  // Nothing is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u);
}

TEST(KeychainFileSaving, CreatesMissingParentFolders) {
  TempDir dir;
  const auto path = dir / "a" / "b" / "keychain.json";
  ASSERT_TRUE(save_keychain_file(path, {{"k", "v"}}));
  EXPECT_EQ(read_file(path), R"({"k":"v"})");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(KeychainFileSaving, FailuresLeaveNothingBehind) {
  TempDir dir;
  write_file(dir / "plain", "x");
  auto under_file = save_keychain_file(dir / "plain" / "keychain.json", {{"k", "v"}});
  ASSERT_FALSE(under_file);
  EXPECT_EQ(read_file(dir / "plain"), "x");

  // Bytes that are not UTF-8 are refused rather than written as something else.
  write_file(dir / "keychain.json", R"({"keep":"me"})");
  EXPECT_EQ(encode_keychain_file({{"a", "\xFF"}}), std::nullopt);
  auto not_text = save_keychain_file(dir / "keychain.json", {{"a", "\xFF"}});
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error(), std::errc::illegal_byte_sequence);
  EXPECT_EQ(read_file(dir / "keychain.json"), R"({"keep":"me"})");

  // An empty path must not write a temporary file into the working folder.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto empty = save_keychain_file({}, {{"k", "v"}});
  // The working folder belongs to the whole process, so it is restored before the assertion that
  // may return early and leave later tests running in this folder.
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(std::filesystem::exists(dir / ".tmp"));
}

}  // namespace
}  // namespace nimbrel::keychain
