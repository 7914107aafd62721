// capture_source with links: page copies, PDFs and video details from the fake server's web
// side, the fallbacks a bad answer leaves, and the addresses a capture never connects to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/capture/capture_source.h"
#include "app/capture/text_rules.h"
#include "app/commands/args.h"
#include "app/commands/command_row.h"
#include "app/commands/tests/vault_fixture.h"
#include "app/state/keychain.h"
#include "app/background/tests/copy_sync_support.h"
#include "app/sync/copy_sync.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/events_hub.h"
#include "testing/fakeserver/web_routes.h"

namespace nimbrel::app::testing {
namespace {

namespace fs = std::filesystem;
using fakeserver::WebPage;

// The page that several tests copy. Its nav, footer and script must not reach the copy, while the
// link, list, code block and escaped tag must come out as Markdown. CutStalledAndOddPages looks up
// the words "first paragraph" in it and replaces part of them, so rewording that sentence makes
// the replace throw.
const char* const article_html = R"(<!doctype html><html><head><title>Field notes</title></head><body>
<nav><a href="/">Home</a> <a href="/about">About</a></nav>
<article><h1>Field notes</h1>
<p>The first paragraph of the article tells what the field looked like in spring, with enough words to count as
prose for any reader that looks for the main text of a page, and a <a href="/more">link onwards</a>.</p>
<p>A second paragraph, again long enough to matter, speaks of the birds, the grass, the weather and the people who
walked past during the afternoon, with commas, so that the scoring finds the article here.</p>
<ul><li>one</li><li>two</li></ul>
<pre><code>let x = 1;</code></pre>
<script>alert("leak")</script>
<p>Text with &lt;script&gt; in it stays text.</p>
</article><footer>Footer</footer></body></html>)";

// One fake server lives for the whole suite, while the app state, the web data and the request log
// are new for each test. The state knows two vaults on that server: vault_a with a copy on this
// device, and remote_vault with none.
class CaptureWeb : public VaultFixture {
 protected:
  // The server has to exist before a test object is built, since the reference member below binds
  // to it on construction. gtest runs SetUpTestSuite before the first test's constructor, which
  // keeps that order.
  static inline std::unique_ptr<fakeserver::FakeServer> shared;
  static void SetUpTestSuite() { shared = std::make_unique<fakeserver::FakeServer>(); }
  static void TearDownTestSuite() { shared.reset(); }
  fakeserver::FakeServer& server = *shared;
  std::string remote_vault;
  const std::string today = capture::local_date_text();

  void SetUp() override {
    // The server outlives each test, so its log and pages are emptied first. Tests that count
    // requests or take the last one would otherwise see those of an earlier test.
    server.clear_log();
    fakeserver::change_web_data(server, [](fakeserver::WebData& w) { w = {}; });
    std::string token;
    server.with_model([&](fakeserver::Model& m) {
      const std::string user = m.add_user("ada");
      token = m.issue_token(m.add_device(user, "laptop"));
      remote_vault = m.add_vault("Remote", user);
    });
    ASSERT_TRUE(keychain->set(token_entry(server.url()), token));
    // This record has an id, a server and a membership but no copy, so a capture into it has to go
    // to the server. AServerOnlyVaultTakesCopiesToo rests on that.
    VaultRecord remote;
    remote.id = ulid(remote_vault);
    remote.server = server.url();
    remote.summary = membership("owner", "owner");
    VaultRecord local = copy_record(vault_a);
    local.server = server.url();
    Prefs prefs;
    prefs.servers.push_back(server_record(server.url(), server_id));
    state = make(std::move(prefs), {local, remote}, true);
    wait(open_all_copies(state));
  }

  std::string web(std::string_view path) const { return server.url() + "/web/" + std::string(path); }

