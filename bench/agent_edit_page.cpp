// 1,000 edit_page calls (one passage in each of 1,000 pages of 8 KiB) through the run loop's
// tool execution, against a plain loop of read, replace, write, fsync and rename of the same
// files. Goal: ratio <= 2.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "libs/agent/tool_host.h"
#include "libs/agent/tools/tool.h"
#include "libs/vaultstore/byte_stream.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"

namespace nb = nimbrel::bench;
namespace ag = nimbrel::agent;
namespace vs = nimbrel::vaultstore;

namespace {

// 1,000 pages over 10 folders puts 100 in each. Both sides run once per repeat and keep their
// fastest time.
constexpr int pages = 1'000, folders = 10, repeats = 3;

// Page 123 is "folder3/page123.md". Seeding, tool calls and the plain loop all derive paths here,
// so they agree on the files.
std::string path_of(int i) { return "folder" + std::to_string(i % folders) + "/page" + std::to_string(i) + ".md"; }
// The round number is the only part an edit changes: going from round 0 to 1 keeps the length, so
// an edited page is still 8,192 bytes.
std::string passage(int i, int round) { return "passage " + std::to_string(i) + " of round " + std::to_string(round); }

// Builds exactly 8,192 bytes with the round 0 passage occurring once. The filler line has 51
// bytes: page 0 has a 32-byte head and takes 160 lines with nothing left over, while page 10 has a
// 34-byte head, takes 159 lines to reach 8,143 and gets 49 dots.
std::string page_of(int i) {
  std::string out = "# Page " + std::to_string(i) + "\n\n" + passage(i, 0) + "\n\n";
  const std::string line = "Some ordinary text of the page that nothing edits.\n";
  while (out.size() + line.size() <= 8192) out += line;
  out.resize(8192, '.');
  return out;
}

class OpenHook final : public ag::PathPolicy {
 public:
  bool allows(const nimbrel::codec::Ulid&, std::string_view, bool) const override { return true; }
  std::vector<std::string> readable_prefixes(const nimbrel::codec::Ulid&) const override { return {""}; }
};

bool write_plain(const nb::fs::path& path, const std::string& body) {
  std::ofstream(path, std::ios::binary) << body;
  return true;
}

// The same edit by hand, as durable as the store's staging.
bool plain_loop(const nb::fs::path& root, int round) {
  // Staging sits under the same root as the pages, which keeps rename() within one filesystem;
  // across two it would fail.
  const auto tmp = root / ".tmp";
  for (int i = 0; i < pages; ++i) {
    const auto file = root / path_of(i);
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string old_text = passage(i, round);
    const auto at = text.find(old_text);
    // A page without the expected passage ends the loop as a failure, so a run that edited nothing
    // never yields a time.
    if (at == std::string::npos) return false;
    text.replace(at, old_text.size(), passage(i, round + 1));
    const auto staged = tmp / (std::to_string(i) + ".part");
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A short write counts as a failure too. fsync comes before the rename so that the page's name
    // never points at data not yet flushed.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(staged.c_str(), file.c_str()) != 0) return false;
  }
  return true;
}

}  // namespace

