#include "libs/markdown/relink.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <limits>

#include "libs/contracts/vault_path.h"
#include "libs/markdown/link_rewriter.h"
#include "platform/runtime/oneshot.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::markdown {

// Arguments of a co_await are built beforehand: the co_await rule of docs/architecture.md.

StoreTask<std::vector<std::string>> list_vault_files(VaultStore& store, codec::Ulid vault) {
  std::string root;
  auto entries = co_await store.list(vault, std::move(root), true);
  if (!entries) co_return fail(std::move(entries.error()));
  std::vector<std::string> files;
  for (auto& entry : *entries) {
    if (!entry.is_dir) files.push_back(std::move(entry.path));
  }
  co_return files;
}

StoreTask<std::optional<Utf8Page>> read_utf8_page(VaultStore& store, codec::Ulid vault, std::string path) {
  auto answer = co_await store.read(vault, std::move(path));
  if (!answer) co_return fail(std::move(answer.error()));
  std::string bytes;
  bytes.reserve(answer->entry.size);
  for (;;) {
    auto item = co_await answer->bytes->next();
    if (!item) break;
    if (!*item) co_return fail(std::move(item->error()));
    bytes.append((*item)->begin(), (*item)->end());
  }
  if (!unicode::is_valid_utf8(bytes)) co_return std::nullopt;
  Utf8Page page;
  page.text = std::move(bytes);
  page.revision = answer->entry.rev;
  co_return page;
}

vaultstore::BoxedByteStream text_body(std::string_view text) { return vaultstore::bytes_stream(text); }

namespace {

// Tells the sink of each twentieth of the work done, and of the end.
class Reporter {
 public:
  Reporter(const ProgressSink& sink, std::string_view step, std::size_t of) : sink_(sink), step_(step), of_(of) {}
  void add(std::size_t n) {
    done_ += n;
    if (!sink_ || of_ == 0) return;
    if (done_ * 20 / of_ == told_ * 20 / of_ && done_ != of_) return;
    told_ = done_;
    sink_(RelinkProgress{step_, done_, of_});
  }

 private:
  const ProgressSink& sink_;
  std::string_view step_;
  std::size_t of_;
  std::size_t done_ = 0;
  std::size_t told_ = 0;
};

// Pages read in one pool task while planning.
constexpr std::size_t scan_batch = 256;

PageIndex page_index(const std::vector<std::string>& files) {
  PageIndex index;
  for (const std::string& file : files) index.add(file);
  return index;
}

// The page's path after the moves, when it moved and that path passes the path rules.
std::string write_path_of(const std::vector<Move>& moves, const std::string& path) {
  const Move* found = nullptr;
  for (const Move& move : moves) {
    if (move.from == path) found = &move;  // the last pair for a path wins, as in the rewriter
  }
  if (found == nullptr) return path;
  auto checked = contracts::normalize_path(found->to);
  return checked ? std::move(*checked) : path;
}

}  // namespace

