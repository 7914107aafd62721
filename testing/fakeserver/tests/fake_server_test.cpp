/*
 * Drives the fake server over real HTTP on the loopback address and checks the answers against the
 * model behind it. Each test builds its own World, whose constructor seeds users, tokens and a
 * vault directly in the model, so no test depends on another. Requests then go through httplib
 * clients that carry a bearer token, while with_model sets up state or reads what the routes do
 * not return. Within a test the order of steps matters: revisions count up from 1, and a commit
 * must name the revision it builds on.
 */
#include "testing/fakeserver/fake_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "libs/contracts/chunker.h"
#include "libs/vaultstore/vault_templates.h"
#include "platform/codec/rfc3339.h"
#include "testing/fakeserver/mls_conversations.h"
#include "testing/fakeserver/vault_routes.h"

namespace nimbrel::fakeserver {
namespace {

using json = nlohmann::json;

// A running server with one vault and three users: its owner, a member with the view role, and a
// stranger who belongs to no vault.
struct World {
  FakeServer server;
  std::string owner, device, token, vault, viewer_token, stranger_token;

  World() {
    server.with_model([&](Model& m) {
      owner = m.add_user("owner");
      device = m.add_device(owner, "laptop");
      token = m.issue_token(device);
      vault = m.add_vault("Notes", owner);
      auto viewer = m.add_user("viewer");
      m.set_member(vault, viewer, Role::view);
      viewer_token = m.issue_token(m.add_device(viewer, "phone"));
      // The stranger's token is a valid one, so a refusal comes from the missing membership: 404
      // on the manifest route, where an unknown token gets 401.
      stranger_token = m.issue_token(m.add_device(m.add_user("stranger"), "pc"));
    });
  }

