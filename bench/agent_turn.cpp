// A headless `nimbrel --cmd chat_send` on a device conversation whose scripted model calls
// `search`, then `read_page` on the best hit, then answers, in a vault copy of 10,000 indexed
// pages, against the sum of `nimbrel --cmd search`, `nimbrel --cmd fs_read` of the same page
// and one `curl` posting the three request bodies the turn sent for the same three scripted
// streams. The fake server runs in-process and plays the model. Best of a few rounds, each on
// a fresh conversation. Goal: ratio <= 1.5. The program is found beside the benchmark's
// build folder (../src/nimbrel), or given as the first argument.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "bench/search_pages.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/model_routes.h"
#include "testing/fakeserver/vault_admin_routes.h"
#include "testing/run_program.h"

namespace nb = nimbrel::bench;
namespace fake = nimbrel::fakeserver;
using json = nlohmann::json;

namespace {

constexpr int pages = 10'000, rounds = 5;

// One chat-completions stream: text, or one tool call, then the usage.
std::string stream_of(const std::string& text, const std::string& call_id = {}, const std::string& tool = {},
                      const json& args = {}) {
  std::vector<json> chunks;
  if (!text.empty()) chunks.push_back({{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}});
  if (!tool.empty()) {
    chunks.push_back({{"choices",
                       {{{"index", 0},
                         {"delta",
                          {{"tool_calls",
                            {{{"index", 0},
                              {"id", call_id},
                              {"type", "function"},
                              {"function", {{"name", tool}, {"arguments", args.dump()}}}}}}}}}}}});
  }
  chunks.push_back({{"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", tool.empty() ? "stop" : "tool_calls"}}}},
                    {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 10}}}});
  std::string out;
  for (const json& c : chunks) out += "data: " + c.dump() + "\n\n";
  return out + "data: [DONE]\n\n";
}

// The last line of a headless run's standard output as JSON; discarded when the run failed.
json command(const nb::fs::path& program, const std::string& name, const json& args) {
  auto out = nimbrel::testing::program_output({program.string(), "--cmd", name, args.dump()},
                                              {.error_output = nimbrel::testing::ErrorOutput::discard});
  if (!out) return json::value_t::discarded;
  while (!out->empty() && out->back() == '\n') out->pop_back();
  const auto start = out->rfind('\n');
  return json::parse(start == std::string::npos ? *out : out->substr(start + 1), nullptr, false);
}

