/*
 * Holds the program's reading of keys and signatures to what the minisign tool makes and accepts;
 * keys and signatures are created while the tests run. The tests build up in layers: decoding a
 * key, checking a bare signature, then binding it to the size, hash, version and target of a
 * release, from memory and from a file. keys_ holds the one decoded key of the fixture, and some
 * tests pass an empty list to stand for a build without a key. The tests of trusted comment fields
 * need no key and run without the tool.
 */
#include "app/updates/update_signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/codec/base64.h"
#include "testing/minisign_tool.h"
#include "testing/temp_dir.h"

namespace nimbrel::app::updates {
namespace {

using nimbrel::testing::MinisignKey;

// The span points into text and owns nothing, so text has to outlive it.
std::span<const std::uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
std::string base64(std::string_view text) { return codec::encode_base64(span_of(text)); }

std::string replace_line(std::string text, int index, const std::function<std::string(std::string)>& change) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines[static_cast<std::size_t>(index)] = change(lines[static_cast<std::size_t>(index)]);
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

std::string flip_last_base64_char(std::string line) {
  // Takes the character before the last one that is not padding. Where the base64 is padded, some
  // bits of the last character are unused, so changing that one might not change the decoded
  // bytes; the one before it carries six real bits.
  const std::size_t at = line.find_last_not_of('=') - 1;
  line[at] = line[at] == 'A' ? 'B' : 'A';
  return line;
}

class UpdateSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nimbrel::testing::program_available("minisign")) GTEST_SKIP() << "minisign is not installed";
    ASSERT_TRUE(key_.ok());
    // ASSERT ends the setup here, since the next step reads the decoded value.
    auto decoded = decode_public_key(key_.public_file());
    ASSERT_TRUE(decoded);
    keys_ = {*decoded};
  }

  MinisignKey key_;
  std::vector<UpdateKey> keys_;
};

// Our reading of a signature is held to minisign's: each row gives what we are handed and
// the signature file minisign is handed for the same case.
TEST_F(UpdateSignature, AcceptsExactlyWhatMinisignAccepts) {
  const std::string file = "#!/bin/sh\necho 1.2.0\n";
  const std::string comment = "version:1.2.0\ttarget:linux-x86_64";
  const std::string prehashed = key_.sign(file, comment);
  // The legacy form signs the file itself, the prehashed one signs a hash of it. Both have to be
  // accepted.
  const std::string legacy = key_.sign(file, comment, true);
  MinisignKey other;
  const std::string by_other = other.sign(file, comment);
  // An empty text means signing failed; going on would only blame the wrong code.
  ASSERT_FALSE(prehashed.empty());
  ASSERT_FALSE(legacy.empty());

  std::string crlf;
  // Turns each line end into CRLF, as a file edited on Windows would have it.
  for (char c : prehashed) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  struct Case {
    std::string name;
    std::string given;    // to check_minisign_signature
    std::string to_tool;  // the signature file minisign -V reads
    std::string bytes;
    std::string error;  // empty: accepted
  };
  // The base64 rows hand minisign the plain file, since that wrapping is ours and not part of its
  // format. The untrusted comment is covered by no signature, so changing it is accepted, while
  // the trusted comment is covered by the global signature. For three lines, the search starts
  // before the final newline and finds the end of line three, so the fourth line is dropped.
  const std::vector<Case> cases = {
      {"prehashed", prehashed, prehashed, file, ""},
      {"legacy", legacy, legacy, file, ""},
      {"base64", base64(prehashed), prehashed, file, ""},
      {"base64 of legacy", base64(legacy), legacy, file, ""},
      {"CRLF", crlf, crlf, file, ""},
      {"outer white space", " \n\t" + prehashed + "\n \n", prehashed, file, ""},
      {"base64 in white space", "\n " + base64(prehashed) + " \r\n", prehashed, file, ""},
      {"another key", by_other, by_other, file, "signed by another key"},
      {"changed file", prehashed, prehashed, file + " ", "bad signature"},
      {"changed file, legacy", legacy, legacy, "x" + file, "bad signature"},
      {"changed trusted comment",
       replace_line(prehashed, 2, [](std::string l) { return l + "\tx:1"; }),
       replace_line(prehashed, 2, [](std::string l) { return l + "\tx:1"; }), file, "bad signature"},
      {"changed global signature", replace_line(prehashed, 3, flip_last_base64_char),
       replace_line(prehashed, 3, flip_last_base64_char), file, "bad signature"},
      {"changed signature", replace_line(prehashed, 1, flip_last_base64_char),
       replace_line(prehashed, 1, flip_last_base64_char), file, "bad signature"},
      {"changed untrusted comment", replace_line(prehashed, 0, [](std::string l) { return l + " (mine)"; }),
       replace_line(prehashed, 0, [](std::string l) { return l + " (mine)"; }), file, ""},
      {"three lines", prehashed.substr(0, prehashed.rfind('\n', prehashed.size() - 2) + 1),
       prehashed.substr(0, prehashed.rfind('\n', prehashed.size() - 2) + 1), file, "not a minisign signature"},
      {"cut signature line", replace_line(prehashed, 1, [](std::string l) { return l.substr(0, 40); }),
       replace_line(prehashed, 1, [](std::string l) { return l.substr(0, 40); }), file,
       "not a minisign signature"},
  };
  for (const Case& c : cases) {
    const auto checked = check_minisign_signature(keys_, span_of(c.bytes), c.given);
    // Success is turned into an empty text, so one comparison covers accepted and refused rows.
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.error) << c.name;
    // The tool has to come to the same verdict, which shows a reader that is too strict as well as
    // one that is too lenient.
    EXPECT_EQ(key_.minisign_accepts(c.bytes, c.to_tool), c.error.empty()) << c.name << ": minisign disagrees";
    if (checked) {
      EXPECT_EQ(checked->trusted_comment, comment) << c.name;
    }
  }
}

