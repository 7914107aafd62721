/*
 * Runs the file commands by name against a vault with an open local copy and checks the JSON they
 * answer, or the "code: message" text when they fail. The fixture registers the vault before a
 * test, and the steps of a test build on the files and revisions that earlier steps left, so their
 * order matters. Two plain tests at the end check helpers without a vault: the size counted ahead
 * of base64 decoding and the depth filter of the tree.
 */
#include <gtest/gtest.h>

#include "app/commands/fs_commands.h"
#include "app/commands/tests/vault_fixture.h"
#include "app/vaults/vault_files.h"
#include "platform/codec/base64.h"
#include "testing/run_program.h"

namespace nimbrel::app::testing {
namespace {

using app::within_depth;

class FsCommands : public VaultFixture {
 protected:
  void SetUp() override { start({copy_record(vault_a)}); }
  nlohmann::json args(std::string_view path) { return {{"vault", vault_a}, {"path", path}}; }
  // Marks folders with a trailing "/" so that a folder never compares equal to a file, and keeps
  // the order of the answer, so the tests pin the order too.
  std::vector<std::string> tree(nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json a = {{"vault", vault_a}};
    a.update(extra);
    std::vector<std::string> paths;
    for (const auto& entry : ok("fs_tree", a)) paths.push_back(entry["path"].get<std::string>() + (entry["isDir"] ? "/" : ""));
    return paths;
  }
};

// Some cases hold two faults, and the expected text shows which is reported: "abc" with "/x" fails
// on the vault id, and "/a/b\\c" on its leading slash before its backslash.
TEST_F(FsCommands, FrameErrorsComeInOrder) {
  // Given in lower case and expected back in upper case: the message prints the id as parsed, not
  // as typed.
  const std::string unknown = "01hzx3q7n7b0v5y8k4w2c6m9zz";
  const struct {
    nlohmann::json args;
    std::string expected;
  } cases[] = {
      {{{"vault", "abc"}, {"path", "/x"}}, "bad_request: not a vault id: abc"},
      {{{"vault", unknown}, {"path", "a.md"}}, "not_found: no vault 01HZX3Q7N7B0V5Y8K4W2C6M9ZZ"},
      {args("/a/b\\c"), "invalid_path: absolute path"},
      {args("a//b"), "invalid_path: empty segment"},
      {args(".trash/a.md"), "invalid_path: hidden segment: .trash"},
      {args("notes/con.txt"), "invalid_path: not portable to Windows: con.txt"},
      {args("missing.md"), "not_found: no such file"},
      {args(""), "internal: io:  is a folder"},
  };
  // The empty path passes the path check and stands for the vault's root, so the last case fails
  // as a folder. Its message has two blanks in a row because the path between them is empty.
  for (const auto& c : cases) EXPECT_EQ(error("fs_read", c.args), c.expected) << c.args.dump();
}

TEST_F(FsCommands, WrittenBytesReadBackAsTextOrBase64ByType) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  const std::string png64 = "iVBORw0KGgo=";
  // Padding may be missing and white space may stand around the digits; the read still answers the
  // padded form.
  ok("fs_write", {{"vault", vault_a}, {"path", "img/dot.png"}, {"bytesBase64", "  iVBORw0KGgo \n"}});
  const auto image = ok("fs_read", args("img/dot.png"));
  EXPECT_EQ(image["mime"], "image/png");
  EXPECT_EQ(image["bytesBase64"], png64);
  EXPECT_FALSE(image.contains("text"));

  const auto page = write(vault_a, "NOTES.MD", "caf\u00e9");
  // The hash is checked against an outside tool where one is installed, and this check is skipped
  // elsewhere.
  if (nimbrel::testing::program_available("b3sum")) {
    auto sum = nimbrel::testing::program_output({"b3sum", "--no-names"}, {.input = std::string("caf\u00e9")});
    ASSERT_TRUE(sum);
    // The tool ends its digest with a line break, so one is added here.
    EXPECT_EQ(page["hash"].get<std::string>() + "\n", *sum);
  }
  const auto read = ok("fs_read", args("NOTES.MD"));
  EXPECT_EQ(read["text"], "caf\u00e9");
  EXPECT_EQ(read["entry"], page);

