/*
 * Deletes or moves one vault file for an agent run. A tool first checks arguments and scope, then
 * obtains consent through confirm_change where it is needed, and only then changes the store. The
 * revision read before the question travels with the write, so a page that changes during the wait
 * comes back as a Conflict. A move also plans its link rewrites before the rename and applies them
 * after it: a job can be refused because of the plan, while a chat run plans again once the user
 * has agreed.
 */
#include <chrono>
#include <ctime>

#include "libs/agent/tools/edit_tools.h"
#include "libs/agent/tools/move_tools.h"
#include "libs/agent/tools/tool.h"
#include "libs/agent/tools/tool_args.h"
#include "libs/agent/tools/tool_set.h"
#include "libs/markdown/move_log.h"
#include "libs/markdown/relink.h"

namespace nimbrel::agent {
namespace {

// Words the request so that it fits in the middle of both refusal messages, hence the lower case.
// is_write is tested first and wins even when `to` is set; after that a missing `to` reads as a
// deletion. With path a.md, `to` b.md and is_write false the result is "moving a.md to b.md".
std::string action_text(const ConfirmRequest& request) {
  if (request.is_write) return "changing " + request.path;
  if (!request.to) return "deleting " + request.path;
  return "moving " + request.path + " to " + *request.to;
}

}  // namespace

// Must be awaited before anything is changed, since callers return its error as the tool's own
// answer. The request is held by reference across the wait, so the caller has to keep it alive in
// a local until this finishes.
runtime::asio::awaitable<Result<void, ToolError>> confirm_change(ToolContext& context, const ConfirmRequest& request) {
  const std::string action = action_text(request);
  // A client that cannot ask counts as a refusal, never as consent.
  if (!context.confirmer) {
    co_return fail(failed(action +
                          " needs the user's confirmation and this client cannot ask; tell the user what you would "
                          "change instead"));
  }
  if (!co_await context.confirmer->ask(request)) {
    co_return fail(failed("the user denied " + action + "; do not retry it, ask what they want instead"));
  }
  co_return Result<void, ToolError>{};
}

namespace {

// Tells the relinker which pages it may read and which it may rewrite. Both lambdas hold a pointer
// into context.scope, so the policy must not outlive the context.
markdown::RelinkPolicy page_access(const ToolContext& context) {
  const RunScope* scope = &context.scope;
  // A move's link rewrites never touch a control file: only a confirmed write changes one.
  return {[scope](const codec::Ulid& v, std::string_view p) { return may_read(*scope, v, p); },
          [scope](const codec::Ulid& v, std::string_view p) { return may_write(*scope, v, p) && !is_control_path(p); }};
}

// Without vault names the result is an empty source. Otherwise the lambda keeps its own copy of
// vault_names and does not refer back to the context.
markdown::NameSource name_source(const ToolContext& context) {
  if (!context.vault_names) return {};
  auto names = context.vault_names;
  return [names](const codec::Ulid& v) { return names->vault_name(v); };
}

// UTC keeps the log date independent of the machine's time zone, and gmtime_r fills a local struct
// instead of a shared static one.
std::string today_utc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // YYYY-MM-DD needs 10 characters plus the terminator, 11 of the 16 bytes.
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

struct DeletePageArgs {
  std::optional<std::string> path{};
  std::optional<std::string> vault{};
};
constexpr auto json_record(json::tag_t<DeletePageArgs>) {
  return json::record("DeletePageArgs", json::optional("path", &DeletePageArgs::path).listed_required(),
                      json::optional("vault", &DeletePageArgs::vault))
      .absent_when_refused();
}

class DeletePageTool final : public ArgumentTool<DeletePageArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "delete_page"; }
  std::string_view description() const override {
    return "Deletes one file; it goes to the vault's trash for thirty days. The user is asked to allow it first.";
  }
  // The arguments are taken by value because the coroutine still needs them after it has been
  // suspended.
  ToolTask run_with(DeletePageArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    // Comes before any argument is looked at, so a job gets this answer even for a bad path.
    if (ctx.is_job) co_return fail(out_of_scope("delete_page is chat only"));
    auto vault = resolve_vault(ctx.scope, args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    auto path = checked_path(args.path, "path");
    if (!path) co_return fail(std::move(path.error()));
    // Looked up before the question: a missing file fails without bothering the user, and the
    // entry's revision is the one the answer will apply to.
    auto entry = co_await check_file_entry(ctx, *vault, *path);
    if (!entry) co_return fail(std::move(entry.error()));
    const ConfirmRequest question{*vault, *path, std::nullopt, std::nullopt, true};
    if (auto ok = co_await confirm_change(ctx, question); !ok) {
      co_return fail(std::move(ok.error()));
    }
    vaultstore::WriteIntent intent;
    // Ties the removal to the revision seen before the question. If that was 7 and someone saves
    // revision 8 while the user decides, the store answers Conflict and revision 8 stays.
    intent.parent_rev = entry->rev;
    intent.origin = ctx.origin;
    // An edit on disk that the index has not seen yet counts as a change too.
    intent.disk_as_indexed = true;
    auto removed = co_await ctx.store->remove(*vault, *path, std::move(intent));
    if (!removed) {
      // Conflict gets its own text because the remedy is to read the page again; other store
      // errors go through the general translation.
      if (removed.error().is<contracts::StoreError::Conflict>()) {
        co_return fail(failed(*path + " changed while waiting; nothing was deleted, read it again"));
      }
      co_return fail(tool_error_from_store(removed.error()));
    }
    co_return "deleted " + *path + "; it stays in the vault's trash for thirty days";
  }
};

struct MovePageArgs {
  std::optional<std::string> from{};
  std::optional<std::string> to{};
  std::optional<std::string> vault{};
};
constexpr auto json_record(json::tag_t<MovePageArgs>) {
  return json::record("MovePageArgs", json::optional("from", &MovePageArgs::from).listed_required(),
                      json::optional("to", &MovePageArgs::to).listed_required(),
                      json::optional("vault", &MovePageArgs::vault))
      .absent_when_refused();
}

class MovePageTool final : public ArgumentTool<MovePageArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "move_page"; }
  std::string_view description() const override {
    return "Moves or renames one file within a vault and rewrites the links that point to it in every page the run may "
           "write. Never overwrites: fails when `to` exists. In chat the user is asked to allow it first; in a job it "
           "is refused when a page linking to it lies outside the job's write set.";
  }

  // Every check that can refuse the move has to stay ahead of the rename, because nothing here
  // undoes it afterwards.
  ToolTask run_with(MovePageArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_vault(ctx.scope, args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    auto from = checked_path(args.from, "from");
    if (!from) co_return fail(std::move(from.error()));
    auto to = checked_path(args.to, "to");
    if (!to) co_return fail(std::move(to.error()));
    // Tested before the store is asked about `to`, so a refusal does not depend on whether that
    // path exists.
    if (auto ok = check_write(ctx.scope, *vault, *to); !ok) co_return fail(std::move(ok.error()));
    auto source = co_await check_file_entry(ctx, *vault, *from);
    if (!source) co_return fail(std::move(source.error()));
    // Must precede the lookup of `to`, which would otherwise find the source itself and report
    // that it already exists.
    if (*from == *to) co_return fail(invalid_argument("from and to are the same path"));
    // Here success is the bad case: only NotFound lets the move go on, and any other store error
    // ends it.
    auto existing = co_await ctx.store->entry(*vault, *to);
    if (existing) co_return fail(failed(*to + " already exists; move_page never overwrites, pick another name"));
    if (!existing.error().is<contracts::StoreError::NotFound>()) co_return fail(tool_error_from_store(existing.error()));
    // The destination decides whether frontmatter is checked, so a file coming from outside the
    // wiki must already satisfy the rules of its new path.
    if (is_wiki_page(*to)) {
      auto text = co_await read_page_text(ctx, *vault, *from);
      if (!text) co_return fail(std::move(text.error()));
      if (auto fm = check_page_frontmatter(*to, *text); !fm) co_return fail(invalid_argument(std::move(fm.error())));
    }
    const auto policy = page_access(ctx);
    const auto names = name_source(ctx);
    // The other readable vaults may hold links too. With A, B and C readable and a move inside A,
    // this holds B and C.
    std::vector<codec::Ulid> others;
    for (const auto& id : unique_vault_ids(ctx.scope.read)) {
      if (id != *vault) others.push_back(id);
    }
    auto plan = co_await markdown::relink_pages(*ctx.store, policy, *vault, *from, *to, names, others, ctx.is_job);
    if (!plan) co_return fail(tool_error_from_store(plan.error()));
    // Set only in a job; its presence later decides whether a log line is written.
    std::optional<std::string> log_page;
    if (ctx.is_job) {
      // A job moves ordinary files without asking, but a control file at either end still needs
      // the user's consent.
      if (is_control_path(*from) || is_control_path(*to)) {
        const ConfirmRequest question{*vault, *from, *to, std::nullopt, false};
        if (auto ok = co_await confirm_change(ctx, question); !ok) co_return fail(std::move(ok.error()));
      }
      // A job's move is all or nothing: one blocked or unreadable page is enough to refuse it. Two
      // unreadable pages and no blocked ones give the details "2 page(s) the job cannot read";
      // blocked paths, if present, come first, followed by "; ".
      if (!plan->blocked.empty() || plan->unreadable > 0) {
        std::string details;
        if (!plan->blocked.empty()) details = markdown::summarize_paths(plan->blocked);
        if (plan->unreadable > 0) {
          if (!details.empty()) details += "; ";
          details += std::to_string(plan->unreadable) + " page(s) the job cannot read";
        }
        co_return fail(failed("refused: pages link to " + *from + " outside this job's write set (" + details +
                              "); nothing was moved"));
      }
      const RunScope* scope = &ctx.scope;
      // The log page is settled before the rename, so a job that has nowhere to log fails with
      // nothing moved.
      auto page = markdown::move_refused_error(markdown::move_log_page(
          [scope](const codec::Ulid& v, std::string_view p) { return may_write(*scope, v, p); }, *vault, *from));
      if (!page) co_return fail(failed(std::move(page.error())));
      log_page = std::move(*page);
    } else {
      // Clamped before the cast, because a count of 4294967296 would otherwise wrap to 0 in the
      // question.
      const auto rewrites = static_cast<std::uint32_t>(std::min<std::size_t>(plan->rewrites.size(), 4294967295u));
      const ConfirmRequest question{*vault, *from, *to, rewrites, false};
      if (auto ok = co_await confirm_change(ctx, question); !ok) {
        co_return fail(std::move(ok.error()));
      }
      // Pages may have changed while the user was deciding, so the plan is made afresh and may
      // differ from the count shown in the question.
      plan = co_await markdown::relink_pages(*ctx.store, policy, *vault, *from, *to, names, others, false);
      if (!plan) co_return fail(tool_error_from_store(plan.error()));
    }
    vaultstore::WriteIntent intent;
    intent.parent_rev = source->rev;
    intent.origin = ctx.origin;
    intent.disk_as_indexed = true;
    auto moved = co_await ctx.store->rename(*vault, *from, *to, std::move(intent));
    if (!moved) {
      if (moved.error().is<contracts::StoreError::Conflict>()) {
        co_return fail(failed(*from + " changed or " + *to + " appeared while waiting; nothing was moved"));
      }
      co_return fail(tool_error_from_store(moved.error()));
    }
    const contracts::ChangeOrigin origin = ctx.origin;
    const markdown::OriginSource origins = [origin](const codec::Ulid&) { return origin; };
    // Runs after the rename. Pages that could not be rewritten are named in the answer and do not
    // turn the finished move into a failure.
    const auto report = co_await markdown::apply_relink(*ctx.store, *plan, origins);
    std::string answer = "moved " + *from + " to " + *to + " (rev " + std::to_string(moved->rev) + ")";
    if (!report.rewritten.empty()) {
      answer += "; rewrote the links in " + std::to_string(report.rewritten.size()) +
                " page(s): " + markdown::summarize_paths(report.rewritten);
    } else {
      answer += "; no page linked to it";
    }
    // Reached only in chat, since a job with blocked pages was refused above.
    if (!plan->blocked.empty()) {
      answer += "; " + std::to_string(plan->blocked.size()) +
                " page(s) link to it but this run may not change them: " + markdown::summarize_paths(plan->blocked);
    }
    if (!report.failed.empty()) {
      std::vector<markdown::PagePlace> failed_pages;
      for (const auto& f : report.failed) failed_pages.push_back({f.vault, f.path});
      answer += "; could not rewrite " + markdown::summarize_paths(failed_pages);
    }
    if (log_page) {
      // With three rewritten pages the line ends in "a.md → b.md (3 page(s) relinked)"; with none
      // the bracket is left out.
      std::string line = "- " + today_utc() + " move: " + *from + " \u2192 " + *to;
      if (!report.rewritten.empty()) line += " (" + std::to_string(report.rewritten.size()) + " page(s) relinked)";
      auto written = co_await append_page_line(ctx, *vault, *log_page, line, "# Log\n\n");
      if (!written) co_return fail(std::move(written.error()));
      answer += "; logged in " + *log_page;
    }
    co_return answer;
  }
};

}  // namespace

// The tool classes are local to this file, so these factories are the way to obtain them.
SharedTool make_delete_page_tool(SharedToolContext context) { return std::make_shared<DeletePageTool>(std::move(context)); }
SharedTool make_move_page_tool(SharedToolContext context) { return std::make_shared<MovePageTool>(std::move(context)); }

}  // namespace nimbrel::agent