TEST_F(UpdateSignature, RefusesTextsThatAreNoSignature) {
  const std::string file = "x";
  // The three texts fail at successive steps: reading base64, reading the result as text, and
  // finding the lines of a signature in it.
  EXPECT_EQ(check_minisign_signature(keys_, span_of(file), "not base64!").error().message(),
            "signature is not base64");
  EXPECT_EQ(check_minisign_signature(keys_, span_of(file), "//79/Q==").error().message(), "signature is not text");
  EXPECT_EQ(check_minisign_signature(keys_, span_of(file), "aGVsbG8=").error().message(),
            "not a minisign signature");
  // Without a key the signature is not even looked at.
  EXPECT_EQ(check_minisign_signature({}, span_of(file), "not base64!").error().message(),
            "this build carries no update key; updates are off");
}

TEST_F(UpdateSignature, BindsSizeHashVersionAndTarget) {
  const std::string file = "release bytes\n";
  const std::string digest = sha256_hex(span_of(file));
  auto upper = digest;
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto signed_for = [&](const std::string& comment) { return key_.sign(file, comment); };
  const std::string good = signed_for("version:1.3.0\ttarget:linux-x86_64");

  struct Case {
    std::string name;
    std::vector<UpdateKey> keys;
    std::uint64_t size;
    std::string sha256;
    std::string signature;
    std::string version;
    std::string error;  // empty: accepted
  };
  const std::uint64_t size = file.size();
  // Size is checked before the key, as the row without a key and with a wrong size shows. The
  // digest ignores letter case but nothing else: a trailing space is a mismatch and gives the two
  // spaces in the message. Signed versions are compared as parsed, so v1.3.0 and 1.3.0+build.9
  // match 1.3.0, but 1.3 does not parse and is refused. Targets have to match character for
  // character.
  const std::vector<Case> cases = {
      {"good", keys_, size, digest, good, "1.3.0", ""},
      {"upper-case digest", keys_, size, upper, good, "1.3.0", ""},
      {"one byte short", keys_, size + 1, digest, good, "1.3.0",
       "size mismatch: " + std::to_string(size) + " bytes, " + std::to_string(size + 1) + " announced"},
      {"largest size", keys_, UINT64_MAX, digest, good, "1.3.0",
       "size mismatch: " + std::to_string(size) + " bytes, 18446744073709551615 announced"},
      {"digest with a space", keys_, size, digest + " ", good, "1.3.0",
       "hash mismatch: sha256 " + digest + ", " + digest + "  announced"},
      {"no key: size first", {}, size + 1, digest, good, "1.3.0",
       "size mismatch: " + std::to_string(size) + " bytes, " + std::to_string(size + 1) + " announced"},
      {"no key", {}, size, digest, good, "1.3.0", "this build carries no update key; updates are off"},
      {"offered as another version", keys_, size, digest, signed_for("version:1.0.0\ttarget:linux-x86_64"), "9.9.9",
       "signed for version 1.0.0, offered as 9.9.9"},
      {"v prefix", keys_, size, digest, signed_for("version:v1.3.0\ttarget:linux-x86_64"), "1.3.0", ""},
      {"build metadata", keys_, size, digest, signed_for("target:linux-x86_64\tversion:1.3.0+build.9"), "1.3.0", ""},
      {"two parts", keys_, size, digest, signed_for("version:1.3\ttarget:linux-x86_64"), "1.3.0",
       "signed for version 1.3, offered as 1.3.0"},
      {"pre-release differs", keys_, size, digest, signed_for("version:1.3.0-rc.1\ttarget:linux-x86_64"), "1.3.0",
       "signed for version 1.3.0-rc.1, offered as 1.3.0"},
      {"no version", keys_, size, digest, signed_for("timestamp:1\tfile:x"), "1.3.0", "signature carries no version"},
      {"no target", keys_, size, digest, signed_for("version:1.3.0"), "1.3.0", "signature carries no target"},
      {"another target", keys_, size, digest, signed_for("version:1.3.0\ttarget:linux-aarch64"), "1.3.0",
       "signed for target linux-aarch64, offered as linux-x86_64"},
      {"target with a space", keys_, size, digest, signed_for("version:1.3.0\ttarget:linux-x86_64 "), "1.3.0",
       "signed for target linux-x86_64 , offered as linux-x86_64"},
  };
  nimbrel::testing::TempDir dir;
  const auto path = dir / "release";
  nimbrel::testing::write_text_file(path, file);
  for (const Case& c : cases) {
    const auto verified =
        verify_update_signature(c.keys, span_of(file), "linux-x86_64", c.size, c.sha256, c.signature, c.version);
    EXPECT_EQ(verified ? std::string() : verified.error().message(), c.error) << c.name;
    // The outer result tells whether the file could be read, the inner one holds the verdict. A
    // refused release is thus a success outside and an error inside.
    const auto from_file = verify_update_file(c.keys, path, "linux-x86_64", c.size, c.sha256, c.signature, c.version);
    ASSERT_TRUE(from_file) << c.name;
    // The same row has to give the same text from memory and from disk.
    EXPECT_EQ(*from_file ? std::string() : from_file->error().message(), c.error) << c.name << " (from the file)";
  }
}