  // A text type that is not UTF-8 is answered as bytes.
  ok("fs_write", {{"vault", vault_a}, {"path", "latin.txt"}, {"bytesBase64", "Y2Fm6Q=="}});
  EXPECT_EQ(ok("fs_read", args("latin.txt"))["bytesBase64"], "Y2Fm6Q==");

  // White space between the digits is refused, unlike that around them.
  EXPECT_EQ(error("fs_write", {{"vault", vault_a}, {"path", "x.bin"}, {"bytesBase64", "iVBO Rw0K"}}),
            "bad_request: not base64");
  // The text wins over the bytes, which are not even decoded.
  EXPECT_EQ(ok("fs_write", {{"vault", vault_a}, {"path", "e.md"}, {"text", ""}, {"bytesBase64", "!"}})["size"], 0);
}

TEST_F(FsCommands, ParentRevisionGuardsWrites) {
  const auto first = write(vault_a, "a.md", "one");
  // The file exists by now, so parentRev 0 no longer matches it.
  auto again = run("fs_write", {{"vault", vault_a}, {"path", "a.md"}, {"text", "two"}, {"parentRev", 0}});
  ASSERT_FALSE(again);
  EXPECT_EQ(to_text(again.error().code), "conflict");
  // The conflict carries the current entry, which spares the caller a read to learn the revision
  // to write against.
  EXPECT_EQ(again.error().details["entry"], first);
  // A revision given for a path without a file is not_found, not a conflict.
  EXPECT_EQ(error("fs_write", {{"vault", vault_a}, {"path", "b.md"}, {"text", "x"}, {"parentRev", 5}}),
            "not_found: no such file");
  // The same bytes again answer the current entry, whatever the revision.
  EXPECT_EQ(ok("fs_write", {{"vault", vault_a}, {"path", "a.md"}, {"text", "one"}, {"parentRev", 0}}), first);
  EXPECT_EQ(ok("fs_write", {{"vault", vault_a}, {"path", "a.md"}, {"text", "two"}, {"parentRev", first["rev"]}})["size"], 3);
}

TEST_F(FsCommands, ViewRoleIsReadOnlyAndUnknownAccessSeesNothing) {
  write(vault_a, "a.md", "x");
  // Registers the same vault again with a weaker role; the file written before stays readable.
  register_vault_access(*state, copy_record(vault_a, membership("view", "member")));
  EXPECT_EQ(error("fs_write", {{"vault", vault_a}, {"path", "b.md"}, {"text", "x"}}),
            "forbidden: this vault is read-only for you");
  EXPECT_EQ(error("fs_delete", args("a.md")), "forbidden: this vault is read-only for you");
  EXPECT_EQ(ok("fs_read", args("a.md"))["text"], "x");
  // The copy stays open, but without an access record a read fails as not_found rather than
  // forbidden, and fs_changes answers an empty list instead of an error.
  state->access->remove(ulid(vault_a));
  EXPECT_EQ(error("fs_read", args("a.md")), "not_found: no file a.md");
  EXPECT_EQ(error("fs_tree", {{"vault", vault_a}}), "not_found: no file ");
  EXPECT_EQ(ok("fs_changes", {{"vault", vault_a}, {"sinceRev", 0}})["changes"], nlohmann::json::array());
}

TEST_F(FsCommands, TreeDepthAndMkdir) {
  write(vault_a, "notes/a.md", "a");
  write(vault_a, "notes/x/b.md", "b");
  write(vault_a, "other.md", "o");
  EXPECT_EQ(tree({{"prefix", "notes"}}), (std::vector<std::string>{"notes/a.md", "notes/x/", "notes/x/b.md"}));
  // Depth counts from the prefix: notes/a.md and notes/x lie one level below it, notes/x/b.md two.
  EXPECT_EQ(tree({{"prefix", "notes"}, {"depth", 1}}), (std::vector<std::string>{"notes/a.md", "notes/x/"}));
  // The prefix folder itself is not listed for a local copy, so depth 0 leaves nothing.
  EXPECT_TRUE(tree({{"prefix", "notes"}, {"depth", 0}}).empty());
  EXPECT_EQ(error("fs_tree", {{"vault", vault_a}, {"prefix", "other.md"}}), "not_found: no such file");
  EXPECT_EQ(error("fs_tree", {{"vault", vault_a}, {"prefix", "notes/../x"}}), "invalid_path: dot segment");

  const auto before = ok("fs_changes", {{"vault", vault_a}, {"sinceRev", 0}})["latestRev"];
  // The folder already exists as the parent of notes/a.md, so the call succeeds without a new
  // revision.
  EXPECT_EQ(ok("fs_mkdir", args("notes")), nlohmann::json::object());
  EXPECT_EQ(ok("fs_changes", {{"vault", vault_a}, {"sinceRev", 0}})["latestRev"], before);  // nothing written
  // A new folder is held by an empty .keep file, and both missing levels come from one call.
  ok("fs_mkdir", args("empty/inner"));
  EXPECT_EQ(ok("fs_read", args("empty/inner/.keep"))["text"], "");
  EXPECT_EQ(ok("fs_read", args("empty/inner/.keep"))["mime"], "text/plain");
}

TEST_F(FsCommands, DeleteGoesToTheTrashAndRenameRewritesLinks) {
  write(vault_a, "notes/a.md", "- [ ] Buy milk");
  write(vault_a, "notes/link.md", "see [[a]] and [a](a.md)");
  const auto moved = ok("fs_rename", {{"vault", vault_a}, {"from", "notes/a.md"}, {"to", "notes/b.md"}});
  EXPECT_EQ(moved["path"], "notes/b.md");
  EXPECT_EQ(ok("fs_read", args("notes/link.md"))["text"], "see [[b]] and [a](b.md)");

  const auto deleted = ok("fs_delete", args("notes/b.md"));
  EXPECT_EQ(deleted["path"], "notes/b.md");
  EXPECT_EQ(tree(), (std::vector<std::string>{"notes/", "notes/link.md"}));
  bool in_trash = false;
  // Searches the whole trash by file name, so the test does not depend on how the trash is laid
  // out.
  for (const auto& item : std::filesystem::recursive_directory_iterator(copy_record(vault_a).local_path.value() + "/.trash")) {
    in_trash = in_trash || item.path().filename() == "b.md";
  }
  EXPECT_TRUE(in_trash);

  const auto changes = ok("fs_changes", {{"vault", vault_a}, {"sinceRev", 0}, {"limit", 10}});
  std::vector<std::string> ops;
  for (const auto& change : changes["changes"]) ops.push_back(change["op"].get<std::string>() + " " + change["path"].get<std::string>());
  // The one rename command leaves two entries: the rename, then a put for the file whose links it
  // rewrote. With two writes and a delete that makes five, which is the latestRev below.
  EXPECT_EQ(ops, (std::vector<std::string>{"put notes/a.md", "put notes/link.md", "rename notes/b.md",
                                           "put notes/link.md", "delete notes/b.md"}));
  EXPECT_EQ(changes["latestRev"], 5);
  EXPECT_EQ(changes["changes"][2]["fromPath"], "notes/a.md");
  EXPECT_EQ(changes["changes"][0]["origin"], "local");
  // The streamed text is evaluated only when the check fails, so the dereference never meets an
  // empty result.
  EXPECT_FALSE(commands::described_by<commands::FileChanges>(changes)) << *commands::described_by<commands::FileChanges>(changes);
  // A limit of 0 means no changes at all, not an unlimited list.
  EXPECT_EQ(ok("fs_changes", {{"vault", vault_a}, {"sinceRev", 0}, {"limit", 0}})["changes"].size(), 0u);
}

TEST_F(FsCommands, OsPathAndPathCheck) {
  EXPECT_EQ(ok("fs_os_path", args(""))["path"], copy_record(vault_a).local_path.value());
  // Nothing was written at a/b.md: the path is answered without the file having to exist.
  EXPECT_EQ(ok("fs_os_path", args("a/b.md"))["path"], copy_record(vault_a).local_path.value() + "/a/b.md");
  // The letter e with a combining accent comes back as the single code point U+00E9.
  EXPECT_EQ(ok("path_check", {{"path", "cafe\u0301"}})["path"], "caf\u00e9");
  EXPECT_EQ(ok("path_check", {{"path", ""}})["path"], "");
  // U+0085 takes two bytes in UTF-8, C2 85, so a test for bytes below 0x20 alone would miss it.
  EXPECT_EQ(error("path_check", {{"path", "a\u0085b"}}), "invalid_path: control character in path");
}

TEST_F(FsCommands, AVaultWithoutAnOpenCopyIsNotReadFromItsFolder) {
  write(vault_a, "a.md", "x");
  close_copy(*state, ulid(vault_a));
  // It goes to the vault's server, for which this fixture holds no session.
  EXPECT_EQ(error("fs_read", args("a.md")), "unauthorized: no session on " + std::string(server_url));
  // An OS path has no meaning on the server, so this fails for want of a copy and not for want of
  // a session.
  EXPECT_EQ(error("fs_os_path", args("a.md")), "unavailable: this vault has no local copy");
}

TEST_F(FsCommands, ReadRefusesFilesOverTheLimit) {
  const auto root = std::filesystem::path(copy_record(vault_a).local_path.value());
  {
    // The block closes the stream before the file is resized.
    std::ofstream sparse(root / "big.bin", std::ios::binary);
  }
  std::filesystem::resize_file(root / "big.bin", max_read_size + 1);
  // The file was changed behind the commands' back, so the store has to rescan before they see it
  // with its new size.
  ASSERT_TRUE(wait(state->stores->rescan(ulid(vault_a))));
  EXPECT_EQ(error("fs_read", args("big.bin")), "bad_request: the file is too large to read here");
  std::filesystem::resize_file(root / "big.bin", 4);
  ASSERT_TRUE(wait(state->stores->rescan(ulid(vault_a))));
  EXPECT_EQ(ok("fs_read", args("big.bin"))["bytesBase64"], "AAAAAA==");
}

// What fs_write takes, fs_read gives back: the cap holds for text and for bytes alike.
TEST_F(FsCommands, WriteRefusesContentOverTheLimit) {
  // 256 MiB is 268435456 bytes, one more than a multiple of 3. The division gives 89478485 groups
  // of four digits, or 268435455 bytes, and the three digits added next bring two more: one byte
  // over the cap.
  std::string over(max_read_size / 3 * 4, 'A');
  over += "AAA";
  ASSERT_EQ(commands::decoded_base64_size(over), max_read_size + 1);
  EXPECT_EQ(error("fs_write", {{"vault", vault_a}, {"path", "big.bin"}, {"bytesBase64", std::move(over)}}),
            "bad_request: the content is larger than 256 MiB");
  // A refused write leaves no file behind.
  EXPECT_EQ(error("fs_read", args("big.bin")), "not_found: no such file");

  std::string text(max_read_size + 1, 'a');
  EXPECT_EQ(error("fs_write", {{"vault", vault_a}, {"path", "big.md"}, {"text", text}}),
            "bad_request: the content is larger than 256 MiB");
  EXPECT_EQ(error("fs_read", args("big.md")), "not_found: no such file");
}

// The size counted before decoding is what the decoder gives, so the cap is neither early
// nor late by a byte.
TEST(DecodedBase64Size, MatchesTheDecoder) {
  // The inputs mix padded and unpadded text with white space at the ends. "QUI" and "QUI=" must
  // both count 2: three digits carry 18 bits, which hold two whole bytes.
  for (const std::string_view text : {"", "QQ", "QUJDRA", "QQ==", "QUI", "QUI=", "QUJD", " QUJDRA== \n", "\tQUJDREU\r\n",
                                      "iVBORw0KGgo=", "iVBORw0KGgo"}) {
    auto decoded = codec::decode_base64_lenient(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(commands::decoded_base64_size(text), decoded->size()) << text;
  }
}

TEST(WithinDepth, CountsLevelsBelowThePrefix) {
  // The prefix itself lies at depth 0, and each further segment adds one.
  EXPECT_TRUE(within_depth("notes", "notes", 0));
  EXPECT_TRUE(within_depth("notes/a.md", "notes", 1));
  EXPECT_FALSE(within_depth("notes/x/b.md", "notes", 1));
  EXPECT_FALSE(within_depth("a", "notes/x", 5));  // above the prefix wraps
  EXPECT_TRUE(within_depth("a/b/c/d", "", std::nullopt));
}

}  // namespace
}  // namespace nimbrel::app::testing
