// The file commands and search on a vault whose only copy is the server's.
#include <gtest/gtest.h>

#include "app/commands/command_row.h"
#include "app/commands/fs_answers.h"
#include "app/commands/run_command.h"
#include "app/vaults/tests/remote_fixture.h"
#include "libs/contracts/content_hash.h"
#include "testing/fakeserver/search_routes.h"
#include "testing/fakeserver/vault_routes.h"

namespace nimbrel::app::testing {
namespace {

using fakeserver::Fault;

// Acts through the commands and checks the result on the server's side as well, with put and
// bytes_of working on the server's files directly.
struct RemoteCommands : RemoteFixture {
  void SetUp() override { start(); }
  CommandResult run(std::string_view name, nlohmann::json args) {
    // Replaces any vault the caller passed. The search test calls run_command itself, since its
    // arguments name no vault.
    args["vault"] = vault_text;
    return wait(commands::run_command(state, name, std::move(args)));
  }
  nlohmann::json ok(std::string_view name, nlohmann::json args) {
    // Passes a copy, because args is still printed if the command fails.
    auto answer = run(name, args);
    EXPECT_TRUE(answer) << name << " " << args.dump() << ": " << (answer ? "" : answer.error().message());
    return answer ? *answer : nlohmann::json();
  }
  std::string error(std::string_view name, nlohmann::json args) {
    auto answer = run(name, std::move(args));
    if (answer) return "ok";
    return std::string(to_text(answer.error().code)) + ": " + answer.error().message();
  }
  std::vector<std::string> tree(nlohmann::json args = nlohmann::json::object()) {
    std::vector<std::string> out;
    for (const auto& e : ok("fs_tree", std::move(args))) out.push_back(e["path"].get<std::string>() + (e["isDir"] ? "/" : ""));
    return out;
  }
  // The tail is part of a regular expression, so "files/.*" matches the route of whichever file is
  // asked for.
  std::string route(std::string_view tail) { return fakeserver::vault_path_regex(vault_text, std::string(tail)); }
};

TEST_F(RemoteCommands, WriteReadMkdirThroughTheServer) {
  const auto written = ok("fs_write", {{"path", "Notes/a.md"}, {"text", "caf\u00e9"}});
  EXPECT_EQ(written["path"], "Notes/a.md");
  EXPECT_EQ(bytes_of("Notes/a.md"), "caf\u00e9");
  const auto read = ok("fs_read", {{"path", "Notes/a.md"}});
  EXPECT_EQ(read["text"], "caf\u00e9");
  EXPECT_EQ(read["mime"], "text/markdown");
  EXPECT_EQ(read["entry"]["rev"], written["rev"]);
  EXPECT_EQ(read["entry"]["hash"], written["hash"]);
  // The text has four characters but five bytes in UTF-8, and size counts bytes.
  EXPECT_EQ(ok("fs_read", {{"path", "Notes/a.md"}})["entry"]["size"], 5);

  ok("fs_write", {{"path", "img.png"}, {"bytesBase64", "iVBORw0K"}});
  EXPECT_EQ(ok("fs_read", {{"path", "img.png"}})["bytesBase64"], "iVBORw0K");
  EXPECT_EQ(ok("fs_mkdir", {{"path", "Empty"}}), nlohmann::json::object());
  // An empty string and not nullopt: the .keep file exists on the server and has no content.
  EXPECT_EQ(bytes_of("Empty/.keep"), "");
  // Compares the code alone and leaves the wording of the message open.
  EXPECT_EQ(error("fs_read", {{"path", "missing.md"}}).substr(0, 10), "not_found:");
}

TEST_F(RemoteCommands, TreeReplaysTheJournalPageByPage) {
  put("notes/a.md", "a");
  put("notes/x/b.md", "bb");
  put("other.md", "o");
  put("gone.md", "g");
  put("old.md", "renamed");
  put("dir/keep.md", "k");
  // The tree is folded from the changes in order, so gone.md and old.md must drop out again
  // although earlier changes put them there, and new.md must take over what old.md held.
  server.with_model([&](fakeserver::Model& m) {
    m.remove_file(vault_text, "gone.md", contracts::ChangeOrigin::local());
    m.rename_file(vault_text, "old.md", "new.md", contracts::ChangeOrigin::local());
    m.page_size = 2;  // several pages, each ending below latestRev
  });
  // No folder was ever put; the folders are derived from the paths of the files in them.
  EXPECT_EQ(tree(), (std::vector<std::string>{"dir/", "dir/keep.md", "new.md", "notes/", "notes/a.md", "notes/x/",
                                              "notes/x/b.md", "other.md"}));
  // Unlike with a local copy, the prefix folder is part of the answer, so depth 0 below still
  // lists it.
  EXPECT_EQ(tree({{"prefix", "notes"}}), (std::vector<std::string>{"notes/", "notes/a.md", "notes/x/", "notes/x/b.md"}));
  EXPECT_EQ(tree({{"prefix", "notes"}, {"depth", 1}}), (std::vector<std::string>{"notes/", "notes/a.md", "notes/x/"}));
  EXPECT_EQ(tree({{"prefix", "notes"}, {"depth", 0}}), std::vector<std::string>{"notes/"});
  EXPECT_EQ(tree({{"depth", 1}}), (std::vector<std::string>{"dir/", "new.md", "notes/", "other.md"}));
  // A prefix that names a file lists that file, where a local copy answers not_found.
  EXPECT_EQ(tree({{"prefix", "other.md"}}), std::vector<std::string>{"other.md"});

  const auto listed = ok("fs_tree", {{"prefix", "notes"}});
  // A derived folder has no entry of its own to copy from, so it gets size 0, rev 0 and the hash
  // of no bytes, and shares its modTime with the file listed after it.
  const auto& folder = listed[0];
  EXPECT_EQ(folder["size"], 0);
  EXPECT_EQ(folder["rev"], 0);
  EXPECT_EQ(folder["hash"], contracts::hash_bytes(std::string_view()).as_str());
  EXPECT_EQ(folder["modTime"], listed[1]["modTime"]);
  // The size comes over from old.md: "renamed" has 7 bytes.
  EXPECT_EQ(ok("fs_tree", {{"prefix", "new.md"}})[0]["size"], 7);
}

TEST_F(RemoteCommands, TreeToleratesABadManifest) {
  const std::string hash = contracts::hash_bytes(std::string_view("x")).as_str();
  // Bad entries do not fail the listing. The path with dot segments, the one with a backslash and
  // the bare string are dropped. The entry without an op is kept as a put, with its size of -4
  // read as 0 and its malformed hash replaced by that of no bytes. Deleting "dir", which was never
  // put, does no harm, and the put after it brings the folder into being.
  const std::string changes =
      R"([{"rev":1,"op":"put","path":"a.md","hash":")" + hash + R"(","size":1,"at":"2024-05-02T01:04:05Z"},)"
      R"({"rev":2,"op":"put","path":"../etc/passwd","size":1},{"rev":3,"op":"put","path":"b\\c.md"},)"
      R"({"rev":4,"path":"nohash.md","size":-4,"hash":"ABC","at":5},"junk",)"
      R"({"rev":5,"op":"delete","path":"dir"},{"rev":6,"op":"put","path":"dir/in.md"}])";
  // Always truncated: the second page does not go past the first one's last rev, and the walk
  // ends there instead of asking forever.
  server.inject({"GET", route("manifest"),
                 Fault::answer(200, R"({"latestRev":0,"truncated":true,"changes":)" + changes + "}"), 2});
  const auto listed = ok("fs_tree", nlohmann::json::object());
  std::vector<std::string> paths;
  for (const auto& e : listed) paths.push_back(e["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.md", "dir", "dir/in.md", "nohash.md"}));
  EXPECT_EQ(listed[0]["modTime"], "2024-05-02T01:04:05Z");
  EXPECT_EQ(listed[3]["size"], 0);
  EXPECT_EQ(listed[3]["hash"], contracts::hash_bytes(std::string_view()).as_str());
  // The first page ends at rev 6 and so does the second, which stops the walk after two requests.
  EXPECT_EQ(server.requests().size(), 2u);

