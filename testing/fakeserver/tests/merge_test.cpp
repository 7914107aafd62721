/*
 * Checks the server's three-way merge at two levels: the merge function alone, compared with what
 * git produces for the same texts, and then stale commits sent over HTTP, which either become a
 * new merged revision or are refused as conflicts. The HTTP tests share a fixture that uploads a
 * file's chunks before the commit that refers to them, and they look into the model afterwards to
 * see what was stored. The last test covers the marker file that a new vault begins with.
 */
#include "testing/fakeserver/merge3.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "libs/contracts/chunker.h"
#include "libs/vaultstore/vault_marker.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_admin_routes.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::fakeserver {
namespace {

using json = nlohmann::json;

// base is the common ancestor, current the server's text and incoming the client's. The name only
// labels a failure.
struct Case {
  const char* name;
  std::string base, current, incoming;
};

// git merge-file --union of the same three texts, the server's version as "ours".
std::string git_union(const Case& c) {
  nimbrel::testing::TempDir dir;
  auto write = [&](const char* name, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before git reads it. Binary mode keeps the "\r\n" cases byte for byte.
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  auto ours = write("current", c.current), base = write("base", c.base), theirs = write("incoming", c.incoming);
  // The argument order matters: ours, base, theirs. -p prints the result instead of overwriting
  // the first file, and --union keeps the lines of both sides, ours first, where git would
  // otherwise write conflict markers.
  auto r = nimbrel::testing::run_program({"git", "merge-file", "-p", "--union", ours, base, theirs});
  // The placeholder matches no merged text, so a machine without git fails the cases instead of
  // passing them unchecked.
  return r ? r->output : "(git did not run)";
}

TEST(ServerMerge, AgreesWithGitMergeFileUnion) {
  const std::string page = "# Plan\n\nMonday: write\nTuesday: read\nWednesday: rest\n\nNotes\n- one\n- two\n";
  // No expected output is written down, as git supplies it at run time. In the case about regions,
  // B and F have three unchanged lines between them (c, d, e), while F and K have four (g, h, i,
  // j).
  const Case cases[] = {
      {"edits far apart merge cleanly", page,
       "# Plan\n\nMonday: write more\nTuesday: read\nWednesday: rest\n\nNotes\n- one\n- two\n",
       "# Plan\n\nMonday: write\nTuesday: read\nWednesday: rest\n\nNotes\n- one\n- two\n- three\n"},
      {"one line edited both ways keeps both, server first", page,
       "# Plan\n\nMonday: write\nTuesday: read twice\nWednesday: rest\n\nNotes\n- one\n- two\n",
       "# Plan\n\nMonday: write\nTuesday: skim\nWednesday: rest\n\nNotes\n- one\n- two\n"},
      {"the same edit on both sides appears once", page,
       "# Plan\n\nMonday: swim\nTuesday: read\nWednesday: rest\n\nNotes\n- one\n- two\n",
       "# Plan\n\nMonday: swim\nTuesday: read\nWednesday: rest\n\nNotes\n- one\n- two\n"},
      {"adjacent lines edited on each side count as one region", page,
       "# Plan\n\nMonday: run\nTuesday: read\nWednesday: rest\n\nNotes\n- one\n- two\n",
       "# Plan\n\nMonday: write\nTuesday: cook\nWednesday: rest\n\nNotes\n- one\n- two\n"},
      {"regions three lines apart join, four apart stay apart", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n",
       "a\nB1\nc\nd\ne\nF1\ng\nh\ni\nj\nK1\nl\n", "a\nB2\nc\nd\ne\nF2\ng\nh\ni\nj\nK2\nl\n"},
      {"shared lines inside a region stay once", page,
       "# Plan\n\nMonday: a\nTuesday: same\nWednesday: b\n\nNotes\n- one\n- two\n",
       "# Plan\n\nMonday: c\nTuesday: same\nWednesday: d\n\nNotes\n- one\n- two\n"},
      {"a deletion beside an edit", page, "# Plan\n\nTuesday: read\nWednesday: rest\n\nNotes\n- one\n- two\n",
       "# Plan\n\nMonday: write\nTuesday: read\nWednesday: rest\n\nNotes\n- one\n- 2\n"},
      {"both append without a final line feed", "title\nbody\n", "title\nbody\nmine", "title\nbody\ntheirs"},
      {"crlf pages keep their line ends", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc", "a\r\nb2\r\nc\r\n"},
      {"an empty base", "", "first\n", "second\n"},
      {"one side unchanged takes the other", page, page, "# Plan\n\nall new\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge_lines_union(c.base, c.current, c.incoming), git_union(c)) << c.name;
  }
}

// A server with one user, one device token and one vault that the user owns. vault holds the id
// that the request paths need, not the name "Notes".
struct ServerPage {
  FakeServer server;
  std::string owner, token, vault;

  ServerPage() {
    server.with_model([&](Model& m) {
      owner = m.add_user("owner");
      token = m.issue_token(m.add_device(owner, "laptop"));
      vault = m.add_vault("Notes", owner);
    });
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server.port());
    c.set_bearer_token_auth(token);
    return c;
  }
  // Sends the chunks, then the commit; the answer's status and body.
  std::pair<int, json> commit(const std::string& path, const std::string& bytes, std::uint64_t parent) {
    auto c = client();
    // The cut gives the hash and size of each piece and the hash of the whole text; the pieces'
    // bytes are taken from the original string below.
    auto cut = contracts::chunk_bytes(bytes);
    json refs = json::array();
    std::size_t at = 0;
    for (const auto& ch : cut.chunks) {
      // at is the sum of the sizes sent so far. With pieces of 5 and 3 bytes, the second is
      // bytes.substr(5, 3).
      c.Put("/api/v1/vaults/" + vault + "/chunks/" + ch.hash.as_str(), bytes.substr(at, ch.size),
            "application/octet-stream");
      at += ch.size;
      refs.push_back(json{{"hash", ch.hash.as_str()}, {"size", ch.size}});
    }
    // x-hash covers the whole content, not one chunk. x-parent-rev is the revision the edit
    // started from, and the tests pass 0 for a file that does not exist yet.
    httplib::Headers headers{{"x-hash", cut.hash.as_str()}, {"x-parent-rev", std::to_string(parent)}};
    auto r = c.Put("/api/v1/vaults/" + vault + "/files/" + path, headers, json{{"chunks", refs}}.dump(),
                   "application/json");
    return {r->status, json::parse(r->body)};
  }
  std::string bytes(const std::string& path) {
    // "(none)" keeps a missing file distinct from an empty one.
    return server.with_model([&](Model& m) { return m.file_bytes(vault, path).value_or("(none)"); });
  }
};

TEST(ServerMerge, AStaleCommitOfATextPageIsMergedIntoANewPut) {
  ServerPage w;
  auto [s1, first] = w.commit("notes/plan.md", "one\ntwo\nthree\n", 0);
  ASSERT_EQ(s1, 200);
  const std::uint64_t base_rev = first["entry"]["rev"];
  // This commit moves the file past base_rev, which makes the next commit from base_rev stale.
  ASSERT_EQ(w.commit("notes/plan.md", "one\ntwo\nthree\nfour\n", base_rev).first, 200);

  // The client put "zero" before the first line while the server gained "four" after the last, so
  // the two edits do not touch and the merge holds both.
  auto [status, answer] = w.commit("notes/plan.md", "zero\none\ntwo\nthree\n", base_rev);
  ASSERT_EQ(status, 200) << answer;
  EXPECT_EQ(answer["merged"], true);
  EXPECT_EQ(w.bytes("notes/plan.md"), "zero\none\ntwo\nthree\nfour\n");
  // The merge is logged as an ordinary put, and the revision and hash in the answer must be those
  // of that last change, because the client carries on from them.
  w.server.with_model([&](Model& m) {
    const auto& v = m.vault(w.vault);
    EXPECT_EQ(v.changes.back().op, contracts::ChangeOp::put);
    EXPECT_EQ(v.changes.back().rev, answer["entry"]["rev"].get<std::uint64_t>());
    EXPECT_EQ(v.changes.back().hash->as_str(), answer["entry"]["hash"].get<std::string>());
  });
}

TEST(ServerMerge, WhatCannotBeMergedIsStillAConflict) {
  ServerPage w;
  for (const std::string path : {"img/cat.png", "notes/a.md"}) {
    auto [s1, first] = w.commit(path, "v1\n", 0);
    ASSERT_EQ(s1, 200);
    ASSERT_EQ(w.commit(path, "v2\n", first["entry"]["rev"]).first, 200);
    // Revision of "v1", already replaced by "v2". The image commits from it unchanged, so only its
    // file type can cause the refusal; the page adds 100 to name a revision this vault has not
    // reached.
    const std::uint64_t stale = first["entry"]["rev"];
    // Binary files never merge; a text page merges only on a version the server holds.
    auto [status, answer] = w.commit(path, "mine\n", path.ends_with(".png") ? stale : stale + 100);
    EXPECT_EQ(status, 409) << path;
    EXPECT_EQ(answer["error"]["details"]["entry"]["path"], path);
    // A refused commit must leave the stored text as it was.
    EXPECT_EQ(w.bytes(path), "v2\n");
  }
}

TEST(ServerMerge, ANewVaultStartsWithItsMarker) {
  ServerPage w;
  // Unquoted, ": " and " #" have a meaning in YAML, so these names come back whole only if the
  // marker is quoted properly. The server name has to be set before the vault is created, since
  // the marker is written at that moment.
  with_vault_admin(w.server, [](VaultAdmin& a) { a.server_name = "home: office"; });
  auto c = w.client();
  auto r = c.Post("/api/v1/vaults", R"({"name":"Plans #1"})", "application/json");
  ASSERT_EQ(r->status, 200);
  const std::string id = json::parse(r->body)["id"];
  // The pair holds copies, so the text and the changes can be read after with_model has returned.
  auto [text, changes] = w.server.with_model([&](Model& m) {
    return std::pair{m.file_bytes(id, ".nimbrel/vault.yaml").value_or(""), m.vault(id).changes};
  });
  // Without a template in the request, the marker is the vault's only change.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, ".nimbrel/vault.yaml");
  auto marker = vaultstore::parse_vault_yaml(text);
  ASSERT_TRUE(marker) << marker.error() << "\n" << text;
  EXPECT_EQ(marker->id.to_string(), id);
  EXPECT_EQ(marker->name, "Plans #1");
  EXPECT_EQ(marker->home.name, "home: office");
  EXPECT_EQ(marker->home.server_id.to_string(), "01HZX3Q7N7B0V5Y8K4W2C6M9SV");
  // The owner is written as the user's name, "@" and the server's id, not as the model's user id.
  EXPECT_EQ(marker->owner.to_string(), "owner@01HZX3Q7N7B0V5Y8K4W2C6M9SV");
}

}  // namespace
}  // namespace nimbrel::fakeserver
