/*
 * Gives the agent three unrelated abilities: listing task lines across vaults, saving a file
 * attached to the conversation, and fetching a web address. The task listing takes each page's
 * tasks from a cache shared by the process, filters and sorts them, and cuts the result last.
 * Saving checks the upload, folder, name and scope in turn before it writes, and does not replace
 * an existing file. Fetching needs the run's permission and a client, and reads the body piece by
 * piece up to a fixed size. All three answer with a small view struct turned into text by
 * tool_answer.
 */
#include <algorithm>

#include "libs/tasks/task_cache.h"
#include "libs/tasks/task_files.h"
#include "libs/tasks/task_list.h"
#include "libs/agent/tools/tool.h"
#include "libs/agent/tools/tool_args.h"
#include "libs/agent/tools/tool_set.h"
#include "libs/contracts/vault_path.h"
#include "platform/http/follow.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::agent {

using tasks::file_tasks;
using tasks::is_task_page;
using tasks::PageTasks;
using tasks::priority_name;
using tasks::SharedPageTasks;
using tasks::task_cache;
using tasks::task_state;
using tasks::TaskCache;
using tasks::TaskLine;

// The tasks of one listed file, from the process's task cache while its hash is unchanged.
runtime::asio::awaitable<Result<SharedPageTasks, contracts::StoreError>> cached_file_tasks(vaultstore::VaultStore& store,
                                                                                         codec::Ulid vault,
                                                                                         contracts::Entry entry) {
  TaskCache& cache = task_cache();
  // The hash is part of the lookup, so a page whose content changed misses here and is read again.
  if (auto hit = cache.find(vault, entry.path, entry.hash.as_str())) co_return hit;
  auto text = co_await read_text_file(store, vault, entry.path);
  std::optional<std::string> content;
  if (text) {
    content = std::move(*text);
  } else if (!text.error().is<contracts::StoreError::NotFound>()) {
    co_return fail(std::move(text.error()));
  }
  // Has to run before the next statement, which moves `entry.path` away.
  PageTasks tasks = file_tasks(entry.path, content);
  co_return cache.store(vault, std::move(entry.path), entry.hash.as_str(), std::move(tasks));
}