  // Makes a new client with the owner's token on each call. Tests that act as somebody else build
  // their own client.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server.port());
    c.set_bearer_token_auth(token);
    return c;
  }
  // The tail is appended as it stands, so callers percent-encode it themselves and may add a query
  // string.
  std::string at(std::string_view tail) const { return "/api/v1/vaults/" + vault + "/" + std::string(tail); }
};

// Needs a result that holds a response, so check it first. A body that is not JSON, or has no
// code, throws and fails the test.
std::string error_code(const httplib::Result& r) { return json::parse(r->body)["error"]["code"]; }

// A file goes up as chunks and a commit, and comes back through the manifest and file routes.
TEST(FakeServer, CommitRoundTrip) {
  World w;
  auto c = w.client();
  std::string content(300000, 'a');
  // Varied bytes without a random source, so every run cuts the same chunks: i = 0, 1, 2 give 0,
  // 989, 1979, of which the cast keeps the low eight bits, 0x00, 0xDD, 0xBB.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  auto cut = contracts::chunk_bytes(content);
  ASSERT_GT(cut.chunks.size(), 0u);

  // Filled in chunk order, because the server's lists of missing hashes are compared with this
  // array element by element. Nothing has been uploaded yet, so all of them are expected back.
  json hashes = json::array();
  for (const auto& ch : cut.chunks) hashes.push_back(ch.hash.as_str());
  auto missing = c.Post(w.at("chunks/missing"), json{{"hashes", hashes}}.dump(), "application/json");
  ASSERT_EQ(missing->status, 200);
  EXPECT_EQ(json::parse(missing->body)["missing"], hashes);

  json refs = json::array();
  for (const auto& ch : cut.chunks) refs.push_back(json{{"hash", ch.hash.as_str()}, {"size", ch.size}});
  httplib::Headers commit_headers{{"x-parent-rev", "0"}, {"x-hash", cut.hash.as_str()}};
  // Must run before the uploads: a commit that names chunks the server lacks gets 422 with their
  // hashes and leaves no version behind, so the same headers with parent 0 still work below.
  auto early = c.Put(w.at("files/Notes/a%20b.md"), commit_headers, json{{"chunks", refs}}.dump(), "application/json");
  ASSERT_EQ(early->status, 422);
  EXPECT_EQ(json::parse(early->body)["error"]["details"]["missing"], hashes);

  // The chunks lie end to end in the content, so a running offset cuts out the bytes of each; with
  // sizes 10 and 20 the second would start at 10.
  std::uint64_t at = 0;
  for (const auto& ch : cut.chunks) {
    auto put = c.Put(w.at("chunks/" + ch.hash.as_str()), content.substr(at, ch.size), "application/octet-stream");
    EXPECT_EQ(put->status, 204);
    at += ch.size;
  }
  auto commit = c.Put(w.at("files/Notes/a%20b.md"), commit_headers, json{{"chunks", refs}}.dump(), "application/json");
  ASSERT_EQ(commit->status, 200) << commit->body;
  auto entry = json::parse(commit->body)["entry"];
  EXPECT_EQ(entry["path"], "Notes/a b.md");
  EXPECT_EQ(entry["rev"], 1);
  EXPECT_TRUE(w.server.wait_for_commits(1));

  auto manifest = c.Get(w.at("manifest?sinceRev=0"));
  ASSERT_EQ(manifest->status, 200);
  auto page = json::parse(manifest->body);
  EXPECT_EQ(page["latestRev"], 1);
  // The commit did not name a device; the server takes the origin from the one the bearer token
  // was issued for.
  EXPECT_EQ(page["changes"][0]["origin"], (json{{"device", w.device}}));
  EXPECT_EQ(page["changes"][0]["hash"], cut.hash.as_str());
  EXPECT_TRUE(page["changes"][0]["at"].get<std::string>().ends_with("Z"));

  auto file = c.Get(w.at("files/Notes/a%20b.md"));
  ASSERT_EQ(file->status, 200);
  EXPECT_EQ(json::parse(file->body)["chunks"], refs);
  // The file route answers with chunk references, not bytes, so the assembled content is read from
  // the model.
  EXPECT_EQ(w.server.with_model([&](Model& m) { return m.file_bytes(w.vault, "Notes/a b.md"); }), content);

  // The same commit again is stale: 409 with the server's entry.
  auto again = c.Put(w.at("files/Notes/a%20b.md"), commit_headers, json{{"chunks", refs}}.dump(), "application/json");
  ASSERT_EQ(again->status, 409);
  EXPECT_EQ(json::parse(again->body)["error"]["details"]["entry"], entry);
}

// Refusals: token, membership, role, path, chunk bytes, commit hash.
TEST(FakeServer, Refusals) {
  World w;
  // Gives a.md its first revision and also stores the chunk for "hello". The commits below can
  // therefore name that chunk without uploading it, and fail on the rule under test instead of on
  // a missing chunk.
  w.server.with_model([&](Model& m) { m.put_bytes(w.vault, "a.md", "hello", contracts::ChangeOrigin::local()); });
  auto hello = contracts::hash_bytes(std::string_view("hello"));
  auto ref = json{{"chunks", json::array({json{{"hash", hello.as_str()}, {"size", 5}}})}}.dump();
  struct Case {
    std::string name, token, method, tail, body;
    httplib::Headers headers;
    int status;
    std::string code;
  };
  // A row spoils one thing and expects the status and error code that go with it. For example,
  // "wrong size" declares 4 bytes for the 5-byte chunk, and "delete stale" names parent 7 while
  // a.md is at revision 1.
  std::vector<Case> cases = {
      {"no token", "", "GET", "manifest?sinceRev=0", "", {}, 401, "unauthorized"},
      {"revoked token", "tok_nothing", "GET", "manifest?sinceRev=0", "", {}, 401, "unauthorized"},
      {"stranger", w.stranger_token, "GET", "manifest?sinceRev=0", "", {}, 404, "not_found"},
      {"viewer writes", w.viewer_token, "PUT", "files/b.md", ref, {{"x-parent-rev", "0"}, {"x-hash", hello.as_str()}}, 403, "forbidden"},
      {"bad path", w.token, "PUT", "files/a/../b.md", ref, {{"x-parent-rev", "0"}, {"x-hash", hello.as_str()}}, 400, "invalid_path"},
      {"wrong x-hash", w.token, "PUT", "files/b.md", ref, {{"x-parent-rev", "0"}, {"x-hash", std::string(64, 'a')}}, 400, "bad_request"},
      {"wrong size", w.token, "PUT", "files/b.md", json{{"chunks", json::array({json{{"hash", hello.as_str()}, {"size", 4}}})}}.dump(), {{"x-parent-rev", "0"}, {"x-hash", hello.as_str()}}, 400, "bad_request"},
      {"chunk of other bytes", w.token, "PUT", "chunks/" + hello.as_str(), "hellO", {}, 400, "bad_request"},
      {"delete stale", w.token, "DELETE", "files/a.md", "", {{"x-parent-rev", "7"}}, 409, "conflict"},
      {"delete absent", w.token, "DELETE", "files/zz.md", "", {{"x-parent-rev", "1"}}, 404, "not_found"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    httplib::Client c("127.0.0.1", w.server.port());
    // An empty token sends no Authorization header at all, which is a different case from sending
    // an unknown token.
    if (!k.token.empty()) c.set_bearer_token_auth(k.token);
    // Any method other than GET or PUT ends up as a DELETE. The GET branch ignores a row's headers
    // and body, and the DELETE branch ignores its body.
    auto r = k.method == "GET"   ? c.Get(w.at(k.tail))
             : k.method == "PUT" ? c.Put(w.at(k.tail), k.headers, k.body, "application/octet-stream")
                                 : c.Delete(w.at(k.tail), k.headers);
    // Stops before the dereferences below, which need a response to be there.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(error_code(r), k.code);
  }
  // An editor may not write the private area; the owner may.
  std::string editor_token = w.server.with_model([&](Model& m) {
    auto editor = m.add_user("editor");
    m.set_member(w.vault, editor, Role::edit);
    return m.issue_token(m.add_device(editor, "tablet"));
  });
  // Both writers send the same headers and body, so the role alone decides. The editor goes first:
  // had that write been accepted, parent 0 would be stale and the owner's write would fail too.
  httplib::Headers h{{"x-parent-rev", "0"}, {"x-hash", hello.as_str()}};
  httplib::Client editor("127.0.0.1", w.server.port());
  editor.set_bearer_token_auth(editor_token);
  EXPECT_EQ(editor.Put(w.at("files/.nimbrel/x"), h, ref, "application/json")->status, 403);
  EXPECT_EQ(w.client().Put(w.at("files/.nimbrel/x"), h, ref, "application/json")->status, 200);
}

TEST(FakeServer, ManifestPagesAndNewJournal) {
  World w;
  w.server.with_model([&](Model& m) {
    // Three changes at two to a page: the first answer holds revisions 1 and 2 and is truncated,
    // and asking again from revision 2 yields the rename alone.
    m.page_size = 2;
    m.put_bytes(w.vault, "a.md", "1", contracts::ChangeOrigin::job("daily"));
    m.put_bytes(w.vault, "b.md", "2", contracts::ChangeOrigin::access());
    m.rename_file(w.vault, "a.md", "c.md", contracts::ChangeOrigin::replica());
  });
  auto c = w.client();
  auto first = json::parse(c.Get(w.at("manifest?sinceRev=0"))->body);
  EXPECT_TRUE(first["truncated"]);
  EXPECT_EQ(first["changes"].size(), 2u);
  EXPECT_EQ(first["changes"][0]["origin"], (json{{"job", "daily"}}));
  EXPECT_EQ(first["changes"][1]["origin"], "access");
  auto second = json::parse(c.Get(w.at("manifest?sinceRev=2"))->body);
  EXPECT_FALSE(second["truncated"]);
  EXPECT_EQ(second["changes"][0]["op"], "rename");
  EXPECT_EQ(second["changes"][0]["fromPath"], "a.md");

  auto old_id = first["journalId"];
  // The old journal ended at revision 3. The new one has another id and ends at 2, in line with
  // the two files left, b.md and c.md, so a revision is meaningful only together with its journal
  // id.
  w.server.with_model([&](Model& m) { m.new_journal(w.vault); });
  auto fresh = json::parse(c.Get(w.at("manifest?sinceRev=0"))->body);
  EXPECT_NE(fresh["journalId"], old_id);
  EXPECT_EQ(fresh["latestRev"], 2);
}

// A vault made from a template starts with the template's files and nothing more; one made
// without a template holds only its marker.
TEST(FakeServer, NewVaultStartsWithItsTemplatesFiles) {
  World w;
  auto c = w.client();
  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a lambda that
  // returns one. After a failed request the parse still runs, and throws if there is no id.
  const auto create = [&](const json& body) {
    auto made = c.Post("/api/v1/vaults", body.dump(), "application/json");
    EXPECT_EQ(made->status, 200);
    return json::parse(made->body)["id"].get<std::string>();
  };
  const auto paths_of = [&](const std::string& vault) {
    std::vector<std::string> paths;
    w.server.with_model([&](Model& m) {
      for (const auto& [path, file] : m.vault(vault).files) paths.push_back(path);
    });
    return paths;
  };
  for (const char* id : {"second-brain", "blank"}) {
    SCOPED_TRACE(id);
    const std::string vault = create({{"name", "Brain"}, {"template", id}});
    std::vector<std::string> wanted{".nimbrel/vault.yaml"};
    for (const auto& file : vaultstore::template_files(id)) {
      wanted.emplace_back(file.path);
      w.server.with_model([&](Model& m) { EXPECT_EQ(m.file_bytes(vault, std::string(file.path)), file.content); });
    }
    // The model's paths are compared in the order its map yields them, so the expected list has to
    // be sorted as well.
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(paths_of(vault), wanted);
    // Keeps the comparison from passing on the marker alone: more than two paths means the
    // template brought at least two files of its own.
    EXPECT_GT(wanted.size(), 2u);
  }
  EXPECT_EQ(paths_of(create({{"name", "Empty"}})), std::vector<std::string>{".nimbrel/vault.yaml"});
  // An unknown template is no error: the vault is made as if none had been named.
  EXPECT_EQ(paths_of(create({{"name", "Odd"}, {"template", "no-such"}})), std::vector<std::string>{".nimbrel/vault.yaml"});
}

TEST(FakeServer, FaultsAndCounters) {
  World w;
  w.server.with_model([&](Model& m) { m.put_bytes(w.vault, "a.md", "hello", contracts::ChangeOrigin::local()); });
  auto hello = contracts::hash_bytes(std::string_view("hello")).as_str();
  auto c = w.client();
  // The last number is how many requests the fault applies to. The chunk faults share one pattern,
  // so each is used up before the next goes in.
  w.server.inject({"GET", vault_path_regex(w.vault, "chunks/.*"), Fault::close_before_answer(), 1});
  EXPECT_FALSE(c.Get(w.at("chunks/" + hello)));
  // The answer starts but its body is cut short, which httplib also reports as a failed request
  // with no response.
  w.server.inject({"GET", vault_path_regex(w.vault, "chunks/.*"), Fault::close_mid_body(), 1});
  EXPECT_FALSE(c.Get(w.at("chunks/" + hello)));
  w.server.inject({"GET", vault_path_regex(w.vault, "chunks/.*"), Fault::other_bytes(), 2});
  EXPECT_NE(c.Get(w.at("chunks/" + hello))->body, "hello");
  EXPECT_NE(c.Get(w.at("chunks/" + hello))->body, "hello");
  EXPECT_EQ(c.Get(w.at("chunks/" + hello))->body, "hello");  // used up
  w.server.inject({"GET", ".*manifest", Fault::upper_case_hashes(), 0});
  // b3sum of "hello", in upper case.
  EXPECT_NE(c.Get(w.at("manifest?sinceRev=0"))->body.find("EA8F163DB38682925E4491C5E58D4BB3506EF8C14EB78A86E908C5624A67200F"),
            std::string::npos);
  w.server.inject({"GET", ".*/files/.*", Fault::html_502(), 1});
  auto r = c.Get(w.at("files/a.md"));
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");

  auto s = w.server.stats("GET", CHUNK_ROUTE);
  // Faulted requests count too: one closed before the answer, one cut mid-body, two with other
  // bytes and one good make five. The client waits for each answer before it asks again, so no two
  // were in flight together.
  EXPECT_EQ(s.requests, 5u);
  EXPECT_EQ(s.most_in_flight, 1);
  EXPECT_EQ(w.server.requests().front().token, w.token);
}

}  // namespace
// The conversation model over HTTP: registered devices reach it, the query survives, and
// others are refused.
TEST(FakeServer, MlsConversationsOverHttp) {
  World w;
  // Registers the laptop behind the owner's token, which the requests below rely on. The
  // stranger's device is left out.
  register_mls_device(w.server, w.device, {"owner@s1", "ZGV2", "aWRl"});
  auto c = w.client();
  auto stocked = c.Post("/api/v1/devices/me/key-packages", R"({"keyPackages":["AAEC"]})", "application/json");
  ASSERT_TRUE(stocked);
  EXPECT_EQ(json::parse(stocked->body)["count"], 1);
  const auto before = std::chrono::system_clock::now();
  w.server.with_model([&](Model&) {
    auto& model = w.server.extension<MlsConversations>();
    model.push("01JC0NVERSAT10N00000000000", {{"kind", "notice"}, {"id", "a"}});
    model.push("01JC0NVERSAT10N00000000000", {{"kind", "notice"}, {"id", "b"}});
    // Set between the second and third push, so a and b carry the clock's time and c the fixed
    // one.
    model.fixed_at = "2026-12-17T12:00:00.000Z";
    model.push("01JC0NVERSAT10N00000000000", {{"kind", "notice"}, {"id", "c"}});
  });
  const auto after = std::chrono::system_clock::now();
  const std::string conv = "/api/v1/vaults/" + w.vault + "/messages/conversations/01JC0NVERSAT10N00000000000";
  // The position in "after" is exclusive: a, b and c were pushed in turn, so asking after 1
  // returns b and c.
  auto page = c.Get(conv + "/stream?after=000000000001");
  ASSERT_TRUE(page);
  const json items = json::parse(page->body)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], "b");
  // A record is stamped when the server takes it, unless the test fixed the time.
  const auto stamped = codec::parse_rfc3339(items[0]["at"].get<std::string>());
  ASSERT_TRUE(stamped) << items[0]["at"];
  // The lower bound is cut to milliseconds like the stamp. If before were 100.7 ms, a stamp taken
  // at 100.9 ms would read 100 and seem too early.
  EXPECT_GE(*stamped, std::chrono::floor<std::chrono::milliseconds>(before));
  EXPECT_LE(*stamped, after);
  EXPECT_EQ(items[1]["at"], "2026-12-17T12:00:00.000Z");
  auto mls = c.Get(conv + "/mls");
  EXPECT_EQ(json::parse(mls->body)["group"], false);

  httplib::Client stranger("127.0.0.1", w.server.port());
  stranger.set_bearer_token_auth(w.stranger_token);
  // This route refuses the stranger with 403, whereas the manifest route hides the vault behind a
  // 404.
  EXPECT_EQ(stranger.Get(conv + "/mls")->status, 403);
}

}  // namespace nimbrel::fakeserver