StoreTask<RelinkPlan> relink_pages(VaultStore& store, const RelinkPolicy& policy, codec::Ulid vault, std::string from,
                                   std::string to, const NameSource& names, std::vector<codec::Ulid> other_vaults,
                                   bool scan_unreadable, const ProgressSink& progress) {
  auto files = co_await list_vault_files(store, vault);
  if (!files) co_return fail(std::move(files.error()));
  RelinkPlan plan;
  plan.vault = vault;
  plan.moves = moves_for_rename(*files, from, to);
  if (names) plan.vault_name = names(vault);
  plan.files = std::move(*files);
  if (plan.moves.empty()) co_return plan;

  const std::string name = plan.vault_name.value_or(std::string());
  const LinkRewriter rewriter(name, plan.files, plan.moves);
  if (!name.empty()) {
    for (const codec::Ulid& other : other_vaults) {
      if (other == vault) continue;
      auto listed = co_await list_vault_files(store, other);
      if (!listed) co_return fail(std::move(listed.error()));
      plan.others.push_back({other, std::move(*listed)});
    }
  }

  const auto scanned_of = [&](std::size_t v) { return v == 0 ? vault : plan.others[v - 1].vault; };
  std::vector<std::vector<std::string>> pages_of(plan.others.size() + 1);
  std::size_t to_read = 0;
  for (std::size_t v = 0; v < pages_of.size(); ++v) {
    for (const std::string& path : v == 0 ? plan.files : plan.others[v - 1].files) {
      if (is_page_path(path) && (scan_unreadable || policy.may_read(scanned_of(v), path))) pages_of[v].push_back(path);
    }
    to_read += pages_of[v].size();
  }
  Reporter reporter{progress, "reading", to_read};

  for (std::size_t v = 0; v < pages_of.size(); ++v) {
    const bool same_vault = v == 0;
    const codec::Ulid scanned = scanned_of(v);
    std::optional<PageIndex> own_index;
    if (!same_vault) own_index = page_index(plan.others[v - 1].files);
    const std::vector<std::string>& pages = pages_of[v];
    // Most pages need no change: they are read in batches, one pool task each, and only
    // those that change are read again with their revisions.
    for (std::size_t first = 0; first < pages.size(); first += scan_batch) {
      std::vector<std::string> batch(pages.begin() + static_cast<std::ptrdiff_t>(first),
                                     pages.begin() + static_cast<std::ptrdiff_t>(std::min(first + scan_batch, pages.size())));
      std::vector<std::string> paths = batch;
      auto texts = co_await store.read_files(scanned, std::move(paths), std::numeric_limits<std::uint64_t>::max());
      if (!texts) co_return fail(std::move(texts.error()));
      for (std::size_t k = 0; k < batch.size(); ++k) {
        const std::string& path = batch[k];
        auto& text = (*texts)[k];
        if (!text) {
          if (text.error().is<StoreError::NotFound>()) continue;  // the page vanished
          co_return fail(std::move(text.error()));
        }
        if (!unicode::is_valid_utf8(*text) || !rewriter.rewrite(*text, path, own_index ? &*own_index : nullptr)) continue;
        if (!policy.may_read(scanned, path)) {
          ++plan.unreadable;
          continue;
        }
        std::string read_path = path;
        auto page = co_await read_utf8_page(store, scanned, std::move(read_path));
        if (!page) {
          if (page.error().is<StoreError::NotFound>()) continue;
          co_return fail(std::move(page.error()));
        }
        if (!*page) continue;
        // Read again: the text as it stands at the revision the write will name.
        auto rewritten = rewriter.rewrite((*page)->text, path, own_index ? &*own_index : nullptr);
        if (!rewritten) continue;
        std::string write_path = same_vault ? write_path_of(plan.moves, path) : path;
        if (policy.may_write(scanned, path) && policy.may_write(scanned, write_path)) {
          plan.rewrites.push_back({scanned, path, std::move(write_path), std::move(*rewritten), (*page)->revision});
        } else {
          plan.blocked.push_back({scanned, path});
        }
      }
      reporter.add(batch.size());
    }
  }
  co_return plan;
}