namespace {

// Folds only the letters A to Z: "Garden" equals "garden", while letters outside ASCII have to
// match byte for byte. The sizes are compared first, as std::equal reads as many bytes from `b` as
// `a` has.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A smaller rank sorts first. A task without a priority ranks 2, between "medium" and the
// remaining names, so those come after tasks that carry no mark at all.
int priority_rank(const TaskLine& line) {
  const auto name = priority_name(line.task.priority);
  if (!name) return 2;
  if (*name == "high") return 0;
  if (*name == "medium") return 1;
  return 3;
}

// One matching task with the vault and page it came from, which the sort and the answer need once
// the loops over vaults and pages are done.
struct Collected {
  codec::Ulid vault{};
  std::string path{};
  TaskLine line{};
};

inline constexpr std::array<std::string_view, 2> task_states{"open", "done"};

struct TasksArgs {
  GivenText vault{};
  std::optional<std::string> area{};
  std::optional<std::string> state{};
  std::optional<std::string> due_before{};
  std::optional<std::uint64_t> limit{};
};
constexpr auto json_record(json::tag_t<TasksArgs>) {
  return json::record(
             "TasksArgs",
             json::defaulted("vault", &TasksArgs::vault, given_text).describe("Vault id; all vaults in scope when absent"),
             json::optional("area", &TasksArgs::area)
                 .describe("Only pages of this area or subject (frontmatter `area`, or a folder of that name)"),
             json::optional("state", &TasksArgs::state).one_of(task_states).describe("Default open"),
             json::optional("due_before", &TasksArgs::due_before)
                 .describe("YYYY-MM-DD: only tasks due before this date"),
             json::optional("limit", &TasksArgs::limit).range(1, 200))
      .absent_when_refused();
}

struct TaskView {
  std::optional<std::string> done{};
  std::optional<std::string> due{};
  // Written as null instead of being left out, unlike the other optional fields of the row.
  std::optional<std::string> heading{};  // null above the page's first heading
  std::uint64_t line = 0;
  std::string path{};
  std::optional<std::string> priority{};
  std::optional<std::string> scheduled{};
  std::string state{};
  std::string text{};
  std::optional<std::string> vault{};  // when several vaults are listed
};
constexpr auto json_record(json::tag_t<TaskView>) {
  return json::record("TaskView", json::optional("done", &TaskView::done), json::optional("due", &TaskView::due),
                      json::optional("heading", &TaskView::heading).null_if_absent(),
                      json::required("line", &TaskView::line), json::required("path", &TaskView::path),
                      json::optional("priority", &TaskView::priority),
                      json::optional("scheduled", &TaskView::scheduled), json::required("state", &TaskView::state),
                      json::required("text", &TaskView::text), json::optional("vault", &TaskView::vault));
}
struct TasksView {
  std::vector<TaskView> tasks{};
  // Counts the matches before the limit: 35 matches with a limit of 20 give 20 rows and a total of
  // 35, which tells the model that more exist.
  std::uint64_t total = 0;
};
constexpr auto json_record(json::tag_t<TasksView>) {
  return json::record("TasksView", json::required("tasks", &TasksView::tasks), json::required("total", &TasksView::total));
}

class TasksTool final : public ArgumentTool<TasksArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "tasks"; }
  std::string_view description() const override {
    return "Lists task lines (`- [ ] \u2026` in Obsidian Tasks syntax) from the pages this run may read, without reading the "
           "pages: vault, path, heading, text, due date, priority and state. Open tasks come soonest due first (undated "
           "last), then by priority. Use this for any question about todos, tasks or what is due or outstanding.";
  }
  // Checks the arguments before any page is read, gathers the matches of all chosen vaults, sorts
  // them together, and only then applies the limit. Cutting earlier, for instance per vault, could
  // lose tasks that are due sooner than the ones kept.
  ToolTask run_with(TasksArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vaults = chosen_vaults(ctx.scope, args.vault);
    if (!vaults) co_return fail(std::move(vaults.error()));
    std::string state = "open";
    if (const auto& s = args.state) {
      if (*s != "open" && *s != "done") co_return fail(invalid_argument("state must be open or done, not " + *s));
      state = *s;
    }
    const std::optional<std::string>& due_before = args.due_before;
    if (const auto& d = due_before) {
      // Checks the shape only, which is what the comparison below relies on: with fixed widths and
      // the year first, text order is date order, so "2024-09-30" sorts before "2024-10-01". The
      // size is tested first, as the indexing needs it.
      const bool shaped = d->size() == 10 && (*d)[4] == '-' && (*d)[7] == '-' &&
                          std::all_of(d->begin(), d->end(), [i = 0](char c) mutable {
                            // The lambda counts positions itself, as all_of hands it only the
                            // character; 4 and 7 are the hyphens already tested above.
                            const int at = i++;
                            return at == 4 || at == 7 || (c >= '0' && c <= '9');
                          });
      if (!shaped) co_return fail(invalid_argument("due_before must be YYYY-MM-DD, not " + *d));
    }
    std::string area;
    // An area of nothing but white space becomes empty and filters nothing, like an absent one.
    if (args.area) area = std::string(unicode::trim(*args.area));
    // Brings the number into 1 to 200 instead of refusing it: absent gives 20, 0 gives 1, and 500
    // gives 200.
    const std::size_t limit = std::clamp<std::uint64_t>(args.limit.value_or(20), 1, 200);
    std::vector<Collected> collected;
    for (const codec::Ulid& vault : *vaults) {
      auto entries = co_await list_readable(ctx, vault, "", true);
      if (!entries) co_return fail(std::move(entries.error()));
      for (const auto& entry : *entries) {
        // Judged from the listing alone, so folders, empty files and pages that cannot hold tasks
        // cost no read.
        if (entry.is_dir || entry.size == 0 || !is_task_page(entry.path)) continue;
        auto tasks = co_await cached_file_tasks(*ctx.store, vault, entry);
        if (!tasks) {
          // An I/O error on one page drops that page from the list; a different store error ends
          // the whole query.
          if (tasks.error().is<contracts::StoreError::Io>()) continue;
          co_return fail(tool_error_from_store(tasks.error()));
        }
        if (!area.empty()) {
          // A page belongs to the area by its front matter or by one of its folders; either is
          // enough.
          bool passes = (*tasks)->area && ascii_iequal(*(*tasks)->area, area);
          std::string_view rest = entry.path;
          for (std::size_t slash = rest.find('/'); !passes && slash != std::string_view::npos; slash = rest.find('/')) {
            passes = ascii_iequal(rest.substr(0, slash), area);
            rest.remove_prefix(slash + 1);
          }
          if (!passes) continue;
        }
        for (const TaskLine& line : (*tasks)->tasks) {
          if (task_state(line) != state) continue;
          // The bound is exclusive: a task due on that very day is left out. Tasks without a due
          // date are left out too as soon as a bound is given.
          if (due_before && (!line.task.due || !(*line.task.due < *due_before))) continue;
          collected.push_back({vault, entry.path, line});
        }
      }
    }
    if (state == "open") {
      // Compares due date, then priority, path and line, moving on only when the earlier key is
      // equal. Tasks equal in all of these, such as the same path and line in two vaults, keep the
      // order they were collected in, because the sort is stable.
      std::stable_sort(collected.begin(), collected.end(), [](const Collected& a, const Collected& b) {
        const auto& da = a.line.task.due;
        const auto& db = b.line.task.due;
        // When just one of the two has a date, the dated one goes first; past this line either
        // both have a date or neither has.
        if (da.has_value() != db.has_value()) return da.has_value();
        if (da && *da != *db) return *da < *db;
        if (priority_rank(a.line) != priority_rank(b.line)) return priority_rank(a.line) < priority_rank(b.line);
        if (a.path != b.path) return a.path < b.path;
        return a.line.task.line < b.line.task.line;
      });
    } else {
      std::stable_sort(collected.begin(), collected.end(), [](const Collected& a, const Collected& b) {
        const auto& da = a.line.task.done_date;
        const auto& db = b.line.task.done_date;
        if (da.has_value() != db.has_value()) return da.has_value();
        // The comparison is reversed for finished tasks, so the latest comes first. Priority plays
        // no part in this order.
        if (da && *da != *db) return *da > *db;
        if (a.path != b.path) return a.path < b.path;
        return a.line.task.line < b.line.task.line;
      });
    }
    TasksView out{.total = collected.size()};
    for (std::size_t i = 0; i < collected.size() && i < limit; ++i) {
      const Collected& c = collected[i];
      const auto& t = c.line.task;
      TaskView item{.done = t.done_date, .due = t.due, .heading = c.line.heading, .line = t.line, .path = c.path};
      if (auto p = priority_name(t.priority)) item.priority = std::string(*p);
      item.scheduled = t.scheduled;
      item.state = std::string(task_state(c.line));
      item.text = t.text;
      // Depends on how many vaults were searched, not on how many had matches, so the rows of one
      // answer either all name their vault or all leave it out.
      if (vaults->size() > 1) item.vault = c.vault.to_string();
      out.tasks.push_back(std::move(item));
    }
    co_return tool_answer(out);
  }
};

