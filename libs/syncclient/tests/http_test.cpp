/*
 * Checks how the sync client turns a server's answers into results or errors, first on plain
 * strings and then over real requests. The reader tests pass JSON text straight to the reply
 * readers and compare outcomes and error texts. The HttpVaultApi tests build a World, whose fake
 * server, token source and api belong to one vault, and drive the coroutines to their end with
 * run. A fault is injected before the call it should meet, and the request log is cleared where
 * earlier traffic would upset a count. Refusals such as Conflict or MissingChunks arrive as
 * successful results holding a variant; SyncError is left for answers and connections that yield
 * no outcome.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "libs/contracts/chunker.h"
#include "libs/syncclient/http/write_reply.h"
#include "libs/syncclient/tests/support.h"
#include "testing/closed_port.h"
#include "testing/fakeserver/vault_routes.h"

namespace nimbrel::syncclient {
namespace {

using namespace testing;
using fakeserver::Fault;
using contracts::ContentHash;

ContentHash hash_of(std::string_view bytes) { return contracts::hash_bytes(bytes); }

// Later tests compare whole message texts, so the wording and the prefix for each kind are fixed
// here. A server error without a code still says so in brackets, which keeps it apart from one
// whose code was read.
TEST(SyncErrorText, EachKind) {
  EXPECT_EQ(SyncError::server(502, std::nullopt, "HTTP 502").message(), "server answered 502 (no error code): HTTP 502");
  EXPECT_EQ(SyncError::server(404, contracts::ErrorCode::not_found, "gone").message(),
            "server answered 404 not_found: gone");
  EXPECT_EQ(SyncError::offline("error sending request").message(), "offline: error sending request");
  EXPECT_EQ(SyncError::local_store(contracts::StoreError::io("x")).message(), "local store: io: x");
  EXPECT_EQ(SyncError::local_state("sync.db: boom").message(), "local state: sync.db: boom");
  EXPECT_EQ(SyncError::unauthorized("u").message(), "unauthorized: u");
  EXPECT_EQ(SyncError::wiped().message(), "wiped");
  EXPECT_EQ(SyncError::folder_missing("f").message(), "folder missing: f");
  EXPECT_EQ(SyncError::refused("r").message(), "refused: r");
  EXPECT_EQ(SyncError::io(std::make_error_code(std::errc::permission_denied)).message(), "io: Permission denied");
}

// Has the form of a hash as the wire carries it, 64 lower-case hex digits; the same length in
// upper case is refused further down.
const std::string kHash(64, 'a');
// A success answer that does not read: the server's fault, not the network's.
const std::string kUnreadable = "server answered 200 (no error code): the server answered something this device cannot read";
// The time carries a +02:00 offset on purpose, so that a reader which dropped the offset would
// show up as a wrong UTC time.
const std::string kEntry = R"({"path":"a.md","size":3,"modTime":"2024-01-02T10:00:00+02:00","hash":")" + kHash +
                           R"(","rev":7,"isDir":false})";

// Answers nested around the reader's depth limit: read or refused, never a crash.
TEST(WireAnswers, NestingPastTheLimitIsUnreadable) {
  // The innermost array is empty, so the depth is exactly the number of levels asked for.
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // With 126 arrays the answer is 127 deep and is read; with 127 it is 128 deep and refused. The
  // 100000 case would exhaust the stack if the reader went down first and checked the depth
  // afterwards.
  for (const std::size_t levels : {126, 127, 128, 100000}) {
    const bool readable = levels < 127;  // the answer's own object is one level more
    // Starts with a comma and ends with the brace that closes the answer, so the text put in front
    // of it must leave its object open.
    const std::string extra = R"(,"extra":)" + nested(levels) + "}";
    auto written = read_write_reply(200, R"({"entry":)" + kEntry + extra);
    EXPECT_EQ(written ? "ok" : written.error().message(), readable ? "ok" : kUnreadable) << levels;
    // The same limit seen through another reader. Here the parser's own reason is kept in the
    // error, whereas read_write_reply replaces it with the general unreadable text.
    auto missing = read_missing(R"({"missing":[])" + extra);
    EXPECT_EQ(missing ? "ok" : missing.error().reason, readable ? "ok" : "recursion limit exceeded") << levels;
  }
}

TEST(WriteReply, ByStatus) {
  auto entry = read_write_reply(200, R"({"entry":)" + kEntry + R"(,"merged":true})");
  ASSERT_TRUE(entry);
  auto& written = std::get<Written>(*entry);
  EXPECT_TRUE(written.merged);
  EXPECT_EQ(written.entry.rev, 7u);
  // 10:00 at +02:00 is 08:00 UTC; times are compared after conversion, not as they were sent.
  EXPECT_EQ(codec::format_rfc3339(written.entry.mod_time), "2024-01-02T08:00:00Z");
  // A merged flag of the wrong type counts as false and does not spoil the reply, since the entry
  // itself was readable.
  EXPECT_FALSE(std::get<Written>(*read_write_reply(200, R"({"entry":)" + kEntry + R"(,"merged":"true"})")).merged);
  // For 204 and 403 the status alone decides and the body is not needed, so junk in it does no
  // harm. The 204 outcome is a Written with a default entry, so a caller can't take a revision
  // from it.
  EXPECT_EQ(*read_write_reply(204, "junk"), WriteOutcome(Written{}));
  EXPECT_EQ(*read_write_reply(403, "junk"), WriteOutcome(Forbidden{}));
  EXPECT_EQ(*read_write_reply(404, R"({"error":{"code":"not_found","message":"m"}})"), WriteOutcome(NotFound{}));
  EXPECT_EQ(*read_write_reply(409, ""), WriteOutcome(Conflict{}));
  // A 409 is a conflict by its status; the server's current entry is filled in when the error
  // details carry one.
  auto conflict = read_write_reply(409, R"({"error":{"code":"conflict","message":"m","details":{"entry":)" + kEntry + "}}}");
  ASSERT_TRUE(std::get<Conflict>(*conflict).current);
  EXPECT_EQ(std::get<Conflict>(*conflict).current->path, "a.md");
  // One hash that does not parse empties the whole list: the good kHash beside "nope" is dropped
  // too. The outcome is still MissingChunks, so the caller learns that chunks are lacking but not
  // which.
  EXPECT_EQ(*read_write_reply(422, R"({"error":{"code":"missing_chunks","message":"m","details":{"missing":[")" + kHash +
                                       R"(","nope"]}}})"),
            WriteOutcome(MissingChunks{}));
  EXPECT_EQ(*read_write_reply(422, R"({"error":{"code":"missing_chunks","message":"m","details":{"missing":[")" + kHash +
                                       R"("]}}})"),
            WriteOutcome(MissingChunks{{*ContentHash::from_hex(kHash)}}));

  struct Bad {
    int status;
    std::string body, message;
  };
  // Well-formed JSON without an entry gets a message naming the field, while broken JSON gets the
  // general one. A 422 becomes MissingChunks only with the missing_chunks code; with conflict it
  // stays a server error. Details of an unexpected type, as in the 500 row, do not cost the code
  // and message.
  for (const auto& b : std::vector<Bad>{
           {200, "{}", "server answered 200 (no error code): entry in response: invalid type: null, expected struct Entry"},
           {200, "{\"entry\":", kUnreadable},
           {422, "", "server answered 422 (no error code): HTTP 422"},
           {422, R"({"error":{"code":"conflict","message":"later"}})", "server answered 422 conflict: later"},
           {401, "", "server answered 401 (no error code): HTTP 401"},
           {302, "", "server answered 302 (no error code): HTTP 302"},
           {500, R"({"error":{"code":"internal","message":"boom","details":[1]}})", "server answered 500 internal: boom"}}) {
    auto r = read_write_reply(b.status, b.body);
    ASSERT_FALSE(r) << b.body;
    EXPECT_EQ(r.error().message(), b.message);
  }
  // A write reply has just one entry, so a path the rules refuse fails the whole reply. In a
  // manifest the same kind of path costs one change.
  auto bad_path = read_write_reply(200, R"({"entry":{"path":"/a.md","size":3,"modTime":"2024-01-02T10:00:00Z","hash":")" +
                                            kHash + R"(","rev":7,"isDir":false}})");
  ASSERT_FALSE(bad_path);
  EXPECT_TRUE(bad_path.error().text.starts_with("entry in response: absolute path")) << bad_path.error().text;
}

TEST(WireRecords, ManifestAndRemote) {
  // Odd but accepted forms in one change: a decomposed accent in the path, a lower-case t and a
  // UTC suffix in the time, the origin as an object, no hash, and an unknown field that is
  // skipped.
  const std::string change = R"({"rev":1,"op":"put","path":"e\u0301.md","size":0,"at":"2024-01-02t10:00:00.5UTC","origin":{"local":null},"x":[{}]})";
  auto page = read_manifest(R"({"journalId":"j","latestRev":3,"changes":[)" + change + R"(],"truncated":false} )");
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->changes.size(), 1u);
  EXPECT_EQ(page->changes[0].path, "\xC3\xA9.md");  // composed
  // The object form {"local":null} must read the same as the plain string "local" used in the
  // other changes.
  EXPECT_EQ(page->changes[0].origin, contracts::ChangeOrigin::local());
  EXPECT_FALSE(page->changes[0].hash);
  EXPECT_EQ(codec::format_rfc3339(page->changes[0].at), "2024-01-02T10:00:00.500Z");

  struct Bad {
    std::string body, reason;
  };
  // The page around the change is sound, so a refusal can only come from the change passed in.
  auto manifest_with = [](std::string c) { return R"({"journalId":"j","latestRev":3,"changes":[)" + c + R"(],"truncated":false})"; };
  // Numbers are strict: 2.0 is refused as a size although it is whole, and so is -1. A repeated
  // field is an error instead of the last value winning, and bytes after the closing brace refuse
  // the page.
  for (const auto& b : std::vector<Bad>{
           {R"({"journalId":"j","latestRev":3,"changes":[]})", "missing field `truncated`"},
           {manifest_with(R"({"rev":1,"op":"move","path":"a","size":0,"at":"2024-01-02T10:00:00Z","origin":"local"})"), "unknown variant `move`"},
           {manifest_with(R"({"rev":1,"op":"put","path":"a","size":0,"at":"2024-01-02T10:00:00Z","origin":"device"})"), "newtype variant"},
           {manifest_with(R"({"rev":1,"op":"put","path":"a","hash":")" + std::string(64, 'A') + R"(","size":0,"at":"2024-01-02T10:00:00Z","origin":"local"})"), "invalid hash: AAAA"},
           {manifest_with(R"({"rev":1,"op":"put","path":"a","size":-1,"at":"2024-01-02T10:00:00Z","origin":"local"})"), "expected u64"},
           {manifest_with(R"({"rev":1,"op":"put","path":"a","size":2.0,"at":"2024-01-02T10:00:00Z","origin":"local"})"), "invalid type"},
           {manifest_with(R"({"rev":1,"rev":2,"op":"put","path":"a","size":0,"at":"2024-01-02T10:00:00Z","origin":"local"})"), "duplicate field `rev`"},
           {R"({"journalId":"j","latestRev":3,"changes":[],"truncated":false}x)", ""},
       }) {
    auto r = read_manifest(b.body);
    ASSERT_FALSE(r) << b.body;
    EXPECT_NE(r.error().message().find(b.reason), std::string::npos) << r.error().message();
  }
  // A path the rules refuse leaves that change out, and the page reaches past it all the same.
  auto odd = read_manifest(manifest_with(
      R"({"rev":1,"op":"put","path":"a.md","size":0,"at":"2024-01-02T10:00:00Z","origin":"local"},)"
      R"({"rev":2,"op":"rename","fromPath":"a.md","path":"../x","size":0,"at":"2024-01-02T10:00:00Z","origin":"local"})"));
  ASSERT_TRUE(odd) << odd.error().message();
  ASSERT_EQ(odd->changes.size(), 1u);
  ASSERT_EQ(odd->refused.size(), 1u);
  EXPECT_EQ(odd->refused[0].rev, 2u);
  // A refused rename is reported with both of its paths, so the message can say which file was
  // meant to move.
  EXPECT_EQ(odd->refused[0].path, "a.md -> ../x");
  EXPECT_EQ(odd->refused[0].reason, "dot segment");
  // The highest revision seen counts the refused change as well: 1 was kept and 2 refused, giving
  // 2. It is not latestRev, which says 3. Stopping at 1 would fetch the refused change again with
  // the next page.
  EXPECT_EQ(odd->reached_rev(), 2u);
  // The second chunk lacks its size, and that refuses the whole record: a chunk list with a gap
  // could not rebuild the file.
  auto remote = read_remote(R"({"rev":2,"hash":")" + kHash + R"(","size":1,"chunks":[{"hash":")" + kHash + R"(","size":1},{"hash":")" + kHash + R"("}]})");
  ASSERT_FALSE(remote);
  EXPECT_NE(remote.error().message().find("missing field `size`"), std::string::npos);
}

// The operations against the fake server: a file goes up and comes back, is renamed and deleted.
TEST(HttpVaultApi, RoundTrip) {
  World w;
  std::string content = random_bytes(3 << 20, 1);
  auto cut = contracts::chunk_bytes(content);
  // With a single chunk the running offset in the upload loop would never be put to use.
  ASSERT_GT(cut.chunks.size(), 1u);
  std::vector<ContentHash> hashes;
  for (const auto& c : cut.chunks) hashes.push_back(c.hash);

  // The coroutine reaches its captures through the lambda object, a temporary that lives until
  // this full statement ends. That holds because run does not return before the coroutine is done.
  run([&]() -> asio::awaitable<void> {
    auto missing = co_await w.api->missing_chunks(hashes);
    EXPECT_EQ(*missing, hashes);
    // Base revision 0 stands for a file the server does not have yet. Sent before the chunks, the
    // request changes nothing and names the hashes still to upload.
    auto early = co_await w.api->put_file("Notes/a b.md", 0, cut.hash, cut.chunks);
    EXPECT_EQ(std::get<MissingChunks>(*early).missing, hashes);
    std::uint64_t at = 0;
    for (const auto& c : cut.chunks) {
      // The slice starts at the sum of the sizes before it; a wrong offset would give bytes that
      // do not belong to c.hash.
      auto bytes = std::make_shared<const std::string>(content.substr(at, c.size));
      auto put = co_await w.api->put_chunk(c.hash, bytes);
      EXPECT_TRUE(put);
      at += c.size;
    }
    auto written = co_await w.api->put_file("Notes/a b.md", 0, cut.hash, cut.chunks);
    // The ASSERT macros use a plain return, which a coroutine does not allow, so a fatal failure
    // is recorded and left with co_return.
    if (!written) co_return ADD_FAILURE() << written.error();
    EXPECT_EQ(std::get<Written>(*written).entry.path, "Notes/a b.md");
    // The same request again is now stale: the file stands at revision 1 while the base still says
    // 0. Equal content does not excuse it, and the conflict brings the current entry along.
    auto stale = co_await w.api->put_file("Notes/a b.md", 0, cut.hash, cut.chunks);
    EXPECT_EQ(std::get<Conflict>(*stale).current, std::get<Written>(*written).entry);

    auto page = co_await w.api->manifest(0);
    EXPECT_EQ(page->latest_rev, 1u);
    EXPECT_EQ(page->changes[0].origin, contracts::ChangeOrigin::device(*codec::Ulid::parse(w.device)));
    auto remote = co_await w.api->file("Notes/a b.md");
    if (!remote || !*remote) co_return ADD_FAILURE() << "no remote";
    EXPECT_EQ((*remote)->chunks, cut.chunks);
    auto chunk = co_await w.api->get_chunk(cut.chunks[0].hash, cut.chunks[0].size);
    EXPECT_EQ(**chunk, content.substr(0, cut.chunks[0].size));
    // Absence is a successful result holding an empty optional, for files and chunks alike, so
    // callers must check two layers before using the value.
    auto no_file = co_await w.api->file("nothing.md");
    EXPECT_EQ(*no_file, std::nullopt);
    auto no_chunk = co_await w.api->get_chunk(hash_of("nothing"), 7);
    EXPECT_EQ(*no_chunk, std::nullopt);

    // (Each co_await in a statement of its own: the co_await rule of docs/architecture.md.)
    auto moved = co_await w.api->rename("Notes/a b.md", "b.md", 1);
    EXPECT_EQ(std::get<Written>(*moved).entry.path, "b.md");
    auto stale_delete = co_await w.api->delete_file("b.md", 1);
    EXPECT_EQ(std::get<Conflict>(*stale_delete).current, std::get<Written>(*moved).entry);
    auto deleted = co_await w.api->delete_file("b.md", 2);
    EXPECT_TRUE(std::holds_alternative<Written>(*deleted));
    auto gone = co_await w.api->delete_file("b.md", 3);
    EXPECT_TRUE(std::holds_alternative<NotFound>(*gone));
  }());
  // One "/" before api/v1 although the base was given with two.
  for (const auto& r : w.server.requests()) EXPECT_TRUE(r.path.starts_with("/api/v1/vaults/")) << r.path;
}

// Bad answers: each its error, nothing taken from the reply.
TEST(HttpVaultApi, BadAnswers) {
  World w;
  auto hash = w.put("a.md", "hello");
  // The tail is the part of the route after the vault and may be a pattern; it also picks which
  // call the loop makes. The name only labels a failure.
  struct Case {
    std::string name, method, tail;
    Fault fault;
    std::string message;
  };
  // A complete answer that can't be read is a server error with its status, while a broken
  // connection is offline, with different texts for a drop before and during the body. A redirect
  // is reported, not followed.
  std::vector<Case> cases = {
      {"502 page", "GET", "manifest", Fault::html_502(), "server answered 502 (no error code): HTTP 502"},
      {"truncated", "GET", "manifest", Fault::truncated_body(), kUnreadable},
      {"trailing", "GET", "manifest", Fault::trailing_bytes("}"), kUnreadable},
      {"upper-case hash", "GET", "manifest", Fault::upper_case_hashes(), kUnreadable},
      {"unknown op", "GET", "manifest", Fault::replace_text("\"put\"", "\"move\""), kUnreadable},
      {"bare device", "GET", "manifest", Fault::replace_text("\"origin\":\"local\"", "\"origin\":\"device\""), kUnreadable},
      {"drop mid-body", "GET", "manifest", Fault::close_mid_body(), "offline: request or response body error"},
      {"drop before", "GET", "manifest", Fault::close_before_answer(), "offline: error sending request"},
      {"not found doc", "GET", "manifest", Fault::answer(404, R"({"error":{"code":"not_found","message":"no vault"}})"), "server answered 404 not_found: no vault"},
      {"file 204", "GET", "files/.*", Fault::answer(204), "server answered 204 (no error code): HTTP 204"},
      {"redirect", "GET", "manifest", Fault::answer(302, ""), "server answered 302 (no error code): HTTP 302"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.inject(c.method, c.tail, c.fault);
    // The two calls have different result types; both are reduced to bool so that one check can
    // compare the error.
    auto r = run([&]() -> SyncTask<bool> {
      if (c.tail == "manifest") {
        auto m = co_await w.api->manifest(0);
        if (m) co_return true;
        co_return fail(m.error());
      }
      auto f = co_await w.api->file("a.md");
      if (f) co_return true;
      co_return fail(f.error());
    }());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A path the rules refuse costs that change only (the pull names it), not the page.
  w.inject("GET", "manifest", Fault::replace_text("\"a.md\"", "\"../x\""));
  auto odd = run(w.api->manifest(0));
  ASSERT_TRUE(odd) << odd.error();
  ASSERT_FALSE(odd->refused.empty());
  EXPECT_EQ(odd->refused[0].path, "../x");
  // put_chunk: only 200 and 204 succeed.
  w.inject("PUT", "chunks/.*", Fault::answer(201));
  auto put = run(w.api->put_chunk(hash_of("x"), std::make_shared<const std::string>("x")));
  EXPECT_EQ(put.error().message(), "server answered 201 (no error code): HTTP 201");
  // A chunk answer one byte too long is cut at size + 1: the caller sees the excess.
  w.inject("GET", "chunks/.*", Fault::one_byte_more());
  auto chunk = run(w.api->get_chunk(*ContentHash::from_hex(hash), 5));
  EXPECT_EQ(**chunk, "hello!");
  w.inject("GET", "chunks/.*", Fault::rewrite([](std::string) { return std::string(100, 'x'); }));
  // The limit is 5 + 1 bytes, so 6 of the 100 are kept: enough to show that the chunk is too long
  // without holding the rest.
  EXPECT_EQ((*run(w.api->get_chunk(*ContentHash::from_hex(hash), 5)))->size(), 6u);
}

TEST(HttpVaultApi, MissingChunksInBatches) {
  World w;
  std::vector<ContentHash> hashes;
  // One more than 4096, which takes a second request. The answers must be joined in the order
  // asked, since the result is compared with the input list.
  for (int i = 0; i < 4097; ++i) hashes.push_back(hash_of(std::to_string(i)));
  auto all = run(w.api->missing_chunks(hashes));
  EXPECT_EQ(*all, hashes);
  EXPECT_EQ(w.server.stats("POST", fakeserver::MISSING_ROUTE).requests, 2u);
  // An empty question is answered locally; the count below stays at 2.
  EXPECT_EQ(*run(w.api->missing_chunks({})), std::vector<ContentHash>{});
  EXPECT_EQ(w.server.stats("POST", fakeserver::MISSING_ROUTE).requests, 2u);

  // The second batch fails: nothing of the first is returned.
  w.server.inject({"POST", w.tail("chunks/missing"), Fault::sleep(std::chrono::milliseconds(0)), 1});
  w.server.inject({"POST", w.tail("chunks/missing"), Fault::answer(500, ""), 0});
  auto failed = run(w.api->missing_chunks(hashes));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status, 500);
}

TEST(HttpVaultApi, TokenRenewal) {
  World w;
  w.put("a.md", "hello");
  // A refused token is renewed once, from the server, and kept.
  auto api = w.api_with("tok_stale");
  auto page = run(api->manifest(0));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(w.tokens->renewals, 1);
  EXPECT_NE(api->current_token(), "tok_stale");
  // The refused request and its resend with the new token.
  EXPECT_EQ(w.server.requests().size(), 2u);

  // A second 401 after the renewal is the server's answer.
  w.server.clear_log();
  api = w.api_with("tok_stale");
  // The fault applies twice, to the first request and to the resend; otherwise the resend would
  // succeed.
  w.inject("GET", "manifest", Fault::answer(401, ""), 2);
  auto twice = run(api->manifest(0));
  EXPECT_EQ(twice.error().message(), "server answered 401 (no error code): HTTP 401");
  // Still 1 and not 2, because api_with starts the token source afresh. For the same reason refuse
  // and failure below are set after api_with.
  EXPECT_EQ(w.tokens->renewals, 1);
  w.server.clear_faults();

  // A device that cannot be renewed sends nothing more.
  w.server.clear_log();
  api = w.api_with("tok_stale");
  w.tokens->refuse = true;
  auto refused = run(api->manifest(0));
  EXPECT_EQ(refused.error().message(), "unauthorized: device token refused and cannot be renewed");
  EXPECT_EQ(w.server.requests().size(), 1u);

  // The renewal's own failure passes unchanged.
  api = w.api_with("tok_stale");
  w.tokens->failure = SyncError::offline("error sending request");
  EXPECT_EQ(run(api->manifest(0)).error(), SyncError::offline("error sending request"));
}

// Requests that meet 401 while a renewal runs wait for it: one renewal, each resends once.
TEST(HttpVaultApi, RenewalIsSingleFlight) {
  World w;
  auto hash = *ContentHash::from_hex(w.put("a.md", "hello"));
  auto api = w.api_with("tok_stale");
  w.server.clear_log();
  using namespace boost::asio::experimental::awaitable_operators;
  auto results = run([&]() -> asio::awaitable<int> {
    int ok = 0;
    // The operator runs both calls at once and waits for both. A failed call is an ordinary value
    // here, so it does not cancel the other.
    auto [a, b] = co_await (api->get_chunk(hash, 5) && api->get_chunk(hash, 5));
    ok += a.has_value() + b.has_value();
    auto [c, d] = co_await (api->manifest(0) && api->file("a.md"));
    ok += c.has_value() + d.has_value();
    co_return ok;
  }());
  EXPECT_EQ(results, 4);
  EXPECT_EQ(w.tokens->renewals, 1);
  // Two refused chunk requests, their two resends, then one request each for the manifest and the
  // file, which already use the renewed token: 2 + 2 + 2.
  EXPECT_EQ(w.server.requests().size(), 6u);
}

TEST(HttpVaultApi, TransportFailures) {
  World w;
  // A token with a control character: nothing leaves.
  auto api = w.api_with("tok\nbad");
  EXPECT_EQ(run(api->manifest(0)).error().message(), "offline: builder error");
  EXPECT_TRUE(w.server.requests().empty());

  nimbrel::testing::ClosedPort closed;
  auto tokens = std::make_shared<ServerTokens>(w.server, w.device, w.token);
  auto unreachable = HttpVaultApi::create(test_client(), "http://127.0.0.1:" + std::to_string(closed.port()), w.vault, tokens);
  auto r = run(unreachable->manifest(0));
  EXPECT_EQ(r.error().message(), "offline: error sending request");

  // The route decides the base of every request.
  unreachable->set_route([&](const std::string&) { return w.server.url() + "/"; });
  EXPECT_EQ(unreachable->base_url(), w.server.url());
  EXPECT_TRUE(run(unreachable->manifest(0)));
}

}  // namespace
}  // namespace nimbrel::syncclient