// Read in pieces, a file of many pieces verifies as a whole, and a byte changed in its last
// piece is seen by both hashes.
TEST_F(UpdateSignature, FilesAreReadInPieces) {
  // 9 MiB and 123 bytes, 9437307 in all, so the length is not a whole number of MiB and the end of
  // the file is covered too.
  std::string file((9u << 20) + 123, '\0');
  // A varied pattern instead of zeros, so that a piece read twice or out of order changes the
  // hash.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 2654435761u) >> 13);
  nimbrel::testing::TempDir dir;
  const auto path = dir / "release";
  nimbrel::testing::write_text_file(path, file);
  const std::string digest = sha256_hex(span_of(file));
  const std::string comment = "version:1.3.0\ttarget:linux-x86_64";
  for (const bool legacy : {false, true}) {
    const std::string signature = key_.sign(file, comment, legacy);
    ASSERT_FALSE(signature.empty());
    auto verified = verify_update_file(keys_, path, "linux-x86_64", file.size(), digest, signature, "1.3.0");
    ASSERT_TRUE(verified) << legacy;
    EXPECT_TRUE(*verified) << legacy << ": " << verified->error().message();

    std::string changed = file;
    // Flips one bit in the last byte but one.
    changed[changed.size() - 2] ^= 1;
    nimbrel::testing::write_text_file(dir / "changed", changed);
    // Announces the digest of the changed bytes, so the hash check passes and only the signature
    // can notice the change.
    verified = verify_update_file(keys_, dir / "changed", "linux-x86_64", file.size(), sha256_hex(span_of(changed)),
                                  signature, "1.3.0");
    ASSERT_TRUE(verified) << legacy;
    EXPECT_EQ(verified->error().message(), "bad signature") << legacy;
    // Now with the original digest, so the hash check notices first.
    verified = verify_update_file(keys_, dir / "changed", "linux-x86_64", file.size(), digest, signature, "1.3.0");
    ASSERT_TRUE(verified) << legacy;
    EXPECT_TRUE(verified->error().message().starts_with("hash mismatch: sha256 ")) << legacy;
  }
  // A file that is not there fails in the outer result, not as a refused release.
  EXPECT_FALSE(verify_update_file(keys_, dir / "absent", "linux-x86_64", 1, digest, "", "1.3.0"));
}