struct SaveAttachmentArgs {
  std::optional<std::string> upload{};
  std::optional<std::string> folder{};
  std::optional<std::string> name{};
  std::optional<std::string> vault{};
};
constexpr auto json_record(json::tag_t<SaveAttachmentArgs>) {
  using A = SaveAttachmentArgs;
  return json::record("SaveAttachmentArgs",
                      json::optional("upload", &A::upload).listed_required().describe("The upload id"),
                      json::optional("folder", &A::folder).listed_required().describe("Sources/<Area> or Attachments"),
                      json::optional("name", &A::name).describe("File name; the upload's own name by default"),
                      json::optional("vault", &A::vault))
      .absent_when_refused();
}

struct SavedView {
  std::uint64_t bytes = 0;
  std::string path{};
};
constexpr auto json_record(json::tag_t<SavedView>) {
  return json::record("SavedView", json::required("bytes", &SavedView::bytes), json::required("path", &SavedView::path));
}

class SaveAttachmentTool final : public ArgumentTool<SaveAttachmentArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "save_attachment"; }
  std::string_view description() const override {
    return "Saves a file the person attached to this conversation into Sources/<Area>/ or Attachments/ of a vault.";
  }
  // The checks run from cheap to costly: arguments and the upload first, then folder, name and
  // scope, and only then the store. The bytes come from the upload held in the context, so the
  // model passes an id and not the file's content.
  ToolTask run_with(SaveAttachmentArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_vault(ctx.scope, args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    if (!args.upload) co_return fail(invalid_argument("upload is required"));
    const std::string& id = *args.upload;
    const auto upload = std::find_if(ctx.uploads.begin(), ctx.uploads.end(), [&](const Upload& u) { return u.id == id; });
    if (upload == ctx.uploads.end()) co_return fail(not_found("upload " + id));
    auto folder = checked_path(args.folder, "folder");
    if (!folder) co_return fail(std::move(folder.error()));
    bool accepted = false;
    std::string_view rest = *folder;
    for (;;) {
      const std::size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      // "Sources" may be any component, while "Attachments" has to be the last one. So
      // "Home/Sources/Garden" and "Home/Attachments" are accepted, and "Attachments/2024" is
      // refused.
      if (part == "Sources" || (slash == std::string_view::npos && part == "Attachments")) accepted = true;
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (!accepted) co_return fail(invalid_argument("folder must be Sources/<Area> or Attachments"));
    const std::string name = args.name.value_or(upload->name);
    // Applies to the upload's own name as well as a given one. A slash would put the file in
    // another folder than the one just accepted.
    if (name.find('/') != std::string::npos) co_return fail(invalid_argument("name must be a file name"));
    auto target = contracts::join_path(*folder, name);
    if (!target) co_return fail(invalid_argument(target.error().message()));
    if (auto ok = check_write(ctx.scope, *vault, *target); !ok) co_return fail(std::move(ok.error()));
    auto existing = co_await ctx.store->entry(*vault, *target);
    // Only a clear not-found answer lets the write go on; if the store fails in another way, it is
    // not known whether the name is free, and the save is refused.
    if (existing || !existing.error().is<contracts::StoreError::NotFound>()) {
      co_return fail(failed(*target + " exists; choose another name"));
    }
    // Views the upload's bytes as characters without copying them, so the upload has to stay in
    // place until the write has finished.
    const std::string_view bytes(reinterpret_cast<const char*>(upload->bytes.data()), upload->bytes.size());
    auto written = co_await write_vault_file(ctx, *vault, *target, bytes, 0);
    if (!written) co_return fail(std::move(written.error()));
    co_return tool_answer(SavedView{upload->bytes.size(), *target});
  }
};

// 1024 * 1024 bytes, counted on the raw body before it is decoded to text.
constexpr std::size_t fetch_body_limit = 1048576;

struct WebFetchArgs {
  std::optional<std::string> url{};
};
constexpr auto json_record(json::tag_t<WebFetchArgs>) {
  return json::record("WebFetchArgs", json::optional("url", &WebFetchArgs::url).listed_required()).absent_when_refused();
}

struct FetchedView {
  std::string body{};
  std::uint16_t status = 0;
  bool truncated = false;
};
constexpr auto json_record(json::tag_t<FetchedView>) {
  return json::record("FetchedView", json::required("body", &FetchedView::body),
                      json::required("status", &FetchedView::status),
                      json::required("truncated", &FetchedView::truncated));
}

class WebFetchTool final : public ArgumentTool<WebFetchArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "web_fetch"; }
  std::string_view description() const override {
    return "Fetches an http or https URL and returns the response body as text (up to 1 MB).";
  }
  // Permission comes first, before the arguments are looked at; a missing client is answered with
  // the same refusal as a missing permission. Then the request is opened, the body gathered, and
  // status and text returned together. The status is not tested here, so a page answered with 404
  // is a result for the model and not a failure.
  ToolTask run_with(WebFetchArgs args, const ScopeSpec& run) const override {
    ToolContext& ctx = context();
    if (!run.allow_web) co_return fail(out_of_scope("network"));
    if (!args.url) co_return fail(invalid_argument("url is required"));
    const std::string* url = &*args.url;
    if (!url->starts_with("http://") && !url->starts_with("https://")) {
      co_return fail(invalid_argument("url must be http or https"));
    }
    if (!ctx.fetch_client) co_return fail(out_of_scope("network"));
    http::Request request = http::Request::make("GET", *url);
    request.timeout = std::chrono::seconds(20);
    // A steered model must not reach this machine or its network: every address, the
    // redirects' included, is checked before it is connected to.
    request.address_policy = ctx.fetch_policy ? ctx.fetch_policy : http::AddressPolicy::public_internet();
    auto stream = co_await http::open_following(*ctx.fetch_client, std::move(request), 5);
    if (!stream) {
      // The refused address is recognised by the shared text in the error's message and reported
      // apart from timeouts and connection errors, so the model can tell that trying again will
      // not help.
      if (stream.error().message().find(http::address_refused_text) != std::string::npos) {
        co_return fail(failed("fetch failed: address not allowed"));
      }
      co_return fail(failed(std::string("fetch failed: ") +
                            (stream.error().kind == http::ErrorKind::timeout ? "timeout" : "connection")));
    }
    std::string body;
    bool truncated = false;
    for (;;) {
      // Each step has three outcomes: an error, an empty optional at the end of the body, or a
      // piece of it. An error discards what was gathered so far.
      auto piece = co_await stream->next();
      if (!piece) co_return fail(failed("read failed"));
      if (!*piece) break;
      body += **piece;
      // A body of exactly the limit is complete and not marked truncated. The test follows the
      // append, so `body` can exceed the limit by part of one piece until it is cut back.
      if (body.size() > fetch_body_limit) {
        truncated = true;
        body.resize(fetch_body_limit);
        break;  // dropping the stream stops the transfer
      }
    }
    const int status = stream->status();
    // The cut can fall inside a UTF-8 character, and the body need not be UTF-8 at all; lossy
    // decoding still yields text that can go into the answer.
    co_return tool_answer(FetchedView{unicode::decode_utf8_lossy(body), static_cast<std::uint16_t>(status), truncated});
  }
};

}  // namespace

SharedTool make_tasks_tool(SharedToolContext context) { return std::make_shared<TasksTool>(std::move(context)); }
SharedTool make_save_attachment_tool(SharedToolContext context) {
  return std::make_shared<SaveAttachmentTool>(std::move(context));
}
SharedTool make_web_fetch_tool(SharedToolContext context) { return std::make_shared<WebFetchTool>(std::move(context)); }

}  // namespace nimbrel::agent