bool failed(const json& answer, const char* what) {
  if (!answer.is_discarded()) return false;
  std::fprintf(stderr, "nimbrel --cmd %s failed\n", what);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const nb::fs::path program = nb::nimbrel_program(argc, argv);
  if (program.empty()) return 1;
  nb::TempDir temp("agent-turn");
  if (temp.path().empty()) return 1;
  fake::FakeServer server;
  const std::string url = server.url();
  std::string token, device, server_id;
  server.with_model([&](fake::Model& m) {
    const auto user = m.add_user("tester");
    device = m.add_device(user, "bench");
    token = m.issue_token(device);
  });
  fake::with_vault_admin(server, [&](fake::VaultAdmin& admin) { server_id = admin.server_id; });

  const nb::fs::path data = temp.path() / "data", copy = temp.path() / "copy";
  nb::fs::create_directories(data);
  std::ofstream(data / "prefs.json")
      << json{{"servers", {{{"url", url}, {"serverId", server_id}, {"name", "home"}, {"username", "tester"}, {"deviceId", device}}}},
              {"providers", {{{"id", "fake"}, {"kind", "chat"}, {"adapter", "openai"}, {"defaultModel", "m1"}, {"baseUrl", url}}}}}
             .dump();
  const nb::fs::path keychain = temp.path() / "keychain.json";
  std::ofstream(keychain) << json{{"token:" + url, token}}.dump();
  ::chmod(keychain.c_str(), 0600);
  ::setenv("NIMBREL_APP_DATA", data.c_str(), 1);
  ::setenv("NIMBREL_KEYCHAIN", ("file:" + keychain.string()).c_str(), 1);
  ::setenv("NIMBREL_LOG", "", 1);
  ::setenv("NIMBREL_TUNNEL", "off", 1);
  ::setenv("NIMBREL_RENDEZVOUS", "none", 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);

  // The copy's pages are on disk before the copy is added; the first search waits for the
  // index to take them all in.
  const json created = command(program, "vault_create", {{"server", url}, {"name", "Bench"}});
  if (failed(created, "vault_create")) return 1;
  const std::string vault = created["id"];
  nb::write_search_vault(copy, pages);
  if (failed(command(program, "vault_add_copy", {{"vault", vault}, {"path", copy.string()}}), "vault_add_copy")) return 1;
  nb::Words words;
  const std::string query = words.ranked(300);
  const json search_args = {{"q", query}, {"vaults", {vault}}, {"limit", 10}};
  const json hits = command(program, "search", search_args);
  if (failed(hits, "search")) return 1;
  std::string page;
  const json& list = hits.is_array() ? hits : hits.value("hits", json::array());
  if (!list.empty() && list[0].is_object()) page = list[0].value("path", "");
  if (page.empty()) {
    std::fprintf(stderr, "search found nothing for %s: %s\n", query.c_str(), hits.dump().substr(0, 400).c_str());
    return 1;
  }
  const json read_args = {{"vault", vault}, {"path", page}};

  const auto script = [&] {
    fake::script_model_replies(server, fake::chat_completions_path,
                               {fake::ModelReply::of(stream_of("", "c1", "search", {{"query", query}})),
                                fake::ModelReply::of(stream_of("", "c2", "read_page", {{"path", page}})),
                                fake::ModelReply::of(stream_of("see [[" + nb::fs::path(page).stem().string() + "]]"))});
  };
  const auto start_chat = [&]() -> std::string {
    const json chat = command(program, "chat_start", {{"endpoint", "device:fake"}, {"vault", vault}});
    return chat.is_object() ? chat.value("id", "") : std::string();
  };

  // One untimed turn, to check it plays as scripted and to keep the bodies it sends.
  const std::string first = start_chat();
  if (first.empty()) return 1;
  server.clear_log();
  script();
  if (failed(command(program, "chat_send", {{"conversation", first}, {"text", "what about " + query + "?"}}), "chat_send")) {
    return 1;
  }
  std::vector<std::string> bodies;
  for (const auto& r : server.requests()) {
    if (r.path == fake::chat_completions_path) bodies.push_back(r.body);
  }
  const json stored = command(program, "chat_get", {{"conversation", first}});
  const std::string stored_text = stored.dump();
  if (bodies.size() != 3 || stored_text.find("see [[") == std::string::npos) {
    std::fprintf(stderr, "the turn did not play as scripted (%zu model calls): %s\n", bodies.size(),
                 stored_text.substr(0, 600).c_str());
    return 1;
  }
  // One curl, its three requests one after the other as the turn makes them.
  std::vector<std::string> curl = {"curl"};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const nb::fs::path file = temp.path() / ("body" + std::to_string(i) + ".json");
    std::ofstream(file, std::ios::binary) << bodies[i];
    if (i > 0) curl.push_back("--next");
    curl.insert(curl.end(), {"-sf", "--noproxy", "*", "-H", "Content-Type: application/json", "-o", "/dev/null",
                             "--data-binary", "@" + file.string(), url + std::string(fake::chat_completions_path)});
  }

  double ours_best = 1e9, theirs_best = 1e9, search_best = 1e9, read_best = 1e9, curl_best = 1e9;
  nb::Versus times;
  for (int round = 0; round < rounds; ++round) {
    const std::string chat = start_chat();
    if (chat.empty()) return 1;
    script();
    const nb::ProgramRun ours = nb::timed_run(
        {program.string(), "--cmd", "chat_send", json{{"conversation", chat}, {"text", "what about " + query + "?"}}.dump()});
    script();
    const nb::ProgramRun searched = nb::timed_run({program.string(), "--cmd", "search", search_args.dump()});
    const nb::ProgramRun read = nb::timed_run({program.string(), "--cmd", "fs_read", read_args.dump()});
    const nb::ProgramRun streamed = nb::timed_run(curl);
    if (!ours.ok || !searched.ok || !read.ok || !streamed.ok) {
      std::fprintf(stderr, "a run failed (chat_send %d, search %d, fs_read %d, curl %d)\n", ours.ok, searched.ok, read.ok,
                   streamed.ok);
      return 1;
    }
    const nb::ProgramRun theirs = searched + read + streamed;
    times.add(ours, theirs);
    ours_best = std::min(ours_best, ours.wall);
    theirs_best = std::min(theirs_best, theirs.wall);
    search_best = std::min(search_best, searched.wall);
    read_best = std::min(read_best, read.wall);
    curl_best = std::min(curl_best, streamed.wall);
  }
  std::printf("nimbrel --cmd chat_send (search, read_page, answer; %d indexed pages): %.1f ms; "
              "search + fs_read + curl of the three streams: %.1f ms (%.1f + %.1f + %.1f; best of %d); "
              "ratio %.2f (goal <= 1.5)\n",
              pages, ours_best * 1e3, theirs_best * 1e3, search_best * 1e3, read_best * 1e3, curl_best * 1e3, rounds,
              ours_best / theirs_best);
  times.print_processor_time();
  return 0;
}
