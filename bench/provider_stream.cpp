// Model answers as they stream in, against the shell's tools doing the same work:
// 1. 200,000 text deltas (a 32 MiB Chat Completions stream) from the fake server through
//    Provider::stream into a counting consumer, against `curl -sN` of the same answer piped
//    through sed and jq taking the same text. Goal: ratio <= 0.3.
// 2. `nimbrel --cmd providers_test` against the fake, against `curl -sN` posting the same
//    body. Goal: ratio <= 2.
// The program is found beside the benchmark's build folder (../src/nimbrel), or given as the
// first argument.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "libs/agent/providers/build_provider.h"
#include "libs/agent/providers/openai_chat.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/model_routes.h"

namespace nb = nimbrel::bench;
namespace agent = nimbrel::agent;
namespace fakeserver = nimbrel::fakeserver;

namespace {

constexpr int deltas = 200000;

// Each delta a fixed 60 characters of text inside the usual chunk envelope.
std::string big_answer() {
  std::string out;
  const std::string text(60, 'x');
  for (int i = 0; i < deltas; ++i) {
    out += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":")";
    out += text;
    out += "\"}}]}\n\n";
  }
  out += "data: [DONE]\n\n";
  return out;
}

fakeserver::ModelReply reply_of(const std::string& body) {
  fakeserver::ModelReply r = fakeserver::ModelReply::of(body);
  r.piece_sizes = {64 * 1024};
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const nb::fs::path program = nb::nimbrel_program(argc, argv);
  if (program.empty()) return 1;
  nb::TempDir temp("provider-stream");
  fakeserver::FakeServer server;
  const std::string body = big_answer();
  const std::string url = server.url() + std::string(fakeserver::chat_completions_path);

  // One thread, as a headless run has: the reading task and the consumer take turns on it.
  nimbrel::runtime::IoRunner runner(1);
  auto client = nimbrel::http::Client::create().value();
  agent::Endpoint endpoint;
  endpoint.id = "bench";
  endpoint.base_url = server.url();
  const auto provider = agent::build_provider(client, endpoint, std::nullopt).value();
  const std::string request_file = (temp.path() / "request.json").string();
  std::ofstream(request_file) << agent::chat_body(agent::Request{"m", "s", {}, {}, {}, 8, 0.0f}).dump();

  constexpr int rounds = 5;
  nb::Versus stream_times;
  for (int i = 0; i < rounds; ++i) {
    fakeserver::script_model_replies(server, fakeserver::chat_completions_path, {reply_of(body)});
    const auto start = nb::Clock::now();
    auto counted = runner.block_on([](const agent::Provider& p) -> nimbrel::runtime::asio::awaitable<std::size_t> {
      std::size_t bytes = 0;
      agent::Request request{"m", "s", {}, {}, {}, 8, 0.0f};
      auto stream = co_await p.stream(std::move(request));
      if (!stream) co_return 0;
      for (;;) {
        auto item = co_await stream->receive();
        if (!item) break;
        if (auto* t = std::get_if<agent::ProviderEvent::Text>(&item->value)) bytes += t->text.size();
      }
      co_return bytes;
    }(*provider));
    const double ours = nb::seconds_since(start);
    if (!counted || *counted != std::size_t{deltas} * 60) {
      std::fprintf(stderr, "the stream gave %zu bytes of text\n", counted ? *counted : 0);
      return 1;
    }
    fakeserver::script_model_replies(server, fakeserver::chat_completions_path, {reply_of(body)});
    const auto pipeline = "curl -sN -X POST -H 'content-type: application/json' --data-binary @" + request_file + " " + url +
                          " | sed -n '/^data: \\[DONE\\]/!s/^data: //p' | jq -rj '.choices[0].delta.content? // empty' > /dev/null";
    const nb::ProgramRun theirs = nb::timed_run({"sh", "-c", pipeline});
    if (!theirs.ok) {
      std::fprintf(stderr, "curl | sed | jq failed (are they installed?)\n");
      return 1;
    }
    stream_times.add({true, ours, 0}, theirs);
  }
  std::printf("Provider::stream of %d deltas (%.1f MiB): %.0f ms; curl | sed | jq: %.0f ms (medians of %d); "
              "ratio %.2f (goal <= 0.3)\n",
              deltas, static_cast<double>(body.size()) / (1 << 20), nb::median(stream_times.ours) * 1e3,
              nb::median(stream_times.theirs) * 1e3, rounds, stream_times.ratio());

  // providers_test through the program, on a data folder holding one provider.
  const nb::fs::path data = temp.path() / "data";
  nb::fs::create_directories(data);
  std::ofstream(data / "prefs.json") << nlohmann::json{{"providers",
                                                         {{{"id", "bench"},
                                                           {"kind", "chat"},
                                                           {"adapter", "openai"},
                                                           {"baseUrl", server.url()},
                                                           {"defaultModel", "m"},
                                                           {"hasKey", false}}}}}
                                            .dump();
  ::setenv("NIMBREL_KEYCHAIN", "memory", 1);
  ::setenv("NIMBREL_LOG", "", 1);
  ::setenv("NIMBREL_APP_DATA", data.c_str(), 1);
  constexpr int runs = 21;
  nb::Versus test_times;
  for (int i = 0; i < runs; ++i) {
    const nb::ProgramRun ours = nb::timed_run({program.string(), "--cmd", "providers_test", R"({"id":"bench"})"});
    const nb::ProgramRun theirs = nb::timed_run({"curl", "-sN", "-X", "POST", "-H", "content-type: application/json",
                                                 "--data-binary", "@" + request_file, url});
    if (!ours.ok || !theirs.ok) {
      std::fprintf(stderr, "providers_test or curl failed\n");
      return 1;
    }
    test_times.add(ours, theirs);
  }
  std::printf("nimbrel --cmd providers_test: %.2f ms; curl -sN: %.2f ms (medians of %d); ratio %.2f (goal <= 2)\n",
              nb::median(test_times.ours) * 1e3, nb::median(test_times.theirs) * 1e3, runs, test_times.ratio());
  test_times.print_processor_time();
  return 0;
}