  // Builds the settings of one capture. With admit_fixture false the policy stays what WebOptions
  // starts with, which refuses loopback, so the fake server itself cannot be reached.
  capture::WebOptions options(bool admit_fixture = true) const {
    capture::WebOptions o;
    if (admit_fixture) {
      o.policy = http::AddressPolicy::public_internet_and({{"127.0.0.1", static_cast<std::uint16_t>(server.port())}});
    }
    // The video's address is appended as a url parameter, and the joint depends on the ending:
    // after "?format=json" comes "&url=", after a bare "?" comes "url=" alone.
    // VideoDetailsFromOEmbed checks both query strings.
    o.youtube_oembed = server.url() + "/oembed?format=json";
    o.vimeo_oembed = server.url() + "/api/oembed.json?";
    return o;
  }

  // Takes the arguments as JSON and decodes them as SourceArgs, so a wrong argument comes back as
  // bad_request. The typed answer is turned back into JSON, so tests can check which keys are
  // present. emplace leaves a vault that is already named, so vault_a is only the default.
  Result<nlohmann::json, ShellError> capture(nlohmann::json args, bool admit_fixture = true) {
    args.emplace("vault", std::string(vault_a));
    auto decoded = commands::deserialize<capture::SourceArgs>(args);
    if (!decoded) return fail(ShellError::bad_request(decoded.error()));
    auto answer = wait(capture::capture_source_with(state, std::move(*decoded), options(admit_fixture)));
    if (!answer) return fail(std::move(answer.error()));
    return commands::to_answer(*answer);
  }
  // An error is reported here and null returned. The report matters because contains("note") is
  // false on null, so a check that no note came would pass by itself.
  nlohmann::json link(std::string url, std::string keep = "copy", bool admit_fixture = true) {
    auto answer = capture({{"item", {{"kind", "url"}, {"url", std::move(url)}}}, {"keep", std::move(keep)}}, admit_fixture);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
    return answer ? *answer : nlohmann::json();
  }
  // Failure becomes a text of its own: "<missing>" when fs_read fails, "<binary>" when its answer
  // has no text field. A later search then fails and prints the reason.
  std::string read(std::string_view path, std::string_view vault = vault_a) {
    auto answer = run("fs_read", {{"vault", vault}, {"path", path}});
    return answer ? answer->value("text", std::string("<binary>")) : "<missing>";
  }
  std::size_t web_requests() {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path.starts_with("/web/") || r.path.find("oembed") != std::string::npos;
    return n;
  }
};

TEST_F(CaptureWeb, ACopiedPageKeepsItsArticleOnly) {
  fakeserver::set_web_page(server, "notes.html", WebPage{.body = article_html});
  auto answer = link(web("notes.html"));
  EXPECT_FALSE(answer.contains("note")) << answer;
  const std::string path = "Sources/" + today + " Field notes.md";
  ASSERT_EQ(answer["path"], path);
  const std::string page = read(path);
  // starts_with also fixes the order: the front matter opens the file, source comes first and
  // unquoted, title second and in quotes.
  EXPECT_TRUE(page.starts_with("---\nsource: " + web("notes.html") + "\ntitle: \"Field notes\"\n")) << page;
  EXPECT_NE(page.find("\n## Copy\n\n"), std::string::npos) << page;
  EXPECT_NE(page.find("[link onwards](" + server.url() + "/more)"), std::string::npos) << page;
  EXPECT_NE(page.find("*   one\n*   two"), std::string::npos) << page;
  EXPECT_NE(page.find("```\nlet x = 1;\n```"), std::string::npos) << page;
  // The page's &lt;script&gt; is text, and its "<" is written with a backslash so that a Markdown
  // reader does not take it for a tag. The script element itself goes, content included, which the
  // search for "alert" shows.
  EXPECT_NE(page.find("Text with \\<script> in it stays text."), std::string::npos) << page;
  EXPECT_EQ(page.find("alert"), std::string::npos) << page;
  EXPECT_EQ(page.find("Footer"), std::string::npos) << page;
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.header("User-Agent"), "Nimbrel");
  EXPECT_EQ(sent.header("Accept-Encoding"), "");
}