TEST_F(UpdateSignature, DecodesTheKeyInEachForm) {
  const std::string file = key_.public_file();
  // The key line is 56 characters of base64 without padding, for 42 bytes: 2 for the algorithm, 8
  // for the key id and 32 for the key.
  const std::string line = file.substr(file.find('\n') + 1, 56);
  for (const std::string& form : {file, base64(file), "  " + line + "\n", base64(line), file + "\r\n"}) {
    const auto key = decode_public_key(form);
    ASSERT_TRUE(key) << form;
    // The key bytes have to be the same whichever form they came in.
    EXPECT_EQ(key->key.key, keys_[0].key.key);
  }
  // A bare key line gets a comment line of our own, so file_text is a complete key file in this
  // case too.
  EXPECT_EQ(decode_public_key(line)->file_text, "untrusted comment: nimbrel update key\n" + line + "\n");
  // minisign writes the key's id in its comment without leading zeros, so the file's length,
  // and its base64's, varies from key to key.
  EXPECT_EQ(key_.public_base64().size(), (file.size() + 2) / 3 * 4);
  // Refused are an empty text, a first line that is not an untrusted comment, a key line one
  // character short, and base64 of something else.
  for (const std::string& bad : {std::string(), "comment\n" + line, line.substr(1), base64("hello")}) {
    EXPECT_EQ(decode_public_key(bad).error().message(), "not a minisign public key") << bad;
  }
}

TEST(TrustedComment, FieldsAreSplitAtTabs) {
  // The first field of a name wins when it appears twice.
  EXPECT_EQ(trusted_comment_field("a:1\tversion:2\tversion:3", "version"), "2");
  // An empty value is still a value; only a missing field gives nullopt.
  EXPECT_EQ(trusted_comment_field("version:", "version"), "");
  // A name without a colon, a longer name and a name that does not start its field do not match.
  EXPECT_EQ(trusted_comment_field("version\tversions:1\tx version:1", "version"), std::nullopt);
  // Spaces are kept, which is why a target signed with a trailing space is refused above.
  EXPECT_EQ(trusted_comment_field("version: 1 ", "version"), " 1 ");
}

}  // namespace
}  // namespace nimbrel::app::updates