namespace {

// What became of one planned page: written, failed with the store error's text, or dropped
// (another writer's version needs no change, or is no text).
struct PageOutcome {
  bool written = false;
  std::optional<std::string> error;
};

// `again` rewrites a page another writer changed meanwhile.
using RewriteAgain = std::function<std::optional<std::string>(std::string_view text, const PageRewrite& page)>;

runtime::asio::awaitable<PageOutcome> write_page(VaultStore& store, const PageRewrite& page, const RewriteAgain& again,
                                                 const OriginSource& origins) {
  constexpr int max_attempts = 3;
  std::uint64_t parent = page.revision;
  if (page.write_path != page.path) {
    // The page moved with the rename: its revision is the one at its new place.
    std::string at = page.write_path;
    auto entry = co_await store.entry(page.vault, std::move(at));
    if (!entry) co_return PageOutcome{false, entry.error().message()};
    parent = entry->rev;
  }
  std::string text = page.text;
  for (int attempt = 1;; ++attempt) {
    vaultstore::WriteIntent intent;
    intent.parent_rev = parent;
    intent.origin = origins(page.vault);
    std::string at = page.write_path;
    auto written = co_await store.write(page.vault, std::move(at), text_body(text), std::move(intent));
    if (written) co_return PageOutcome{true, std::nullopt};
    if (!written.error().is<StoreError::Conflict>() || attempt >= max_attempts) {
      co_return PageOutcome{false, written.error().message()};
    }
    std::string fresh_at = page.write_path;
    auto fresh = co_await read_utf8_page(store, page.vault, std::move(fresh_at));
    if (!fresh) co_return PageOutcome{false, fresh.error().message()};
    if (!*fresh) co_return PageOutcome{};
    auto rewritten = again((*fresh)->text, page);
    if (!rewritten) co_return PageOutcome{};
    text = std::move(*rewritten);
    parent = (*fresh)->revision;
  }
}

// Pages written side by side: each write waits mostly for the disk.
constexpr std::size_t write_lanes = 8;

}  // namespace

runtime::asio::awaitable<RelinkReport> apply_relink(VaultStore& store, const RelinkPlan& plan,
                                                    const OriginSource& origins, const ProgressSink& progress) {
  // Built for the first page another writer changed meanwhile: the lanes run on one strand.
  std::optional<LinkRewriter> rewriter;
  std::vector<std::optional<PageIndex>> other_indexes(plan.others.size());
  const RewriteAgain again = [&](std::string_view text, const PageRewrite& page) {
    if (!rewriter) rewriter.emplace(plan.vault_name.value_or(std::string()), plan.files, plan.moves);
    const PageIndex* own = nullptr;
    for (std::size_t v = 0; v < plan.others.size() && page.vault != plan.vault; ++v) {
      if (plan.others[v].vault != page.vault) continue;
      if (!other_indexes[v]) other_indexes[v] = page_index(plan.others[v].files);
      own = &*other_indexes[v];
    }
    return rewriter->rewrite(text, page.path, own);
  };

  // The lanes take the pages in turn on one strand; each outcome has its own place, read
  // once every lane has said it is done.
  std::vector<PageOutcome> outcomes(plan.rewrites.size());
  std::size_t next = 0;
  Reporter reporter{progress, "writing", plan.rewrites.size()};
  auto lane = [&](runtime::OneshotSender<bool> done) -> runtime::asio::awaitable<void> {
    while (next < plan.rewrites.size()) {
      const std::size_t i = next++;
      outcomes[i] = co_await write_page(store, plan.rewrites[i], again, origins);
      reporter.add(1);
    }
    (void)done.send(true);
  };
  auto strand = runtime::asio::make_strand(co_await runtime::asio::this_coro::executor);
  std::vector<runtime::OneshotReceiver<bool>> lanes;
  for (std::size_t k = 0; k < std::min(write_lanes, plan.rewrites.size()); ++k) {
    auto [sender, receiver] = runtime::make_oneshot<bool>();
    lanes.push_back(std::move(receiver));
    runtime::asio::co_spawn(strand, lane(std::move(sender)), runtime::asio::detached);
  }
  for (auto& receiver : lanes) (void)co_await receiver.receive();

  RelinkReport report;
  for (std::size_t i = 0; i < plan.rewrites.size(); ++i) {
    const PageRewrite& page = plan.rewrites[i];
    if (outcomes[i].written) report.rewritten.push_back({page.vault, page.write_path});
    if (outcomes[i].error) report.failed.push_back({page.vault, page.write_path, *outcomes[i].error});
  }
  co_return report;
}

}  // namespace nimbrel::markdown