// Each repeat times the tool calls on a new store, then the plain loop on a new directory. Setup
// stays outside the clocks, and any failed step returns 1 before a ratio is printed.
int main() {
  const auto vault = *nimbrel::codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  const auto device = *nimbrel::codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVS0");
  nimbrel::runtime::IoRunner runner{1};
  nimbrel::runtime::BlockingPool pool{2};
  // Start values far above any real run, so the first repeat replaces them.
  double tool_best = 1e9, plain_best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    {
      // A new store per repeat is required: the calls look for the round 0 passage, which the
      // previous repeat has already replaced.
      nb::TempDir temp("agent-edit");
      auto opened = vs::open_store(temp.path(), vault);
      if (!opened) return 1;
      auto registry = std::make_shared<vs::StoreRegistry>(pool);
      if (!registry->insert(vault, opened->store)) return 1;
      // Seeds the pages before the clock starts, through the same registry that the tools later
      // use as their store.
      for (int i = 0; i < pages; ++i) {
        if (!runner.block_on(registry->write(vault, path_of(i), vs::bytes_stream(page_of(i)), {})).value()) return 1;
      }
      ag::AgentServices services;
      services.hook = std::make_shared<OpenHook>();
      auto request = ag::RunRequest::make(ag::Principal::user_principal("alice", vault, device),
                                          ag::EndpointRef{ag::EndpointRef::Device{"local"}},
                                          {ag::ScopeVault{.vault = vault}}, "", {});
      const ag::ScopeSpec spec = ag::build_run_scope(services, request).value();
      auto context = std::make_shared<ag::ToolContext>();
      // The scope is compiled from the same spec that is passed to every execute_tool_call below;
      // change them together.
      context->scope = ag::RunScope::compile(request.principal, services.hook, spec).value();
      context->origin = nimbrel::contracts::ChangeOrigin::device(device);
      context->store = registry;
      const auto tools = ag::agent_tools(context, false);
      const auto start = nb::Clock::now();
      for (int i = 0; i < pages; ++i) {
        const nlohmann::json args{{"path", path_of(i)}, {"old", passage(i, 0)}, {"new", passage(i, 1)}};
        auto edited = runner.block_on(ag::execute_tool_call(tools, "edit_page", args, spec));
        // Two layers can fail: the outer result of running the call and the inner one of the tool
        // itself. Only the inner error's message is printed.
        if (!edited || !*edited) {
          std::fprintf(stderr, "edit %d failed: %s\n", i, edited && !*edited ? edited->error().message().c_str() : "");
          return 1;
        }
      }
      tool_best = std::min(tool_best, nb::seconds_since(start));
      // NIMBREL_BENCH_SPLIT=1 also times the store writes alone, the part the tool cannot shorten.
      if (std::getenv("NIMBREL_BENCH_SPLIT")) {
        // tool_best is already taken, so this extra pass does not count towards the ratio.
        const auto write_start = nb::Clock::now();
        for (int i = 0; i < pages; ++i) {
          auto e = runner.block_on(registry->entry(vault, path_of(i))).value().value();
          vs::WriteIntent intent;
          // The tool edits gave each page a newer revision, so the current one is looked up and
          // named as the parent. That lookup is inside the timed span.
          intent.parent_rev = e.rev;
          std::string text = page_of(i);
          // The text is rebuilt from page_of rather than read back, hence the search for round 0.
          // Writing round 2 makes the bytes differ from the stored round 1 page.
          text.replace(text.find(passage(i, 0)), passage(i, 0).size(), passage(i, 2));
          if (!runner.block_on(registry->write(vault, path_of(i), vs::bytes_stream(text), intent)).value()) return 1;
        }
        std::printf("store writes alone %.3f s\n", nb::seconds_since(write_start));
      }
    }
    {
      nb::TempDir temp("agent-edit-plain");
      // plain_loop opens files but creates no directories, so the staging folder and all page
      // folders must exist first.
      nb::fs::create_directories(temp.path() / ".tmp");
      for (int f = 0; f < folders; ++f) nb::fs::create_directories(temp.path() / ("folder" + std::to_string(f)));
      for (int i = 0; i < pages; ++i) write_plain(temp.path() / path_of(i), page_of(i));
      const auto start = nb::Clock::now();
      if (!plain_loop(temp.path(), 0)) {
        std::fprintf(stderr, "plain loop failed\n");
        return 1;
      }
      plain_best = std::min(plain_best, nb::seconds_since(start));
    }
  }
  // The two best times may come from different repeats. The goal is only printed: a ratio above 2
  // still exits with 0.
  std::printf("%d edit_page calls on pages of 8 KiB: tools %.3f s; read+replace+write+fsync+rename loop %.3f s; "
              "ratio %.2f (goal <= 2)\n",
              pages, tool_best, plain_best, tool_best / plain_best);
  return 0;
}
