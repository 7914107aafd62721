#include "libs/markdown/relink.h"

#include "libs/contracts/vault_path.h"
#include "libs/markdown/link_rewriter.h"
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
                                   bool scan_unreadable) {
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

  for (std::size_t v = 0; v <= plan.others.size(); ++v) {
    const bool same_vault = v == 0;
    const codec::Ulid scanned = same_vault ? vault : plan.others[v - 1].vault;
    const std::vector<std::string>& files = same_vault ? plan.files : plan.others[v - 1].files;
    std::optional<PageIndex> own_index;
    if (!same_vault) own_index = page_index(files);
    for (const std::string& path : files) {
      if (!is_page_path(path)) continue;
      const bool readable = policy.may_read(scanned, path);
      if (!readable && !scan_unreadable) continue;
      std::string read_path = path;
      auto page = co_await read_utf8_page(store, scanned, std::move(read_path));
      if (!page) {
        if (page.error().is<StoreError::NotFound>()) continue;  // the page vanished
        co_return fail(std::move(page.error()));
      }
      if (!*page) continue;
      auto rewritten = rewriter.rewrite((*page)->text, path, own_index ? &*own_index : nullptr);
      if (!rewritten) continue;
      if (!readable) {
        ++plan.unreadable;
        continue;
      }
      std::string write_path = same_vault ? write_path_of(plan.moves, path) : path;
      if (policy.may_write(scanned, path) && policy.may_write(scanned, write_path)) {
        plan.rewrites.push_back({scanned, path, std::move(write_path), std::move(*rewritten), (*page)->revision});
      } else {
        plan.blocked.push_back({scanned, path});
      }
    }
  }
  co_return plan;
}

runtime::asio::awaitable<RelinkReport> apply_relink(VaultStore& store, const RelinkPlan& plan,
                                                    const OriginSource& origins) {
  constexpr int max_attempts = 3;
  const LinkRewriter rewriter(plan.vault_name.value_or(std::string()), plan.files, plan.moves);
  // The other vaults' own pages, built for the first of their pages written again.
  std::vector<std::optional<PageIndex>> other_indexes(plan.others.size());
  const auto own_index = [&](const codec::Ulid& of) -> const PageIndex* {
    for (std::size_t v = 0; v < plan.others.size(); ++v) {
      if (plan.others[v].vault != of) continue;
      if (!other_indexes[v]) other_indexes[v] = page_index(plan.others[v].files);
      return &*other_indexes[v];
    }
    return nullptr;
  };
  RelinkReport report;
  for (const PageRewrite& page : plan.rewrites) {
    auto failed = [&](const StoreError& error) {
      report.failed.push_back({page.vault, page.write_path, error.message()});
    };
    std::uint64_t parent = page.revision;
    if (page.write_path != page.path) {
      // The page moved with the rename: its revision is the one at its new place.
      std::string at = page.write_path;
      auto entry = co_await store.entry(page.vault, std::move(at));
      if (!entry) {
        failed(entry.error());
        continue;
      }
      parent = entry->rev;
    }
    std::string text = page.text;
    for (int attempt = 1;; ++attempt) {
      vaultstore::WriteIntent intent;
      intent.parent_rev = parent;
      intent.origin = origins(page.vault);
      std::string at = page.write_path;
      auto written = co_await store.write(page.vault, std::move(at), text_body(text), std::move(intent));
      if (written) {
        report.rewritten.push_back({page.vault, page.write_path});
        break;
      }
      if (!written.error().is<StoreError::Conflict>() || attempt >= max_attempts) {
        failed(written.error());
        break;
      }
      std::string again = page.write_path;
      auto fresh = co_await read_utf8_page(store, page.vault, std::move(again));
      if (!fresh) {
        failed(fresh.error());
        break;
      }
      if (!*fresh) break;  // no longer text: nothing to rewrite
      auto rewritten = rewriter.rewrite((*fresh)->text, page.path, page.vault == plan.vault ? nullptr : own_index(page.vault));
      if (!rewritten) break;  // the other writer's version needs no change
      text = std::move(*rewritten);
      parent = (*fresh)->revision;
    }
  }
  co_return report;
}

}  // namespace nimbrel::markdown