  // A failed request, in contrast to a bad entry, fails the whole command, so no partial tree is
  // answered.
  server.inject({"GET", route("manifest"), Fault::html_502()});
  EXPECT_EQ(error("fs_tree", nlohmann::json::object()), "internal: the server answered 502");
}

TEST_F(RemoteCommands, ChangesPassTheManifestOn) {
  put("a.md", "a");
  put(".nimbrel/x.yaml", "y");
  const auto changes = ok("fs_changes", {{"sinceRev", 0}, {"limit", 1}});
  ASSERT_EQ(changes["changes"].size(), 2u);  // no limit, no filter on this road
  EXPECT_EQ(changes["changes"][0]["path"], "a.md");
  EXPECT_EQ(changes["latestRev"], 2);
  // The answer holds changes and latestRev alone; the manifest's other members, such as truncated,
  // are not passed on.
  EXPECT_EQ(changes.size(), 2u);
  EXPECT_FALSE(commands::described_by<commands::FileChanges>(changes)) << *commands::described_by<commands::FileChanges>(changes);
  // sinceRev is exclusive: asking from the latest revision, 2, gives an empty list.
  EXPECT_EQ(ok("fs_changes", {{"sinceRev", 2}})["changes"], nlohmann::json::array());
  // A latestRev the server left out becomes null and not 0, which a caller could take for a real
  // revision.
  server.inject({"GET", route("manifest"), Fault::answer(200, R"({"changes":[]})")});
  EXPECT_EQ(ok("fs_changes", {{"sinceRev", 0}})["latestRev"], nullptr);
  // Even an answer that is no object succeeds, with both members null, and still fits the
  // described shape.
  server.inject({"GET", route("manifest"), Fault::answer(200, "[]")});
  const auto empty = ok("fs_changes", {{"sinceRev", 0}});
  EXPECT_EQ(empty, (nlohmann::json{{"changes", nullptr}, {"latestRev", nullptr}}));
  EXPECT_FALSE(commands::described_by<commands::FileChanges>(empty)) << *commands::described_by<commands::FileChanges>(empty);
}

TEST_F(RemoteCommands, DeleteAnswersTheFileAsRead) {
  const auto a = put("Notes/My page.md", "hello");
  // The command reads the file first, because its answer describes what was removed. If that read
  // fails, no DELETE may go out. The fault is spent on this one read, so the deletes further down
  // reach the real file.
  server.inject({"GET", route("files/.*"), Fault::html_502()});
  // Forgets the requests made so far, so that the loop below sees those of the failed delete.
  server.clear_log();
  EXPECT_EQ(error("fs_delete", {{"path", "Notes/My page.md"}}), "internal: the server answered 502");
  for (const auto& line : asked()) EXPECT_FALSE(line.starts_with("DELETE")) << line;
  EXPECT_EQ(error("fs_delete", {{"path", "Notes/My page.md"}, {"parentRev", a.rev + 3}}).substr(0, 9), "conflict:");
  const auto removed = ok("fs_delete", {{"path", "Notes/My page.md"}, {"parentRev", a.rev}});
  EXPECT_EQ(removed["path"], "Notes/My page.md");
  EXPECT_EQ(removed["size"], 5);
  EXPECT_EQ(removed["hash"], a.hash.as_str());
  // This is the revision the file had when read, not a new one made by the delete.
  EXPECT_EQ(removed["rev"], a.rev);
  EXPECT_EQ(bytes_of("Notes/My page.md"), std::nullopt);
}

TEST_F(RemoteCommands, RenameAnswersTheServersEntry) {
  const auto a = put("a.md", "x");
  const auto renamed = ok("fs_rename", {{"from", "a.md"}, {"to", "Notes/b.md"}, {"parentRev", a.rev}});
  EXPECT_EQ(renamed["path"], "Notes/b.md");
  EXPECT_EQ(bytes_of("Notes/b.md"), "x");
  EXPECT_EQ(error("fs_rename", {{"from", "a.md"}, {"to", "c.md"}}).substr(0, 10), "not_found:");
  // The entry is well formed but for its absolute path, so the path alone must make it fail.
  server.inject({"POST", route("rename"), Fault::answer(200, R"({"entry":{"path":"/etc/passwd","size":1,)"
                                                            R"("modTime":"2024-05-02T01:04:05Z","hash":")" +
                                                                std::string(64, 'a') + R"(","rev":1,"isDir":false}})")});
  EXPECT_EQ(error("fs_rename", {{"from", "Notes/b.md"}, {"to", "c.md"}}), "internal: the server's entry did not parse");
  // The target path is checked for a remote vault too, with the same message as for a local one.
  EXPECT_EQ(error("fs_rename", {{"from", "Notes/b.md"}, {"to", ".trash/c.md"}}), "invalid_path: hidden segment: .trash");
}