// Every bad answer leaves a notice, and the page is still saved with the link.
TEST_F(CaptureWeb, BadPagesLeaveANoticeAndTheLink) {
  const std::size_t cap = 10'485'760;
  std::string nested;
  // A million five-byte tags make 5,000,000 bytes, under the size limit, so it is the depth and
  // not the size that stops this page.
  for (int i = 0; i < 1'000'000; ++i) nested += "<div>";
  // The tags take 33 bytes and the text cap - 40, so the document is cap - 7 bytes long. The
  // resize adds eight spaces and leaves it exactly one byte over the limit.
  std::string filler = "<html><body><p>" + std::string(cap - 40, 'x');
  filler += "</p></body></html>";
  filler.resize(cap + 1, ' ');
  struct Case {
    std::string name;
    WebPage page;
    std::string note;  // "" for no note
  };
  // The size limit is met in two ways. declared.html has a tiny body and a declared length that is
  // too large, so the header alone must stop it; chunked.html declares no length, so the bytes
  // must be counted as they arrive.
  const std::vector<Case> cases = {
      {"missing.html", {.status = 404}, "Saved the link only: the page could not be fetched (HTTP 404 Not Found)"},
      {"declared.html", {.body = "<p>x</p>", .declared_length = cap + 1},
       "Saved the link only: the page could not be fetched (larger than 10 MB)"},
      {"chunked.html", {.body = filler, .chunked = true},
       "Saved the link only: the page could not be fetched (larger than 10 MB)"},
      {"nested.html", {.body = nested}, "Saved the link only: the article could not be read (the page nests too deeply)"},
      {"empty.html", {.body = "<html><body></body></html>"}, ""},
      {"loop.html", {.status = 302, .location = "/web/loop.html"}, ""},
      {"status.html", {.status = 599}, "Saved the link only: the page could not be fetched (HTTP 599 <unknown status code>)"},
  };
  for (const auto& c : cases) fakeserver::set_web_page(server, c.name, c.page);
  for (const auto& c : cases) {
    auto answer = link(web(c.name));
    const std::string note = answer.value("note", std::string());
    // An empty text leaves the wording open, as for the page without content and the redirect
    // loop. A notice with the common opening is still required.
    if (c.note.empty()) {
      EXPECT_TRUE(note.starts_with("Saved the link only: ")) << c.name << ": " << note;
    } else {
      EXPECT_EQ(note, c.note) << c.name;
    }
    const std::string page = read(answer.value("path", std::string()));
    EXPECT_NE(page.find("\nsource: " + web(c.name) + "\n"), std::string::npos) << c.name << ": " << page;
    EXPECT_EQ(page.find("## Copy"), std::string::npos) << c.name;
  }
}

TEST_F(CaptureWeb, CutStalledAndOddPages) {
  std::string latin1 = std::string(article_html);
  // "first" and its replacement are both five bytes, and 0xE9 is é in Latin-1. The charset in the
  // content type has to be used, so that the saved page holds the two UTF-8 bytes C3 A9.
  latin1.replace(latin1.find("first paragraph"), 5, "f\xE9rst");  // Latin-1, as the answer says
  fakeserver::set_web_page(server, "latin1.html", WebPage{.content_type = "text/html; charset=iso-8859-1", .body = latin1});
  fakeserver::set_web_page(server, "plain.txt", WebPage{.content_type = "text/plain", .body = article_html});
  // The answer breaks off after 100 bytes. Part of a page must not be saved as if it were the
  // whole, so only the link is kept.
  fakeserver::set_web_page(server, "cut.html", WebPage{.body = article_html, .cut_after = 100});
  // The length 8 is given because the text holds zero bytes; read as a C string it would end after
  // three.
  fakeserver::set_web_page(server, "gzip.html", WebPage{.body = std::string("\x1f\x8b\x08\0\0\0\0\0", 8) + "garbage",
                                                        .headers = {{"Content-Encoding", "gzip"}}});
  auto latin = link(web("latin1.html"));
  EXPECT_FALSE(latin.contains("note")) << latin;
  EXPECT_NE(read(latin["path"].get<std::string>()).find("The f\xC3\xA9rst paragraph"), std::string::npos);
  EXPECT_FALSE(link(web("plain.txt")).contains("note"));
  EXPECT_TRUE(link(web("cut.html")).value("note", "").starts_with("Saved the link only: the page could not be fetched ("));
  // Nothing asked for compression, so none is undone: the bytes are read as they came.
  auto gzip = link(web("gzip.html"));
  EXPECT_NE(read(gzip["path"].get<std::string>()).find("garbage"), std::string::npos) << gzip;
}

