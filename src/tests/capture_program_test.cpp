// Capture, quick capture and import through the program, one run per step (TZ=UTC): vault A
// has a local copy, C lives only on the server. The web steps need addresses of their own and
// run inside a network namespace (ctest's capture_program_netns): the fake server's web side
// is reached at 93.184.216.34 there, loopback stays refused, and no name resolves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/codec/ulid.h"
#include "platform/html/dom.h"
#include "platform/html/tests/reference_markdown.h"
#include "program_devices.h"
#include "testing/fakeserver/model_routes.h"
#include "testing/fakeserver/web_routes.h"
#include "testing/tcp_relay.h"

namespace nimbrel::program::testing {
namespace {

// UTC to match the TZ=UTC of the runs: the dates the program writes into names are compared with
// this one.
std::string today_utc() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

class CaptureProgram : public DevicesProgram {
 protected:
  void SetUp() override {
    DevicesProgram::SetUp();
    const json created = run(alpha, "vault_create", {{"server", server->url()}, {"name", "Mine"}});
    ASSERT_TRUE(created.is_object());
    a = created["id"];
    server->with_model([&](fakeserver::Model& m) {
      for (const auto& [id, user] : m.users) c = m.add_vault("Cloud", id);
    });
    run(alpha, "vaults_list", json::object());
    ASSERT_EQ(run(alpha, "vault_add_copy", {{"vault", a}, {"path", alpha.copy.string()}})["mode"], "copy");
  }
  json on(const std::string& name, json args) { return run(alpha, name, args); }
  std::string fails(const std::string& name, json args) {
    const json e = failure(alpha, name, args);
    return e.value("code", "") + ": " + e.value("message", "");
  }
  // Lets one set of expectations serve both kinds of vault: A is read from its folder, another
  // vault from the server's model. A file absent there reads as a marker text, which then shows in
  // the failed comparison.
  std::string file(const std::string& vault, const std::string& path) {
    if (vault == a) return read_bytes(alpha.copy / path);
    return server->with_model([&](fakeserver::Model& m) { return m.file_bytes(vault, path).value_or("<missing>"); });
  }
  std::string a, c;
  const std::string today = today_utc();
};

TEST_F(CaptureProgram, TextFilesAndQuickCaptures) {
  // Both rounds expect the same paths and bytes, whichever way the program reaches the vault. Each
  // vault starts without captures, so the exact daily page can be compared.
  for (const std::string& vault : {a, c}) {
    SCOPED_TRACE(vault == a ? "local copy" : "server only");
    // The first line of the text becomes the title and part of the file name. Of the tags,
    // "#ideas" loses its mark and the blank one is dropped. The note stands above the text, which
    // is kept whole, its first line included.
    const json page = on("capture_source", {{"vault", vault}, {"item", {{"kind", "text"}, {"text", "Buy milk\nand bread"}}},
                                            {"note", "read later"}, {"tags", {"#ideas", " "}}});
    EXPECT_EQ(page, json({{"path", "Sources/" + today + " Buy milk.md"}}));
    EXPECT_EQ(file(vault, "Sources/" + today + " Buy milk.md"),
              "---\ntitle: \"Buy milk\"\ntags: [\"ideas\"]\ncaptured: " + today + "\nlinks: []\n---\nread later\n\nBuy milk\nand bread\n");
    // The daily page is created with its heading and section on the first capture; the link leaves
    // out .md and shows the title.
    EXPECT_EQ(file(vault, "Daily/" + today + ".md"),
              "# " + today + "\n\n## Captured\n\n- [[Sources/" + today + " Buy milk|Buy milk]]\n");

    // A file the shell took into intake: saved under its name, its page beside it, the copy gone.
    const auto intake = alpha.data / "intake" / (codec::Ulid::generate().to_string() + "-report.pdf");
    // The intake name is a ULID, a hyphen and the file's own name. The prefix is cut off on
    // saving, so the vault gets report.pdf.
    write_bytes(intake, "%PDF-1.4 report");
    EXPECT_EQ(on("capture_source", {{"vault", vault}, {"item", {{"kind", "file"}, {"path", intake.string()}}}}),
              json({{"path", "Sources/report.pdf.md"}}));
    EXPECT_EQ(file(vault, "Sources/report.pdf"), "%PDF-1.4 report");
    EXPECT_NE(file(vault, "Sources/report.pdf.md").find("attachment: \"report.pdf\""), std::string::npos);
    // The program takes over the file: once saved in the vault, it is removed from intake.
    EXPECT_FALSE(std::filesystem::exists(intake));

    // Quick captures: the daily section newest first, an area page, a file with a note.
    EXPECT_EQ(on("capture_save", {{"vault", vault}, {"item", {{"kind", "text"}, {"text", "first"}}}}),
              json({{"path", "Daily/" + today + ".md"}}));
    on("capture_save", {{"vault", vault}, {"item", {{"kind", "text"}, {"text", "second"}}}});
    const std::string daily = file(vault, "Daily/" + today + ".md");
    // New lines go to the top of their section, so "second" stands directly above "first".
    EXPECT_NE(daily.find("- second\n- first\n"), std::string::npos) << daily;
    const json area = on("capture_save", {{"vault", vault}, {"area", "Projects"}, {"item", {{"kind", "text"}, {"text", "Plan the garden"}}}});
    EXPECT_EQ(area["path"], "Sources/Projects/" + today + " Plan the garden.md");
    const auto photo = alpha.data / "intake" / (codec::Ulid::generate().to_string() + "-photo.png");
    write_bytes(photo, "png bytes");
    const json saved = on("capture_save", {{"vault", vault}, {"note", "the shed"},
                                           {"item", {{"kind", "file"}, {"path", photo.string()}, {"name", "photo.png"}}}});
    EXPECT_TRUE(saved["path"].get<std::string>().starts_with("Sources/Inbox/")) << saved;
    EXPECT_FALSE(std::filesystem::exists(photo));
  }
  // Saving removes the source file, so a path outside intake has to be refused before the file is
  // touched.
  EXPECT_EQ(fails("capture_source", {{"vault", a}, {"item", {{"kind", "file"}, {"path", "/etc/hostname"}}}}),
            "bad_request: a file item must come from the shell's intake");
  EXPECT_EQ(fails("capture_save", {{"vault", a}, {"area", "a/b"}, {"item", "x"}}), "bad_request: an area is one folder name");
}

// A chat about a link on this device's model: the conversation is titled after the note, and
// the note with the link is its first message, answered by the scripted model.
TEST_F(CaptureProgram, ChatAboutALinkOnADeviceEndpoint) {
  on("providers_put", {{"id", "local"}, {"provider", {{"baseUrl", server->url()}, {"defaultModel", "m1"}}}});
  // The reply is a stream of server-sent events, each ended by a blank line: a piece of text, a
  // chunk with the reason for stopping, and the [DONE] mark that ends a chat completion stream.
  const std::string reply =
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"a post about gardens\"}}]}\n\n"
      "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  fakeserver::script_model_replies(*server, fakeserver::chat_completions_path, {fakeserver::ModelReply::of(reply)});
  const json summary = on("capture_chat", {{"item", {{"kind", "url"}, {"url", "https://example.org/garden"}}},
                                           {"note", "what is this?"}});
  EXPECT_EQ(summary["title"], "what is this") << summary;
  EXPECT_EQ(summary["endpoint"], "device:local");
  const json stored = on("chat_get", {{"conversation", summary["id"]}});
  // Another run reads the conversation, so two messages mean that the question and the complete
  // answer were stored before the first run ended.
  ASSERT_EQ(stored["messages"].size(), 2u) << stored;
  EXPECT_EQ(stored["messages"][0]["content"], "what is this?\n\nhttps://example.org/garden");
  EXPECT_EQ(stored["messages"][1]["content"], "a post about gardens");
  EXPECT_EQ(fails("capture_chat", {{"item", "x"}, {"space", "Nowhere"}}), "not_found: no space Nowhere");
}

TEST_F(CaptureProgram, FolderAndRadicaleImports) {
  const auto outside = temp / "outside";
  write_bytes(outside / "a.md", "a");
  write_bytes(outside / "notes" / "b.md", "b");
  write_bytes(outside / ".obsidian" / "app.json", "{}");
  // A dry run needs no vault: it counts the two notes it would write and reports the hidden folder
  // as one skipped item, with a slash after its name.
  const json dry = on("import_run", {{"source", "folder"}, {"path", outside.string()}, {"dryRun", true}});
  EXPECT_EQ(dry["collections"][0]["written"], 2);
  EXPECT_EQ(dry["skipped"][0]["item"], ".obsidian/");
  const json args = {{"source", "folder"}, {"path", outside.string()}, {"vault", a}};
  EXPECT_EQ(on("import_run", args)["collections"][0]["written"], 2);
  EXPECT_EQ(read_bytes(alpha.copy / "notes" / "b.md"), "b");
  // Contents are compared, so a repeated import counts the same files as unchanged and writes
  // none.
  const json again = on("import_run", args);
  EXPECT_EQ(again["collections"][0]["unchanged"], 2);
  EXPECT_EQ(again["collections"][0]["written"], 0);
  // An import does not overwrite: a.md differs from the vault's copy now, so it is listed as
  // failed with a reason, and the vault keeps "a".
  write_bytes(outside / "a.md", "changed outside");
  EXPECT_EQ(on("import_run", args)["collections"][0]["failed"],
            json::parse(R"([{"item": "a.md", "reason": "a.md is already in the vault with other content"}])"));
  EXPECT_EQ(read_bytes(alpha.copy / "a.md"), "a");
  // The report's keys in byte order.
  EXPECT_EQ(dry.dump().substr(0, 16), R"({"collections":[)");
  EXPECT_EQ(fails("import_run", {{"source", "notes"}, {"path", outside.string()}, {"vault", a}}),
            "bad_request: unknown import source notes");
  EXPECT_EQ(fails("import_run", {{"source", "folder"}, {"path", outside.string()}, {"vault", c}}),
            "bad_request: keep a local copy of that vault first; imports write into the copy and sync from there");

  // A storage folder made by Radicale itself, imported twice.
  const auto storage = temp / "radicale";
  ASSERT_EQ(std::system(("/usr/bin/python3 " NIMBREL_SOURCE_DIR "/testing/e2e/radicale_storage.py '" + storage.string() + "'").c_str()), 0);
  // Both kinds come from one storage folder, and each source picks out its own single collection
  // of two items. The first round writes them; the second has to recognise them as unchanged.
  for (int round = 0; round < 2; ++round) {
    const json calendars = on("import_run", {{"source", "calendars"}, {"path", storage.string()}, {"vault", a}});
    ASSERT_EQ(calendars["collections"].size(), 1u) << calendars;
    EXPECT_EQ(calendars["collections"][0][round == 0 ? "written" : "unchanged"], 2) << calendars;
    const json contacts = on("import_run", {{"source", "contacts"}, {"path", storage.string()}, {"vault", a}});
    ASSERT_EQ(contacts["collections"].size(), 1u) << contacts;
    EXPECT_EQ(contacts["collections"][0][round == 0 ? "written" : "unchanged"], 2) << contacts;
  }
  const std::string target = on("import_run", {{"source", "calendars"}, {"path", storage.string()}, {"vault", a}})
                                 ["collections"][0]["target"];
  EXPECT_TRUE(std::filesystem::exists(alpha.copy / target / "calendar.yaml")) << target;
}

// Only in a network namespace of its own: the web side on 93.184.216.34, loopback refused.
class CaptureProgramWeb : public CaptureProgram {
 protected:
  // Skipping returns from here, before the base fixture is set up, and the test body does not run.
  void SetUp() override {
    // The machine's own namespace has more links than lo; the test then does nothing.
    if (std::system("test \"$(ip -o link show | wc -l)\" = 1") != 0) GTEST_SKIP() << "needs its own network namespace";
    // Adding fails if an earlier test in this namespace already set the address; the grep then
    // accepts it. It must be there before the relay can listen on it.
    ASSERT_EQ(std::system("ip addr add 93.184.216.34/32 dev lo 2>/dev/null || ip addr show dev lo | grep -q 93.184.216.34"), 0);
    CaptureProgram::SetUp();
    // Port 80 on the public address leads to the fake server, so the URLs in the tests need no
    // port. The base setup has to come first, as the relay needs the port of a running server.
    relay = std::make_unique<nimbrel::testing::TcpRelay>("93.184.216.34", 80, static_cast<std::uint16_t>(server->port()));
    ASSERT_TRUE(relay->ok());
  }
  // The page's copy as the reference extractor and converter (testing/pageref) make it.
  std::string reference_markdown(const std::filesystem::path& page, const std::string& address) {
    const auto list = temp / "oracle.txt";
    write_bytes(list, page.string() + "\t" + address + "\n");
    const auto answer = temp / "oracle.json";
    const std::string command = "NODE_PATH=/usr/share/nodejs node " NIMBREL_SOURCE_DIR "/testing/pageref/page_oracle.mjs '" +
                                list.string() + "' > '" + answer.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the reference extractor did not run (scripts/install-deps)";
    // Exceptions are off: output that is no JSON gives a discarded value, which is not an array,
    // and the function returns an empty text. The comparison in the test then fails instead of the
    // parse throwing.
    const json out = json::parse(read_bytes(answer), nullptr, false);
    return out.is_array() && !out.empty() && out[0].is_object() ? out[0].value("markdown", "") : "";
  }
  std::unique_ptr<nimbrel::testing::TcpRelay> relay;
};

TEST_F(CaptureProgramWeb, LinksFromTheWeb) {
  const char* const article = R"(<html><head><title>Field notes</title></head><body><nav>Home</nav><article>
<h1>Field notes</h1><p>The first paragraph of the article tells what the field looked like in spring, with enough words
to count as prose for a reader that looks for the main text, and a <a href="/more">link onwards</a>.</p>
<p>A second paragraph, again long enough to matter, speaks of the birds, the grass, the weather and the people who
walked past during the afternoon, with commas, so that the scoring finds the article here.</p></article></body></html>)";
  fakeserver::set_web_page(*server, "notes.html", {.body = article});
  fakeserver::set_web_page(*server, "paper.pdf", {.content_type = "application/pdf", .body = "%PDF-1.7"});
  // The declared length is 50 x 1,048,576 + 1, one byte over the limit, while the body has four
  // bytes: the refusal must come from the announced size.
  fakeserver::set_web_page(*server, "big.pdf", {.content_type = "application/pdf", .body = "%PDF", .declared_length = 52'428'801});
  server->clear_log();
  const json copy = on("capture_source", {{"vault", a}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", "http://93.184.216.34/web/notes.html"}}}});
  // A "note" in the answer reports what could not be kept; a complete capture has none.
  EXPECT_FALSE(copy.contains("note")) << copy;
  const std::string page = file(a, copy["path"]);
  EXPECT_NE(page.find("\n## Copy\n\n"), std::string::npos) << page;
  EXPECT_NE(page.find("The first paragraph"), std::string::npos) << page;
  EXPECT_NE(page.find("[link onwards](http://93.184.216.34/more)"), std::string::npos) << page;

  // The fake server really listens there, so a request that was let through would succeed and show
  // in the log.
  const std::string loopback = "http://127.0.0.1:" + std::to_string(server->port()) + "/web/notes.html";
  server->clear_log();
  EXPECT_EQ(on("capture_source", {{"vault", a}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", loopback}}}})["note"],
            "Saved the link only: the page could not be fetched (that address is not on the public internet)");
  // An empty log proves that the address was refused before a request was sent, not after an
  // answer.
  EXPECT_TRUE(server->requests().empty());

  EXPECT_FALSE(on("capture_source", {{"vault", a}, {"item", {{"kind", "url"}, {"url", "http://93.184.216.34/web/paper.pdf"}}}}).contains("note"));
  EXPECT_EQ(read_bytes(alpha.copy / "Sources/paper.pdf"), "%PDF-1.7");
  EXPECT_EQ(on("capture_source", {{"vault", a}, {"item", {{"kind", "url"}, {"url", "http://93.184.216.34/web/big.pdf"}}}})["note"],
            "Saved the link only: the PDF could not be downloaded (larger than 50 MB)");
  // Host names do not resolve in this namespace, so the lookup fails; the link is still saved. The
  // reason in the parentheses is left open.
  const std::string video = on("capture_source", {{"vault", a}, {"item", {{"kind", "url"}, {"url", "https://www.youtube.com/watch?v=x"}}}})["note"];
  EXPECT_TRUE(video.starts_with("Saved without the video's details: the lookup failed (")) << video;
  // A real page, copied as the reference extractor and converter make it (but for our escaping
  // of "<", our resolving of links to places on the page itself and our pipe tables).
  const std::filesystem::path json_page =
      std::filesystem::path(NIMBREL_REFERENCE_CACHE) / "python3.11-doc/usr/share/doc/python3.11/html/library/json.html";
  ASSERT_TRUE(std::filesystem::exists(json_page)) << "run scripts/install-deps";
  const std::string address = "http://93.184.216.34/web/json.html";
  fakeserver::set_web_page(*server, "json.html", {.body = read_bytes(json_page)});
  const json real = on("capture_source", {{"vault", a}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", address}}}});
  ASSERT_FALSE(real.contains("note")) << real;
  const std::string text = file(a, real["path"]);
  const auto at = text.find("\n## Copy\n\n");
  ASSERT_NE(at, std::string::npos);
  // Ten characters are the heading with the line break before it and the two after it. The line
  // breaks at the end are cut because the comparison is about the content.
  std::string ours = text.substr(at + 10);
  while (!ours.empty() && ours.back() == '\n') ours.pop_back();
  const std::string theirs = reference_markdown(json_page, address);
  // Both texts go through the same rewriting, which evens out the differences named above before
  // they are compared.
  EXPECT_EQ(html::test::as_the_reference_writes(ours, address), html::test::as_the_reference_writes(theirs, address));

  // The server-only vault takes a copy as well.
  EXPECT_FALSE(on("capture_source", {{"vault", c}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", "http://93.184.216.34/web/notes.html"}}}})
                   .contains("note"));
}

// The text in that Python codec, by Python.
std::string encoded(const std::string& text, const std::string& codec) {
  // The text goes in as UTF-8 on standard input and the bytes come back on standard output; the
  // codec is an argument, so nothing needs quoting. In cp1252, for example, an é of two bytes
  // comes back as the one byte E9.
  const auto run = nimbrel::testing::run_program(
      {"/usr/bin/python3", "-c", "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode().encode(sys.argv[1]))", codec},
      {.input = text});
  // ASSERT needs a function that returns nothing, so a failed run is recorded here and an empty
  // text returned.
  EXPECT_TRUE(run && run->exit_code == 0) << codec;
  return run ? run->output : std::string();
}

// Splits at white space, so line wrapping by another tool makes no difference to the words.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Text after the copy's heading, to the end of the page. A page without that section gives an
// empty text, so a search in it fails in the test.
std::string copy_section(const std::string& page) {
  const auto at = page.find("\n## Copy\n\n");
  return at == std::string::npos ? std::string() : page.substr(at + 10);
}

// A page and its file name in the charset that the answer or the page names: windows-1252 by
// the answer's header, Shift_JIS and Latin-1 by the page's own declarations, UTF-8 by a
// byte-order mark over a header that says otherwise. Python's readability finds the same title
// and the words of the same paragraphs (in the copy as pandoc reads it), reading the declared
// pages itself and the others in the answer's or the mark's charset.
TEST_F(CaptureProgramWeb, PagesInTheirCharset) {
  struct Case {
    // codec writes the served bytes; python_reads is the codec Python decodes them with. Left
    // empty, readability gets the raw bytes and has to find the page's declaration itself.
    std::string file, title, head, content_type, codec, python_reads;  // python_reads: "" for the bytes as they are
    std::string sentence;
  };
  // Each sentence holds characters that betray a wrong choice. The euro sign, curly quotes and
  // dash of windows-1252 occupy bytes that ISO-8859-1 gives to control characters. The backslash
  // and tilde in the Japanese text are bytes that some Shift_JIS tables read as yen sign and
  // overline. The last page starts with the UTF-8 mark, while its header claims ISO-8859-1; the
  // mark has to win.
  const Case cases[] = {
      {"cp1252.html", "Caf\u00E9 cr\u00E8me \u00E0 la carte", "", "text/html; charset=windows-1252", "cp1252", "cp1252",
       "Le caf\u00E9 cr\u00E8me co\u00FBte 3\u20AC, \u201C\u00E0 emporter\u201D ou sur place \u2014 un plaisir du matin."},
      {"sjis.html", "\u65E5\u672C\u8A9E\u306E\u8A18\u4E8B", "<meta charset=\"Shift_JIS\">", "text/html", "shift_jis", "",
       "\u3053\u308C\u306F\u65E5\u672C\u8A9E\u3067\u66F8\u304B\u308C\u305F\u8A18\u4E8B\u3067\u3059\u3002C:\\temp ~ "
       "\u30D1\u30B9\u3082\u305D\u306E\u307E\u307E\u3067\u3059\u3002"},
      {"latin1.html", "\u00DCber Gr\u00F6\u00DFe und Ma\u00DFe",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">", "text/html", "latin-1", "",
       "Die Gr\u00F6\u00DFe der T\u00FCr ist \u00FCblich, sagt der M\u00FCller, und die Stra\u00DFe ist breit."},
      {"bom.html", "\u00C6r\u00F8 og \u00D8lfarve", "", "text/html; charset=iso-8859-1", "utf-8-sig", "utf-8-sig",
       "P\u00E5 \u00C6r\u00F8 maler man med \u00F8lfarve, siger man, og det g\u00F8r man gerne om sommeren."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string body;
    for (int i = 0; i < 6; ++i) body += "<p>" + c.sentence + " " + c.sentence + "</p>\n";
    const std::string html = "<html><head>" + c.head + "<title>" + c.title + "</title></head><body><nav>Home</nav><article><h1>" +
                             c.title + "</h1>\n" + body + "</article></body></html>";
    const std::string bytes = encoded(html, c.codec);
    // Guards the case itself: if encoding changed nothing, reading the page as UTF-8 would pass
    // without the charset being honoured.
    ASSERT_NE(bytes, html);
    const auto served = temp / c.file;
    write_bytes(served, bytes);
    fakeserver::set_web_page(*server, c.file, {.content_type = c.content_type, .body = bytes});
    const json copy = on("capture_source", {{"vault", a}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", "http://93.184.216.34/web/" + c.file}}}});
    ASSERT_FALSE(copy.contains("note")) << copy;
    EXPECT_EQ(copy["path"], "Sources/" + today + " " + c.title + ".md");
    const std::string page = file(a, copy["path"]);
    EXPECT_EQ(page.find("\uFFFD"), std::string::npos) << page;
    const std::string ours = copy_section(page);

    // Prints the title on the first line and the text of the paragraphs after it, so the output is
    // split at its first line break below.
    const std::string script =
        "import sys, lxml.html; from readability import Document; raw = open(sys.argv[1], 'rb').read(); "
        "d = Document(raw.decode(sys.argv[2]) if sys.argv[2] else raw); "
        "sys.stdout.write(d.title() + '\\n' + ' '.join(p.text_content() for p in lxml.html.fromstring(d.summary()).iter('p')))";
    const auto python = nimbrel::testing::run_program({"/usr/bin/python3", "-c", script, served.string(), c.python_reads});
    ASSERT_TRUE(python && python->exit_code == 0) << "python3-readability is needed for this test";
    const std::string title = python->output.substr(0, python->output.find('\n'));
    EXPECT_EQ(title, c.title);
    // Rendering our Markdown to plain text removes escapes and markup, which would otherwise make
    // words differ from Python's.
    const auto text = nimbrel::testing::run_program({"pandoc", "-f", "gfm", "-t", "plain"}, {.input = ours});
    ASSERT_TRUE(text && text->exit_code == 0) << "pandoc is needed for this test";
    const auto mine = words_of(text->output);
    const std::multiset<std::string> have(mine.begin(), mine.end());
    // One direction is checked: the words Python finds must be in our copy. Further words on our
    // side, such as a heading's, do no harm.
    for (const auto& w : words_of(python->output.substr(python->output.find('\n') + 1))) EXPECT_TRUE(have.contains(w)) << w << " in " << ours;
  }
}

// An answer that is no web page keeps only its link, with a notice naming its type, and its
// body is not read; plain text is kept as it is, line by line; an answer without a type is
// read as a page, as before.
TEST_F(CaptureProgramWeb, AnswersThatAreNoPage) {
  // The length is given because the bytes contain zeros, at which a plain C string would end.
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  fakeserver::set_web_page(*server, "pic.png", {.content_type = "image/png", .body = png});
  // The parameter after the type must not appear in the notice, nor the capitals of the next
  // entry. The markup inside the JSON must not make it a page.
  fakeserver::set_web_page(*server, "data", {.content_type = "application/json; charset=utf-8", .body = R"({"a": "<p>x</p>"})"});
  fakeserver::set_web_page(*server, "logo.svg", {.content_type = "Image/SVG+XML", .body = "<svg><text>Logo</text></svg>"});
  // Too long by one byte as well, yet the expected notice names the type and not the size: the
  // type is decided first.
  fakeserver::set_web_page(*server, "big.bin", {.content_type = "application/octet-stream", .body = "x", .declared_length = 52'428'801});
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"pic.png", "image/png"}, {"data", "application/json"}, {"logo.svg", "image/svg+xml"}, {"big.bin", "application/octet-stream"}}) {
    SCOPED_TRACE(name);
    const std::string address = "http://93.184.216.34/web/" + name;
    const json saved = on("capture_source", {{"vault", a}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", address}}}});
    EXPECT_EQ(saved["note"], "Saved the link only: the address gives " + type + ", not a web page");
    const std::string page = file(a, saved["path"]);
    EXPECT_NE(page.find("source: " + address + "\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("## Copy"), std::string::npos) << page;
  }

  // Traced through: CRLF becomes LF, the indentation and the script tag stay as text, and byte E9
  // is read as é by the header's charset. The text contains a line of three backticks, so the
  // block around it needs four, or that line would end it.
  const std::string text = "Notes from the field\r\n\r\n  indented <script>alert(1)</script>\r\n```\nCaf\xE9\n";
  fakeserver::set_web_page(*server, "notes.txt", {.content_type = "text/plain; charset=windows-1252", .body = text});
  const json plain = on("capture_source", {{"vault", a}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", "http://93.184.216.34/web/notes.txt"}}}});
  ASSERT_FALSE(plain.contains("note")) << plain;
  EXPECT_EQ(plain["path"], "Sources/" + today + " notes.md");
  EXPECT_EQ(copy_section(file(a, plain["path"])),
            "````\nNotes from the field\n\n  indented <script>alert(1)</script>\n```\nCaf\u00E9\n````\n");

  fakeserver::set_web_page(*server, "untyped.html", {.content_type = "", .body = "<html><head><title>Untyped</title></head><body><article><p>" +
                                                                                     std::string(40, 'w') + " plain words of an article, long enough.</p></article></body></html>"});
  const json untyped = on("capture_source", {{"vault", a}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", "http://93.184.216.34/web/untyped.html"}}}});
  EXPECT_FALSE(untyped.contains("note")) << untyped;
  EXPECT_NE(copy_section(file(a, untyped["path"])).find("plain words of an article"), std::string::npos);
}

// Answers that name no type: a picture, an archive or other binary bytes keep the link only,
// named by the type file(1) gives their bytes; an untyped PDF is kept as a PDF. A page that
// declares no charset reads as a browser reads it (windows-1252 for bytes that are not UTF-8,
// by Python's codec), title and file name included; one that declares it past the first
// 1,024 bytes is read again in it.
TEST_F(CaptureProgramWeb, AnswersThatSayNothingOfThemselves) {
  // The explicit lengths keep the zero bytes inside the strings; without them each would end at
  // its first zero.
  const std::vector<std::string> pictures = {
      std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 29),
      std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20),
      std::string("GIF89a\x01\0\x01\0\x80\0\0\xFF\xFF\xFF\0\0\0!", 20),
      std::string("RIFF\x1A\0\0\0WEBPVP8L\x0D\0\0\0/\0\0\0\x10\x07\x10\x11\x11\x88\x88\xFE\x07\0", 34),
  };
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    // The expected type comes from another tool reading the same bytes, so the test holds no table
    // of its own. The first output line is the type.
    const auto magic = nimbrel::testing::run_program({"file", "--brief", "--mime-type", "-"}, {.input = pictures[i]});
    ASSERT_TRUE(magic && magic->exit_code == 0) << "file(1) is needed for this test";
    const std::string type = magic->output.substr(0, magic->output.find('\n'));
    SCOPED_TRACE(type);
    // No extension in the address, so the bytes are the one hint to the type.
    const std::string name = "untyped" + std::to_string(i);
    fakeserver::set_web_page(*server, name, {.content_type = "", .body = pictures[i]});
    const json saved = on("capture_source", {{"vault", a}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", "http://93.184.216.34/web/" + name}}}});
    EXPECT_EQ(saved["note"], "Saved the link only: the address gives " + type + ", not a web page");
    EXPECT_EQ(file(a, saved["path"]).find("## Copy"), std::string::npos);
  }
  // Neither the header nor the address says PDF; a .pdf name in the page therefore shows that the
  // bytes were recognised.
  fakeserver::set_web_page(*server, "paper", {.content_type = "", .body = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"});
  const json pdf = on("capture_source", {{"vault", a}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", "http://93.184.216.34/web/paper"}}}});
  EXPECT_FALSE(pdf.contains("note")) << pdf;
  EXPECT_NE(file(a, pdf["path"]).find(".pdf"), std::string::npos) << file(a, pdf["path"]);

  const std::string title = "\u0421\u0442\u0430\u0442\u044C\u044F \u0434\u043B\u044F \u043F\u0440\u043E\u0432\u0435\u0440\u043A\u0438";
  const std::string sentence = "\u042D\u0442\u043E \u0442\u0435\u043A\u0441\u0442 \u0441\u0442\u0430\u0442\u044C\u0438, "
                               "\u0434\u043E\u0441\u0442\u0430\u0442\u043E\u0447\u043D\u043E \u0434\u043B\u0438\u043D\u043D\u044B\u0439.";
  // Gives the text as someone sees it who reads bytes of one codec in another. The Cyrillic letter
  // С is byte D1 in cp1251, and D1 in cp1252 is Ñ. With the same codec twice the text comes back
  // unchanged. The letters used here lie at C0 to FF in cp1251, where cp1252 has a character for
  // each byte, so the decoding does not fail.
  const auto read_as = [](const std::string& text, const std::string& written, const std::string& read) {
    const auto run = nimbrel::testing::run_program({"/usr/bin/python3", "-c",
                                                    "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode()"
                                                    ".encode(sys.argv[1]).decode(sys.argv[2]).encode())",
                                                    written, read},
                                                   {.input = text});
    EXPECT_TRUE(run && run->exit_code == 0);
    return run ? run->output : std::string();
  };
  std::string body;
  for (int i = 0; i < 6; ++i) body += "<p>" + sentence + " " + sentence + " " + sentence + "</p>\n";
  // The first page declares nothing and is expected in cp1252, misread letters included. In the
  // second, 1,100 spaces push the declaration past byte 1,024, so a look at the start alone would
  // miss it; the text must still come out in cp1251.
  const struct {
    std::string file, head, read;
  } pages[] = {
      {"bare.html", "", "cp1252"},
      {"late.html", "<style>" + std::string(1100, ' ') + "</style><meta charset=\"windows-1251\">", "cp1251"},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.file);
    const std::string html = "<html><head>" + p.head + "<title>" + title + "</title></head><body><article><h1>" + title +
                             "</h1>\n" + body + "</article></body></html>";
    // Both pages are sent as cp1251 bytes and the header names no charset, so the difference in
    // the outcome comes from the page's head.
    fakeserver::set_web_page(*server, p.file, {.content_type = "text/html", .body = encoded(html, "cp1251")});
    const json copy = on("capture_source", {{"vault", a}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", "http://93.184.216.34/web/" + p.file}}}});
    ASSERT_FALSE(copy.contains("note")) << copy;
    EXPECT_EQ(copy["path"], "Sources/" + today + " " + read_as(title, "cp1251", p.read) + ".md");
    const std::string page = file(a, copy["path"]);
    EXPECT_EQ(page.find("\uFFFD"), std::string::npos) << page;
    EXPECT_NE(copy_section(page).find(read_as(sentence, "cp1251", p.read)), std::string::npos) << page;
  }
  // Plain text has no place to declare a charset, so without one in the header it falls back to
  // windows-1252 like the bare page.
  const std::string text = encoded("\u0417\u0430\u043C\u0435\u0442\u043A\u0438 \u0441 \u043F\u043E\u043B\u044F\n", "cp1251");
  fakeserver::set_web_page(*server, "field.txt", {.content_type = "text/plain", .body = text});
  const json plain = on("capture_source", {{"vault", a}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", "http://93.184.216.34/web/field.txt"}}}});
  ASSERT_FALSE(plain.contains("note")) << plain;
  EXPECT_NE(copy_section(file(a, plain["path"])).find(read_as("\u0417\u0430\u043C\u0435\u0442\u043A\u0438 \u0441 \u043F\u043E\u043B\u044F", "cp1251", "cp1252")),
            std::string::npos);
}

// The article's Markdown keeps what the page says: links and pictures read against its
// <base href>, a <pre> without <code> as a code block of its lines, the language of a code
// block, a table with a header row as a table; a heading's pilcrow link is left out. As the
// reference extractor in the browser's document model reads the page, and as pandoc reads the
// Markdown back.
TEST_F(CaptureProgramWeb, TheArticleKeepsWhatThePageSays) {
  // Placed before and after the special elements, so that the extractor takes them as part of one
  // long article.
  std::string prose;
  for (int i = 0; i < 4; ++i) {
    prose += "<p>The tool reads the configuration, checks each entry in turn, and writes what it found to the log, "
             "so that a person can follow what happened, step by step, long after the run.</p>\n";
  }
  // The base address lies on another host than the page. A link resolved against the page's own
  // address would therefore differ visibly: guide.html has to end up under the v2 folder of the
  // base host.
  const std::string html =
      "<html><head><base href=\"https://docs.example.net/v2/\"><title>Using the tool</title></head><body><nav>Menu</nav>"
      "<article><h1>Getting started<a class=\"headerlink\" href=\"#top\" title=\"Link\">\u00B6</a></h1>\n" + prose +
      "<h2>Install <a href=\"#install\">\U0001F517</a></h2>\n"
      "<p>Read <a href=\"guide.html\">the guide</a> first. <img src=\"img/d.png\" alt=\"diagram\"></p>\n"
      "<pre>$ tool --check\n    checked 3 entries\n\nall well</pre>\n"
      "<pre><code class=\"hljs language-python\">print('hi')\nif x:\n    y()\n</code></pre>\n"
      "<table><thead><tr><th>Name</th><th>Value</th></tr></thead><tbody><tr><td>depth</td><td>3</td></tr>"
      "<tr><td>mode</td><td><code>a|b</code></td></tr></tbody></table>\n" + prose + "</article></body></html>";
  const std::string address = "http://93.184.216.34/web/tool.html";
  fakeserver::set_web_page(*server, "tool.html", {.body = html});
  const json copy = on("capture_source", {{"vault", a}, {"keep", "copy"}, {"item", {{"kind", "url"}, {"url", address}}}});
  ASSERT_FALSE(copy.contains("note")) << copy;
  std::string ours = copy_section(file(a, copy["path"]));
  while (!ours.empty() && ours.back() == '\n') ours.pop_back();
  // The h1 comes out at level two, like the h2. From the class "hljs language-python" the block
  // takes the word python. The pipe in the table cell is escaped, since a bare one would end the
  // cell.
  for (const char* part : {"## Getting started\n", "## Install\n",
                           "Read [the guide](https://docs.example.net/v2/guide.html) first. ![diagram](https://docs.example.net/v2/img/d.png)",
                           "```\n$ tool --check\n    checked 3 entries\n\nall well\n```",
                           "```python\nprint('hi')\nif x:\n    y()\n```",
                           "| Name | Value |\n| --- | --- |\n| depth | 3 |\n| mode | `a\\|b` |"}) {
    EXPECT_NE(ours.find(part), std::string::npos) << part << "\nin\n" << ours;
  }
  // Both signs occur in the page only as the text of heading links, so finding one means that such
  // a link was kept.
  EXPECT_EQ(ours.find("\u00B6"), std::string::npos);
  EXPECT_EQ(ours.find("\U0001F517"), std::string::npos);

  const auto page = temp / "tool.html";
  write_bytes(page, html);
  const std::string theirs = reference_markdown(page, address);
  EXPECT_EQ(html::test::as_the_reference_writes(ours, address), html::test::as_the_reference_writes(theirs, address));

  // Without highlighting, pandoc leaves the code as plain text, with the language as the class of
  // the pre.
  const auto pandoc = nimbrel::testing::run_program({"pandoc", "-f", "gfm", "-t", "html", "--no-highlight"}, {.input = ours});
  ASSERT_TRUE(pandoc && pandoc->exit_code == 0) << "pandoc is needed for this test";
  auto read = html::parse_document(pandoc->output);
  ASSERT_TRUE(read);
  std::vector<std::string> blocks, cells;
  for (const html::Node* pre : (*read)->descendants("pre")) {
    blocks.push_back(std::string(pre->attribute("class").value_or("")) + ":" + pre->text_content());
  }
  // Header cells are collected before body cells, which sets the order of the list expected below.
  for (const char* tag : {"th", "td"}) {
    for (const html::Node* cell : (*read)->descendants(tag)) cells.push_back(cell->text_content());
  }
  EXPECT_EQ(blocks, (std::vector<std::string>{":$ tool --check\n    checked 3 entries\n\nall well", "python:print('hi')\nif x:\n    y()"}));
  // The escaped pipe reads back as "a|b" in one cell, which shows that the table kept its two
  // columns.
  EXPECT_EQ(cells, (std::vector<std::string>{"Name", "Value", "depth", "3", "mode", "a|b"}));
}

}  // namespace
}  // namespace nimbrel::program::testing