TEST_F(RemoteCommands, ReadRefusesFilesOverTheLimit) {
  put("big.bin", "x");
  nlohmann::json chunks = nlohmann::json::array();
  // 65 chunks of 4 MiB make 260 MiB, over the cap of 256 MiB; the size sent along, 65 << 22, is
  // the same number in bytes.
  for (int i = 0; i < 65; ++i) chunks.push_back({{"hash", contracts::hash_bytes(std::to_string(i)).as_str()}, {"size", 4u << 20}});
  server.inject({"GET", route("files/.*"), Fault::answer(200, nlohmann::json{{"chunks", chunks}, {"size", 65u << 22}}.dump())});
  server.clear_log();
  EXPECT_EQ(error("fs_read", {{"path", "big.bin"}}), "bad_request: the file is too large to read here");
  // One request means the file was refused on its chunk list, before a chunk was fetched.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(RemoteCommands, SearchAsksTheServer) {
  // The hits come in rising score and partly malformed, so the test shows both the sorting and
  // what becomes of entries that are not objects.
  fakeserver::set_search_hits(server, vault_text,
                              nlohmann::json::array({{{"path", "low.md"}, {"score", 1}, {"vault", "spoofed"}},
                                                     nullptr,
                                                     "not a hit",
                                                     {{"path", "high.md"}, {"score", 2.5}}}));
  auto hits = wait(commands::run_command(state, "search", {{"q", "milk & honey"}}));
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0]["path"], "high.md");
  EXPECT_EQ((*hits)[1]["path"], "low.md");
  // The vault that was asked replaces the one the hit claims, so a server cannot pass its hits off
  // as another vault's.
  EXPECT_EQ((*hits)[1]["vault"], vault_text);
  // Of the two entries that are not objects, one is dropped and the other becomes a hit with
  // nothing but its vault, sorted last for want of a score.
  EXPECT_EQ((*hits)[2], (nlohmann::json{{"vault", vault_text}}));

  auto asked = fakeserver::searches_asked(server);
  ASSERT_EQ(asked.size(), 1u);
  // Without arguments for them, kind is "all" and limit is 20. The "&" arrives inside q, so the
  // value was escaped; left bare it would have split the query in two.
  EXPECT_EQ(asked[0].query, (std::multimap<std::string, std::string>{{"kind", "all"}, {"limit", "20"}, {"q", "milk & honey"}}));

  auto limited = wait(commands::run_command(state, "search", {{"q", "x"}, {"limit", 1}, {"kind", "Note"}}));
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 1u);
  EXPECT_EQ(fakeserver::searches_asked(server).back().query.find("kind")->second, "Note");

  // A server that fails adds no hits but does not fail the search, so the caller sees an empty
  // list and no error.
  server.inject({"GET", route("search"), Fault::html_502()});
  auto failed = wait(commands::run_command(state, "search", {{"q", "x"}}));
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->empty());
}

}  // namespace
}  // namespace nimbrel::app::testing