TEST_F(CaptureWeb, AStalledPageEndsWithItsTimeOut) {
  fakeserver::set_web_page(server, "stall.html", WebPage{.body = article_html, .stall_after = 50});
  EXPECT_TRUE(link(web("stall.html")).value("note", "").starts_with("Saved the link only: the page could not be fetched ("));
}

// With the production policy nothing reaches the server: loopback in its spellings, the
// metadata address, other schemes, and redirects to such places.
TEST_F(CaptureWeb, NoRequestLeavesForAddressesOffThePublicInternet) {
  const std::string port = std::to_string(server.port());
  const std::string refused = "Saved the link only: the page could not be fetched (that address is not on the public internet)";
  struct Case {
    std::string url;
    std::string note;
  };
  const Case direct[] = {
      {"file:///etc/passwd", "Saved the link only: only web pages can be copied"},
      {"ftp://127.0.0.1:" + port + "/web/x", "Saved the link only: only web pages can be copied"},
      {"http://[::1]:" + port + "/web/x", refused},
      {"http://0x7f.1:" + port + "/web/x", refused},
      {"http://localhost:" + port + "/web/x", refused},
      {"http://127.0.0.1:" + port + "/web/x", refused},
      {"http://169.254.169.254:" + port + "/latest/meta-data", refused},
      {"http://[::ffff:127.0.0.1]:" + port + "/web/x", refused},
  };
  for (const auto& c : direct) EXPECT_EQ(link(c.url, "copy", false).value("note", ""), c.note) << c.url;
  EXPECT_EQ(server.requests().size(), 0u);

  // A page on the admitted port that redirects elsewhere: only the first hop is sent.
  const std::string targets[] = {"http://127.0.0.2:" + port + "/web/x", "http://10.0.0.1/", "file:///etc/passwd",
                                 "http://[::1]:" + port + "/web/x", "http://169.254.169.254/"};
  int i = 0;
  for (const std::string& target : targets) {
    ++i;
    for (int status : {301, 302, 307}) {
      const std::string name = "hop" + std::to_string(i) + "-" + std::to_string(status);
      fakeserver::set_web_page(server, name, WebPage{.status = status, .location = target});
      // Cleared for each capture, so the count of one below is the redirecting page itself and
      // nothing after it.
      server.clear_log();
      const std::string note = link(web(name)).value("note", "");
      EXPECT_TRUE(note.starts_with("Saved the link only: the page could not be fetched (")) << target << ": " << note;
      EXPECT_EQ(server.requests().size(), 1u) << target;
    }
  }
}

