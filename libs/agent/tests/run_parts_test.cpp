/*
 * Checks the pieces an agent run is built from: its log, usage totals, citations, prompts,
 * uploads, scope and tools. The plain tests pass fixed inputs to one function and compare exact
 * text, so a changed word or JSON key fails them; two of them take the expected value from an
 * external program. The suites built on ToolFixture set up a request, services or policies first
 * and then call start or run, and after that read the scope, tools or run outcome. Small fake
 * policies and a fake delegated backend stand in for the services that would otherwise decide who
 * may see what.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "libs/agent/prompts.h"
#include "libs/agent/tests/tool_bench.h"
#include "libs/agent/vault_text.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"

namespace nimbrel::agent::testing {
namespace {

using nimbrel::testing::run_program;

// The hash is checked against the b3sum program, so a mistake in the log's own hashing can't hide
// in a copied constant. If the program can't run or fails, GTEST_SKIP leaves the whole test, so
// the later checks on errors, the end record and timestamps don't run either.
TEST(RunLogRecords, ToolResultsHoldLengthAndBlake3AsB3sumComputesIt) {
  RunLog log = RunLog::start(codec::Ulid::generate(), "", EndpointRef{EndpointRef::Device{"p"}}, {}, {});
  // The last sample is one character but two bytes in UTF-8, so a length counted in characters
  // would fail here.
  for (const std::string& output : {std::string(), std::string("abc"), std::string("\u00E9")}) {
    log.tool_result("c", "t", ToolOutcome(output));
    const auto& data = log.records.back().data;
    EXPECT_EQ(data["bytes"], output.size());
    auto sum = run_program({"/usr/bin/b3sum", "--no-names"}, {.input = output});
    if (!sum || sum->exit_code != 0) GTEST_SKIP() << "b3sum is not installed";
    // With --no-names b3sum prints just the hex digest and a newline, which is why a newline is
    // added to the logged hash.
    EXPECT_EQ(data["hash"].get<std::string>() + "\n", sum->output);
  }
  log.tool_result("c", "t", ToolOutcome(fail(invalid_argument("no such tool: X"))));
  // A failed tool call records a code and an error text. The JSON library sorts object keys by
  // default, so the expected string is in alphabetical order, not in the order the fields were
  // set.
  EXPECT_EQ(log.records.back().data.dump(),
            R"({"callId":"c","code":"invalid_arguments","error":"invalid arguments: no such tool: X","name":"t"})");
  log.end(JobStatus::ok, Usage{10, 5, std::nullopt});
  // A cost that is absent leaves no key at all in the record, neither null nor 0.
  EXPECT_EQ(log.records.back().data.dump(), R"({"status":"ok","usage":{"inputTokens":10,"outputTokens":5}})");
  // Equal timestamps are allowed, since two records can fall on the same clock tick; only going
  // backwards fails.
  for (std::size_t i = 1; i < log.records.size(); ++i) EXPECT_LE(log.records[i - 1].at, log.records[i].at);
}

TEST(RunTotals, CostsAddAndTokensSaturate) {
  Usage total;
  // 4294967000 + 1000 would be 4294968000, above the 32-bit maximum, so the sum stops at
  // 4294967295 and the later +1 leaves it there. Wrapping would give 704 and then 705. An absent
  // cost adds nothing: 0.25 + 0.5 = 0.75, which binary floating point holds exactly, so EXPECT_EQ
  // is fine.
  add_usage(total, {4294967000u, 1, 0.25});
  add_usage(total, {1000, 1, std::nullopt});
  add_usage(total, {1, 1, 0.5});
  EXPECT_EQ(total.input_tokens, 4294967295u);
  EXPECT_EQ(total.output_tokens, 3u);
  EXPECT_EQ(total.cost_usd, 0.75);
}

TEST(Citations, TargetsAndTitles) {
  // A target runs from an opening pair to the next closing pair, so the first one keeps its inner
  // brackets as "a [[b". Targets that are empty or blank before the bar are dropped,
  // "Page#Part|Shown" loses its heading and label, an embed counts like a link, and the unclosed
  // link at the end yields nothing.
  EXPECT_EQ(wiki_link_targets("[[a [[b]] [[]] [[ |x]] [[Page#Part|Shown]] ![[Image.png]] [[open"),
            (std::vector<std::string>{"a [[b", "Page", "Image.png"}));
  // Only a lower-case .md is cut off. A name that is nothing but the extension gives an empty
  // title, and a trailing slash is ignored.
  EXPECT_EQ(page_title("Notes/Readme.MD"), "Readme.MD");
  EXPECT_EQ(page_title(".md"), "");
  EXPECT_EQ(page_title("a/b/"), "b");
  PageMap pages;
  pages.add_page(codec::Ulid{}, "Wiki/Acme.md");
  pages.add_page(codec::Ulid{}, "Archive/Acme.md");
  // Both pages have the title Acme. The expected winner is the one added later, which is also the
  // first by path order.
  EXPECT_EQ(pages.lookup("Acme")->path, "Archive/Acme.md");
}

TEST(Prompts, TodayAgreesWithGnuDate) {
  // 23:30 UTC on Tuesday 2026-12-15 is already Wednesday in Berlin.
  const auto at = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours(23) + std::chrono::minutes(30);
  const std::string text = today_prompt(at, "Europe/Berlin");
  // The number is the same instant as `at`, in seconds since 1970. GNU date formats it
  // independently, so weekday, date and offset aren't taken from the code under test.
  auto gnu = run_program({"/usr/bin/env", "TZ=Europe/Berlin", "date", "-d", "@1797377400", "+%A, %Y-%m-%d (UTC%:z)"});
  ASSERT_TRUE(gnu && gnu->exit_code == 0);
  // The output has the form "Wednesday, 2026-12-16 (UTC+01:00)". Everything before " (" is the
  // date; the 11 characters from the bracket on are the offset, and the fixed length also leaves
  // out the trailing newline.
  EXPECT_EQ(text, "## Today\n\nToday is " + gnu->output.substr(0, gnu->output.find(" (")) +
                      "; the user's time zone is Europe/Berlin " + gnu->output.substr(gnu->output.find(" (") + 1, 11) +
                      ". Use this date for \"today\", \"this week\" and anything due or overdue.");
  EXPECT_NE(text.find("Wednesday, 2026-12-16"), std::string::npos);
  // An unknown zone doesn't fail the prompt: it falls back to UTC and says so in the text.
  const std::string fallback = today_prompt(at, "Mars/Base");
  EXPECT_NE(fallback.find("; the user's time zone is UTC"), std::string::npos) << fallback;
  EXPECT_FALSE(is_known_zone("../../etc/passwd"));
  // Zone names are matched with their exact case, even where a file system would accept either.
  EXPECT_FALSE(is_known_zone("europe/berlin"));
  {
    // Leading colons, a form TZ allows before a zone name, must be removed before the rest is used
    // as the name.
    nimbrel::testing::ScopedEnv tz("TZ", "::Asia/Tokyo");
    EXPECT_EQ(local_time_zone_name(), "Asia/Tokyo");
  }
}

TEST(Prompts, VaultSectionsDescribeOnlyWhatTheRunMayRead) {
  const codec::Ulid a = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  const codec::Ulid b = *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ");
  // Personal and the dot folder are missing from the expected top-level list, and "Wiki/People/",
  // a folder entry with no file in it, doesn't become a page type. Areas come from both
  // Deliverables and Sources, which is how Boats appears without a deliverable.
  PromptVault personal{a, LayoutKind::personal, {},
                       {"Daily/2024-05-01.md", "Deliverables/Acme/Acme.md", "Sources/Boats/x.pdf", "Wiki/concepts/c.md",
                        "Wiki/entities/e.md", "Wiki/People/", "Personal/alice/n.md", ".hidden/x.md"}};
  // The second vault has no files and leaves no trace: the text keeps the single heading "The
  // vault" instead of one heading per vault id.
  const std::string one = vault_prompt({personal, PromptVault{b, LayoutKind::personal, {}, {}}}, "alice");
  // The section is taken to the end of the prompt, so the comparison also fails if anything is
  // appended after it.
  const std::string section = one.substr(one.find("## The vault"));
  EXPECT_EQ(section,
            "## The vault\nLayout: personal.\nTop-level folders: Daily, Deliverables, Sources, Wiki.\n"
            "Areas (subjects): Acme, Boats.\n`Wiki/` page types (one folder each): concepts, entities; `Wiki/index.md` is "
            "the catalog.\nDaily notes: `Daily/YYYY-MM-DD.md`.\nSources (raw material, never edited): `Sources/<Area>/`.\n"
            "Subject pages: `Deliverables/<Subject>/<Subject>.md`.\nYour own folder: `Personal/alice/`.");
  EXPECT_TRUE(one.starts_with("## Working with the vault\n\n- For tasks"));
  // Empty/shared is granted but has no file, so it isn't listed among the readable areas. Only
  // Acme/internal has wiki pages, so only that tier gets a line on page types.
  PromptVault org{b, LayoutKind::organization, {"Acme/internal", "Acme/shared", "Empty/shared"},
                  {"Acme/internal/Wiki/t/x.md", "Acme/shared/a.md", "Calendar/Work/e.ics"}};
  const std::string two = vault_prompt({personal, org}, "alice");
  EXPECT_NE(two.find("## Vault " + a.to_string()), std::string::npos);
  EXPECT_NE(two.find("## Vault " + b.to_string() +
                     "\nLayout: organization; every area has a `shared` and an `internal` tier, each with its own `Wiki/`, "
                     "`Sources/` and `Deliverables/`.\nAreas and tiers you can read: Acme/internal, Acme/shared.\n"
                     "Other top-level folders: Calendar.\n`Acme/internal/Wiki/` page types (one folder each): t; "
                     "`Acme/internal/Wiki/index.md` is the catalog."),
            std::string::npos)
      << two;
  std::vector<std::string> many;
  // The 45 folders run from F100 to F144. The list is cut after 40 names, so F139 is the last one
  // before the ellipsis.
  for (int i = 0; i < 45; ++i) many.push_back("F" + std::to_string(100 + i) + "/x.md");
  const std::string capped = vault_prompt({PromptVault{a, LayoutKind::personal, {}, many}}, "alice");
  EXPECT_NE(capped.find("F139, \u2026."), std::string::npos);
}

// Describing a vault needs only to know which folders hold something readable. One readable file
// per folder must therefore produce the same prompt as the full list, with far fewer permission
// checks on folders that hold many files.
TEST(Prompts, OneReadableFilePerFolderDescribesTheVaultAsAllOfThemDo) {
  const codec::Ulid a = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  const std::vector<std::string> files{"Daily/2024-05-01.md",   "Daily/2024-05-02.md",   "Deliverables/Acme/Acme.md",
                                       "Deliverables/Acme/b.md", "Deliverables/Boats/x.secret", "Personal/alice/n.md",
                                       "Personal/bob/n.md",      "Sources/Boats/x.pdf",   "Wiki/concepts/c.md",
                                       "top.md",                 "top2.md"};
  // Someone else's folder and one excluded name: a folder holding only those must not appear.
  const auto readable = [](std::string_view p) { return !p.starts_with("Personal/bob/") && !p.ends_with(".secret"); };
  std::vector<std::string> every;
  std::copy_if(files.begin(), files.end(), std::back_inserter(every), [&](const std::string& p) { return readable(p); });
  int asked = 0;
  // The comma operator counts the call first and then returns the answer of readable, so asked is
  // the number of permission checks.
  const auto counting = [&](std::string_view p) { return ++asked, readable(p); };
  const std::vector<std::string> samples = folder_samples(files, counting);
  EXPECT_EQ(samples, (std::vector<std::string>{"Daily/2024-05-01.md", "Deliverables/Acme/Acme.md", "Personal/alice/n.md",
                                               "Sources/Boats/x.pdf", "Wiki/concepts/c.md", "top.md"}));
  // The three files skipped are the second ones in Daily, in Deliverables/Acme and at the top
  // level, which counts as a folder too. The two refused files are still asked about: 11 - 3 = 8.
  EXPECT_EQ(asked, 8);  // the second file of a sampled folder is never checked
  const std::string full = vault_prompt({PromptVault{a, LayoutKind::personal, {}, every}}, "alice");
  EXPECT_EQ(vault_prompt({PromptVault{a, LayoutKind::personal, {}, samples}}, "alice"), full);
  EXPECT_TRUE(folder_samples(files, [](std::string_view) { return false; }).empty());
}

TEST(Layouts, KindsAndErrors) {
  EXPECT_EQ(read_layout("kind: organization\n"), LayoutKind::organization);
  EXPECT_EQ(read_layout("kind: personal\nother: {a: [1]}\n"), LayoutKind::personal);
  // A document that is present but holds no value counts as a personal layout.
  EXPECT_EQ(read_layout("---\n"), LayoutKind::personal);
  EXPECT_EQ(read_layout("").error(), "EOF while parsing a value");
  // The whole message is compared, so other wording from the parser fails the test even if the
  // input is still refused.
  EXPECT_EQ(read_layout("a: 1\n---\nb: 2\n").error(),
            "deserializing from YAML containing more than one document is not supported");
  // The kind is case-sensitive, a repeated key is an error even with the same value, and the top
  // level must be a mapping. Unknown keys, as in the personal case above, are ignored.
  EXPECT_FALSE(read_layout("kind: Organization\n"));
  EXPECT_FALSE(read_layout("kind: personal\nkind: personal\n"));
  EXPECT_FALSE(read_layout("- a\n"));
}

// The return value lists the ids of uploads that were not passed on, in upload order, so the
// caller can tell which ones the model won't see. The others are added as parts to the last
// message with the user role, here index 1, although an assistant message follows it.
TEST(Uploads, AttachedToTheLastUserMessage) {
  std::vector<Message> messages{{Role::user, {Part::text("first")}}, {Role::user, {Part::text("last")}},
                                {Role::assistant, {Part::text("answer")}}};
  const std::vector<Upload> uploads{{"png", "p.png", "image/png", {1}},
                                    {"txt", "t.txt", "text/plain", {'h', 0xFF}},
                                    {"json", "j.json", "application/json; charset=utf-8", {'{', '}'}},
                                    {"pdf", "d.pdf", "application/pdf", {}}};
  // provider_messages changes the list it is given. Without this copy the second call would start
  // from messages that already hold the text file.
  auto without_images = messages;
  EXPECT_EQ(provider_messages(without_images, uploads, false), (std::vector<std::string>{"png", "json", "pdf"}));
  EXPECT_EQ(provider_messages(messages, uploads, true), (std::vector<std::string>{"json", "pdf"}));
  // The original text stays first, followed by the image and the text file. The parts are reached
  // by index below, so a wrong count must end the test here.
  ASSERT_EQ(messages[1].content.size(), 3u);
  EXPECT_EQ(std::get<Part::Image>(messages[1].content[1].value).data_base64, "AQ==");
  // Byte 0xFF can't occur in UTF-8, so it becomes the replacement character and the rest of the
  // file is kept.
  EXPECT_EQ(std::get<Part::Text>(messages[1].content[2].value).text, "[attached file t.txt]\nh\uFFFD");
  // With no user message there is nowhere to attach anything, so all four uploads come back, the
  // otherwise accepted image and text included.
  std::vector<Message> none{{Role::assistant, {}}};
  EXPECT_EQ(provider_messages(none, uploads, true).size(), 4u);
}

class Scope : public ToolFixture {};

TEST_F(Scope, WriteModesAndPersonalFolders) {
  RunRequest req = request();
  req.vaults[0].write_mode = WriteMode::layout;
  req.vaults[0].folders = {"Sales", "Wiki", ".git", "Personal", "Clients"};
  req.vaults[0].write_folders = {"Sales/shared"};
  req.vaults[0].organization = true;
  const ScopeSpec s = build_run_scope(*services, req).value();
  std::vector<std::string> writes;
  for (const auto& [v, p] : s.write) writes.push_back(p);
  // The order is part of the check. Sales has a narrower entry in write_folders and gets only its
  // direct files, plus those of Sales/shared; Clients has none and gets its whole tree. Wiki, the
  // dot folder and Personal are left out, apart from the user's own folder.
  EXPECT_EQ(writes, (std::vector<std::string>{"*", "Sales/*", "Clients/**", "Sales/shared/*", "Personal/alice/**"}));
  start(req);
  EXPECT_TRUE(may_write(context->scope, vault, "root.md"));
  EXPECT_TRUE(may_write(context->scope, vault, "Sales/plan.md"));
  EXPECT_FALSE(may_write(context->scope, vault, "Sales/other/plan.md"));
  EXPECT_TRUE(may_write(context->scope, vault, "Sales/shared/plan.md"));
  EXPECT_FALSE(may_write(context->scope, vault, "Wiki/a.md"));
  EXPECT_TRUE(may_read(context->scope, vault, "Wiki/a.md"));
  EXPECT_FALSE(may_read(context->scope, vault, "Personal/bob/x.md"));
  EXPECT_FALSE(may_read(context->scope, vault, "Personal/x.md"));
  // The Personal folder itself is readable although a file directly in it is not. The rule
  // compares case exactly, so "personal" in lower case is treated as an ordinary folder.
  EXPECT_TRUE(may_read(context->scope, vault, "Personal"));
  EXPECT_TRUE(may_read(context->scope, vault, "personal/bob/x.md"));
  EXPECT_FALSE(may_read(context->scope, vault, ".trash/x.md"));  // the hook's word
}

class HiddenVaults final : public EndpointPolicy {
 public:
  codec::Ulid hidden;
  bool endpoint_allowed(const codec::Ulid& v, const EndpointRef&) const override { return v != hidden; }
};

// Only the prefix list sets the locked vault apart: it has none, while allows says yes to every
// path. A vault logged as locked therefore got that reason from readable_prefixes.
class LockedHook final : public PathPolicy {
 public:
  codec::Ulid locked;
  bool allows(const codec::Ulid&, std::string_view, bool) const override { return true; }
  std::vector<std::string> readable_prefixes(const codec::Ulid& v) const override {
    if (v == locked) return {};
    return {""};
  }
};

TEST_F(Scope, ExcludedVaultsKeepTheirReasons) {
  const codec::Ulid locked = *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVR1");
  const codec::Ulid hidden = *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVR2");
  auto hook = std::make_shared<LockedHook>();
  hook->locked = locked;
  auto policy = std::make_shared<HiddenVaults>();
  policy->hidden = hidden;
  services->hook = hook;
  services->policy = policy;
  RunRequest req = request();
  req.vaults.push_back(ScopeVault{.vault = locked});
  req.vaults.push_back(ScopeVault{.vault = hidden});
  script({chat_answer("ok")});
  auto result = run(std::move(req));
  ASSERT_TRUE(result.outcome);
  // Excluded vaults don't fail the run. The first record lists each with its own reason, in the
  // order of the request, and the run goes on with the one vault left.
  EXPECT_EQ(result.outcome->log.records[0].data["excluded"].dump(),
            "[[\"" + locked.to_string() + "\",\"locked\"],[\"" + hidden.to_string() + "\",\"endpointNotAllowed\"]]");
  EXPECT_EQ(result.outcome->log.records[0].data["vaults"].size(), 1u);
}

class WebFetch : public ToolFixture {};

TEST_F(WebFetch, OnlyWithPermissionAndOnlyToPublicAddresses) {
  start();
  EXPECT_EQ(tools.size(), 14u);  // no web_fetch without permission
  RunRequest req = request();
  req.allow_web = true;
  start(req);
  ASSERT_EQ(tools.size(), 15u);
  EXPECT_EQ(tools.back()->name(), "web_fetch");
  // A page orders the metadata service; the address check refuses it before connecting.
  EXPECT_EQ(error("web_fetch", {{"url", "http://169.254.169.254/latest/meta-data/"}}),
            "fetch failed: address not allowed");
  EXPECT_EQ(error("web_fetch", {{"url", server.url() + "/bench/blob/page"}}), "fetch failed: address not allowed");
  EXPECT_EQ(error("web_fetch", {{"url", "FTP://x"}}), "invalid arguments: url must be http or https");
  EXPECT_EQ(error("web_fetch", {{"url", 5}}), "invalid arguments: url is required");
  // Without permission the call ends the run, bad arguments or not.
  ScopeSpec closed = spec;
  // The tool object was created with permission; what counts is the scope passed to the call. The
  // same bad url gave an argument error above and gives a scope error here, so permission is
  // checked before the arguments.
  closed.allow_web = false;
  auto refused = runner.block_on(tools.back()->run({{"url", 5}}, closed)).value();
  EXPECT_EQ(refused.error().message(), "out of scope: network");

  // The exception covers just the test server's loopback address and port. It is set before start
  // so that the tools built there use it.
  fetch_policy = http::AddressPolicy::public_internet_and({{"127.0.0.1", static_cast<std::uint16_t>(server.port())}});
  start(req);
  // One byte more than 1 MiB (1048576), the smallest body that must be cut.
  const std::string body(1048577, 'b');
  // The values are passed as parameters, not captured: a coroutine copies its parameters into its
  // own frame, while captures stay in the lambda object and are lost if that object ends first. A
  // failed send becomes -1, so the status check below catches it.
  auto put = runner.block_on([](http::Client c, std::string url, std::string body) -> runtime::asio::awaitable<int> {
    auto r = http::Request::make("PUT", url);
    r.body = std::make_shared<const std::string>(std::move(body));
    auto answer = co_await c.send(std::move(r));
    co_return answer ? answer->status : -1;
  }(client, server.url() + "/bench/blob/page", body));
  ASSERT_EQ(put.value(), 200);
  const auto fetched = nlohmann::json::parse(ok("web_fetch", {{"url", server.url() + "/bench/blob/page"}}));
  EXPECT_EQ(fetched["status"], 200);
  EXPECT_EQ(fetched["truncated"], true);
  EXPECT_EQ(fetched["body"].get<std::string>().size(), 1048576u);
  // An error status from the server is still a successful fetch; the model gets the 404 as data.
  const auto missing = nlohmann::json::parse(ok("web_fetch", {{"url", server.url() + "/no/such/page"}}));
  EXPECT_EQ(missing["status"], 404);
}

// A backend that runs the loop itself: it calls two tools through the host, then answers.
class ScriptedBackend final : public DelegatedRunner {
 public:
  std::vector<std::pair<std::string, nlohmann::json>> calls;
  std::string answer = "done, see [[Plan]]";
  std::vector<std::string> results;
  std::string name() const override { return "scripted"; }
  runtime::asio::awaitable<Result<DelegatedOutcome, DelegateError>> run(DelegatedRequest, std::shared_ptr<ToolHost> host,
                                                                       std::optional<StepSender>) override {
    // A failed call is written down and the loop goes on, as a backend that ignores refusals would
    // do. This lets the test see that the host, not the backend, stops the run.
    for (const auto& [tool, args] : calls) {
      auto out = co_await host->call(tool, args);
      results.push_back(out ? *out : out.error().message());
    }
    // One more call follows the scripted ones, so two scripted calls make three in total.
    auto after = co_await host->call("list_dir", nlohmann::json::object());
    results.push_back(after ? "listed" : after.error().message());
    co_return DelegatedOutcome{Usage{7, 3, 0.5}, answer, 2};
  }
};

// Hands out the same backend for whichever endpoint is asked for. The test keeps a pointer to it
// and can change its calls between two runs.
class Delegates final : public DelegatedEndpoints {
 public:
  std::shared_ptr<DelegatedRunner> backend;
  std::shared_ptr<DelegatedRunner> runner(const EndpointRef&) const override { return backend; }
};

TEST_F(Scope, DelegatedRunBorrowsTheToolsThroughTheHost) {
  put("Plan.md", "# Plan\n");
  auto backend = std::make_shared<ScriptedBackend>();
  backend->calls = {{"read_page", {{"path", "Plan.md"}}}, {"search", {{"query", "x"}}}};
  auto delegates = std::make_shared<Delegates>();
  delegates->backend = backend;
  services->delegated = delegates;
  auto result = run(request());
  ASSERT_TRUE(result.outcome);
  const RunOutcome& out = *result.outcome;
  EXPECT_EQ(out.status, JobStatus::ok);
  EXPECT_EQ(out.usage, (Usage{7, 3, 0.5}));
  ASSERT_EQ(out.new_messages.size(), 3u);
  // The third call is the extra list_dir, and its id carries the running number 3.
  EXPECT_EQ(std::get<ToolCall>(out.new_messages[0].content[2].value).id, "mcp-3");
  EXPECT_EQ(out.citations.size(), 1u);
  EXPECT_EQ(out.log.records[1].data["loop"], "delegated");
  EXPECT_EQ(out.log.records[1].data["model"], "m");

  // An out-of-scope call stores the stop; the backend is dropped and later calls refused.
  backend->calls = {{"write_page", {{"path", "Personal/bob/x.md"}, {"content", "x"}}}};
  // results grows over all runs of the same backend, so it is emptied before the second one.
  backend->results.clear();
  auto stopped = run(request());
  ASSERT_TRUE(stopped.outcome);
  // The violation decides the status even though the backend's own run would return a normal
  // answer. That answer is dropped: there is one message fewer than before, and the link in it
  // gives no citation.
  EXPECT_EQ(stopped.outcome->status, JobStatus::scope_violation);
  EXPECT_EQ(stopped.outcome->error, "write_page: out of scope: write " + vault.to_string() + ":Personal/bob/x.md");
  EXPECT_EQ(stopped.outcome->new_messages.size(), 2u);
  EXPECT_TRUE(stopped.outcome->citations.empty());
}

class TasksTool : public ToolFixture {};

TEST_F(TasksTool, OrderFiltersAndCaps) {
  start();
  put("Work/a.md", "# A\n- [ ] later \U0001F4C5 2024-06-01\n- [ ] soon \U0001F4C5 2024-05-01\n- [ ] undated high \u23EB\n"
                   "- [ ] undated\n- [x] finished \u2705 2024-05-02\n- [-] dropped\n");
  put("Templates/t.md", "- [ ] template task\n");
  put("Personal/bob/b.md", "- [ ] bob's\n");
  const auto open = nlohmann::json::parse(ok("tasks", nlohmann::json::object()));
  // Four open tasks remain: the finished and dropped ones don't count, nor do those under
  // Templates or in another user's folder.
  EXPECT_EQ(open["total"], 4);
  std::vector<std::string> texts;
  for (const auto& t : open["tasks"]) texts.push_back(t["text"]);
  // Dated tasks come first by due date, so "soon" passes "later" despite the file order. Undated
  // ones follow, the high priority first. The date and priority marks are removed from the text.
  EXPECT_EQ(texts, (std::vector<std::string>{"soon", "later", "undated high", "undated"}));
  EXPECT_EQ(open["tasks"][0]["heading"], "A");
  // The bound is exclusive: the task due on 2024-06-01 itself is left out, as are tasks without a
  // date.
  EXPECT_EQ(nlohmann::json::parse(ok("tasks", {{"due_before", "2024-06-01"}}))["total"], 1);
  EXPECT_EQ(nlohmann::json::parse(ok("tasks", {{"state", "done"}}))["tasks"][0]["done"], "2024-05-02");
  // A limit of 0 is raised to 1 instead of giving an empty list or an error.
  EXPECT_EQ(nlohmann::json::parse(ok("tasks", {{"limit", 0}}))["tasks"].size(), 1u);
  // The area is trimmed and compared without regard to case, but as a whole name: Workshop doesn't
  // match the folder Work.
  EXPECT_EQ(nlohmann::json::parse(ok("tasks", {{"area", " work "}}))["total"], 4);
  EXPECT_EQ(nlohmann::json::parse(ok("tasks", {{"area", "Workshop"}}))["total"], 0);
  EXPECT_EQ(error("tasks", {{"state", "Done"}}), "invalid arguments: state must be open or done, not Done");
  EXPECT_EQ(error("tasks", {{"due_before", "2024-1-5"}}), "invalid arguments: due_before must be YYYY-MM-DD, not 2024-1-5");
}

}  // namespace
}  // namespace nimbrel::agent::testing