TEST_F(CaptureWeb, PdfLinksAndPdfAnswers) {
  // The content type says nothing of a PDF, so the upper-case ending decides, and the PDF is
  // fetched even with keep set to "link". The file is saved with a lower-case ending.
  fakeserver::set_web_page(server, "paper.PDF", WebPage{.content_type = "application/octet-stream", .body = "%PDF-1.7 a"});
  // Here the ending is missing and the type decides, whatever its case and parameters. The saved
  // name gains ".pdf".
  fakeserver::set_web_page(server, "doc", WebPage{.content_type = "Application/PDF; charset=binary", .body = "%PDF-1.7 b"});
  fakeserver::set_web_page(server, "big.pdf", WebPage{.body = "%PDF", .declared_length = 52'428'801});
  auto paper = link(web("paper.PDF"), "link");
  EXPECT_FALSE(paper.contains("note")) << paper;
  EXPECT_EQ(ok("fs_read", {{"vault", vault_a}, {"path", "Sources/paper.pdf"}})["bytesBase64"], "JVBERi0xLjcgYQ==");
  EXPECT_NE(read(paper["path"].get<std::string>()).find("\nattachment: \"paper.pdf\"\n"), std::string::npos);
  auto again = link(web("paper.PDF"), "link");  // the PDF's name is taken: the next number
  EXPECT_NE(read(again["path"].get<std::string>()).find("\nattachment: \"paper 2.pdf\"\n"), std::string::npos);
  auto doc = link(web("doc"));
  EXPECT_FALSE(doc.contains("note")) << doc;
  EXPECT_EQ(ok("fs_read", {{"vault", vault_a}, {"path", "Sources/doc.pdf"}})["bytesBase64"], "JVBERi0xLjcgYg==");
  EXPECT_EQ(link(web("big.pdf"), "link").value("note", ""),
            "Saved the link only: the PDF could not be downloaded (larger than 50 MB)");
  server.clear_log();
  EXPECT_FALSE(link("ftp://example.org/a.pdf", "copy").contains("note"));  // saved alone, nothing asked
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(CaptureWeb, VideoDetailsFromOEmbed) {
  // The "&", the space and the "#" would each cut or split the query if the address were put in
  // unescaped.
  const std::string video = "https://m.youtube.com/watch?v=abc&t=1 2#x";
  // The title has outer spaces and a control character, and the thumbnail a line break followed by
  // "---", which would close the front matter early if written raw. The file name must become "A
  // talk", and the thumbnail must stay one quoted line with \n written out.
  fakeserver::set_oembed_answer(server, WebPage{.content_type = "application/json",
                                                .body = R"({"title":" A\u0007talk ","author_name":"Chan",)"
                                                        R"("thumbnail_url":"https://i.example/x.jpg\n---\nevil: 1"})"});
  auto answer = link(video, "copy");
  EXPECT_FALSE(answer.contains("note")) << answer;
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.path, "/oembed");
  EXPECT_EQ(sent.raw_query, "format=json&url=https%3A%2F%2Fm.youtube.com%2Fwatch%3Fv%3Dabc%26t%3D1+2%23x");
  // Node's URLSearchParams reads the url back as sent.
  const std::string script = "node -e 'process.stdout.write(new URLSearchParams(process.argv[1]).get(\"url\"))' '" +
                             sent.raw_query + "' > " + (dir / "url.txt").string();
  // Node has to be installed for this step. The query goes between single quotes, which its
  // percent-encoded form does not contain.
  ASSERT_EQ(std::system(script.c_str()), 0);
  std::ifstream url_file(dir / "url.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(url_file), {}), video);
  const std::string page = read(answer["path"].get<std::string>());
  EXPECT_EQ(answer["path"], "Sources/" + today + " A talk.md");
  EXPECT_NE(page.find("\nchannel: \"Chan\"\n"), std::string::npos) << page;
  EXPECT_NE(page.find("\nthumbnail: \"https://i.example/x.jpg\\n---\\nevil: 1\"\n"), std::string::npos) << page;

  struct Case {
    std::string body;
    std::string note;
  };
  // In this table an empty note means that no note may appear. JSON that is not an object counts
  // as an answer without details, not as a failed lookup. The depth limit lies between 127 and 128
  // nested arrays, and the body of spaces is one byte over 1 MB.
  const Case cases[] = {
      {"<html>not json</html>", "Saved without the video's details: the lookup failed (not oEmbed ("},
      {"[1,2]", ""},
      {"\"text\"", ""},
      {std::string(1'048'577, ' '), "Saved without the video's details: the lookup failed (larger than 1 MB)"},
      // Nesting around the reader's depth limit: read (and not an object), or refused.
      {std::string(126, '[') + std::string(126, ']'), ""},
      {std::string(127, '[') + std::string(127, ']'), ""},
      {std::string(128, '[') + std::string(128, ']'), "Saved without the video's details: the lookup failed (not oEmbed ("},
      {std::string(100000, '[') + std::string(100000, ']'), "Saved without the video's details: the lookup failed (not oEmbed ("},
  };
  for (const auto& c : cases) {
    fakeserver::set_oembed_answer(server, WebPage{.content_type = "application/json", .body = c.body});
    auto got = link("https://player.vimeo.com/video/1", "link");
    if (c.note.empty()) {
      EXPECT_FALSE(got.contains("note")) << got;
    } else {
      EXPECT_TRUE(got.value("note", "").starts_with(c.note)) << got;
    }
  }
  EXPECT_EQ(server.requests().back().path, "/api/oembed.json");
  EXPECT_TRUE(server.requests().back().raw_query.starts_with("url=https%3A%2F%2Fplayer.vimeo.com"));
  server.clear_log();
  EXPECT_FALSE(link("https://www.dailymotion.com/video/x.pdf").contains("note"));  // recognised, not looked up
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(CaptureWeb, AServerOnlyVaultTakesCopiesToo) {
  fakeserver::set_web_page(server, "notes.html", WebPage{.body = article_html});
  nlohmann::json args = {{"item", {{"kind", "url"}, {"url", web("notes.html")}}}, {"keep", "copy"}, {"vault", remote_vault}};
  auto decoded = commands::deserialize<capture::SourceArgs>(args);
  ASSERT_TRUE(decoded);
  auto answer = wait(capture::capture_source_with(state, std::move(*decoded), options()));
  ASSERT_TRUE(answer) << answer.error().message();
  // The file is read from the server's own model, as this vault has no copy here to read from.
  const auto bytes = server.with_model([&](fakeserver::Model& m) { return m.file_bytes(remote_vault, answer->path); });
  ASSERT_TRUE(bytes);
  EXPECT_NE(bytes->find("## Copy"), std::string::npos);
  // The whole text is compared: a day page made new gets its heading, a Captured section and one
  // link whose target leaves out ".md".
  const auto daily = server.with_model([&](fakeserver::Model& m) { return m.file_bytes(remote_vault, "Daily/" + today + ".md"); });
  EXPECT_EQ(daily, "# " + today + "\n\n## Captured\n\n- [[Sources/" + today + " Field notes|Field notes]]\n");
}

// A real import asks the copy's sync loop for a cycle at once; a dry run does not.
struct ImportWake : VaultFixture {
  // This server is the test's own, since the test makes it turn socket upgrades away, which a
  // shared one would carry over to other tests.
  fakeserver::FakeServer server;
  // Members are destroyed before the base class, so the state is stopped here while the server
  // still exists; left to the base, background work could call a server that is gone.
  ~ImportWake() override { stop_state(); }
};

TEST_F(ImportWake, ARealImportWakesTheCopysSync) {
  // An events socket that opens asks for a cycle too; this test is about the import alone.
  server.events().answer_upgrades(fakeserver::UpgradeAnswer::with_status(503), 0);
  std::string device, token, id;
  server.with_model([&](fakeserver::Model& m) {
    const std::string ada = m.add_user("ada");
    device = m.add_device(ada, "alpha");
    token = m.issue_token(device);
    id = m.add_vault("Notes", ada);
  });
  Prefs prefs;
  ServerRecord home = server_record(server.url(), server_id);
  home.device_id = ulid(device);
  prefs.servers.push_back(home);
  ASSERT_TRUE(keychain->set(token_entry(home.url), token));
  copy_sync = std::make_shared<const CopySyncHooks>(copy_sync_with_tasks());
  VaultRecord record = copy_record(id);
  record.server = server.url();
  state = make(std::move(prefs), {record}, true);
  wait(open_all_copies(state));
  auto copy = state->vault(ulid(id));
  ASSERT_TRUE(copy && copy->sync);
  auto& request = copy->sync->client->sync_request;
  (void)request.try_notified();  // what the start left
  const fs::path source = dir / "wake";
  fs::create_directories(source);
  std::ofstream(source / "a.md") << "a";
  ok("import_run", {{"source", "folder"}, {"path", source.string()}, {"vault", id}, {"dryRun", true}});
  // try_notified takes the wake it finds, so each check sees only what came since the last one:
  // nothing after the dry run, one after the real import.
  EXPECT_FALSE(request.try_notified());
  ok("import_run", {{"source", "folder"}, {"path", source.string()}, {"vault", id}});
  EXPECT_TRUE(request.try_notified());
}

}  // namespace
}  // namespace nimbrel::app::testing
