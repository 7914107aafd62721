/*
 * Builds the list of tools a run offers the model and gives those tools their shared way into the
 * vault. Reads, writes and listings go through context.store, and its errors become ToolError
 * through tool_error_from_store. append_page_line shows the whole chain: look up the entry, read
 * the bytes with their revision, write the new text with that revision as parent, then bring
 * seen_revisions up to date. The tools of a run share one context, so both page records are
 * reached through a lock. The remaining functions turn loosely typed arguments into vault ids,
 * paths and string lists.
 */
#include "libs/agent/tools/tool.h"

#include <algorithm>
#include <set>

#include "libs/agent/tools/edit_tools.h"
#include "libs/agent/tools/move_tools.h"
#include "libs/agent/tools/tool_args.h"
#include "libs/agent/tools/tool_set.h"
#include "libs/contracts/vault_path.h"
#include "libs/vaultstore/byte_stream.h"

namespace nimbrel::agent {

// The context must not be null, since it is dereferenced here. A run that is no job, with the web
// allowed and a fetch client set, gets 13 + 1 + 1 = 15 tools; a job without the web gets 13.
std::vector<SharedTool> agent_tools(const SharedToolContext& context, bool allow_web) {
  std::vector<SharedTool> tools{
      make_search_tool(context),         make_read_page_tool(context),      make_write_page_tool(context),
      make_edit_page_tool(context),      make_tasks_tool(context),          make_append_log_tool(context),
      make_list_dir_tool(context),       make_calendar_query_tool(context), make_calendar_write_tool(context),
      make_contacts_query_tool(context), make_contacts_write_tool(context), make_save_attachment_tool(context),
      make_move_page_tool(context),
  };
  if (!context->is_job) tools.push_back(make_delete_page_tool(context));
  if (allow_web && context->fetch_client) tools.push_back(make_web_fetch_tool(context));
  return tools;
}

// A successful outcome's text is not carried in the step; a failed one passes on its error
// message.
ChatStep tool_result_step(std::string name, const ToolOutcome& outcome) {
  if (outcome) return ChatStep{ChatStep::ToolResult{std::move(name), false, std::nullopt}};
  return ChatStep{ChatStep::ToolResult{std::move(name), true, outcome.error().message()}};
}

std::vector<ToolSpec> tool_specs(const std::vector<SharedTool>& tools) {
  std::vector<ToolSpec> specs;
  specs.reserve(tools.size());
  for (const auto& tool : tools) {
    // name() and description() return views, so they are copied into strings and the specs do not
    // depend on the tools staying alive.
    specs.push_back({std::string(tool->name()), std::string(tool->description()), tool->schema()});
  }
  return specs;
}

ToolError tool_error_from_store(const contracts::StoreError& error) {
  using E = contracts::StoreError;
  if (error.is<E::NotFound>()) return not_found("no such file");
  if (error.is<E::Conflict>()) return changed_meanwhile();
  if (const auto* path = std::get_if<E::InvalidPath>(&error.value)) return invalid_argument("path: " + path->error.message());
  if (error.is<E::HashMismatch>() || error.is<E::InvalidHash>()) return failed("hash mismatch");
  // An error that matched no case above ends here, with its detail left out of the message.
  return failed("storage failed");
}

runtime::asio::awaitable<Result<FileBytes, ToolError>> read_page_bytes(ToolContext& context, codec::Ulid vault,
                                                                       std::string path) {
  if (!context.store) co_return fail(failed("storage failed"));
  auto entry = co_await context.store->entry(vault, path);
  if (!entry) co_return fail(tool_error_from_store(entry.error()));
  // The entry just found decides the size refusal in the overload, so a file that is too large
  // costs one lookup and no read.
  co_return co_await read_page_bytes(context, vault, std::move(path), *entry);
}

runtime::asio::awaitable<Result<FileBytes, ToolError>> read_page_bytes(ToolContext& context, codec::Ulid vault,
                                                                       std::string path, const contracts::Entry& entry) {
  if (!context.store) co_return fail(failed("storage failed"));
  // Held twice while it is decoded: a file this large is not read at all.
  if (entry.size > max_read_size) co_return fail(failed("the file is too large to read here"));
  auto read = co_await read_file_bytes(*context.store, vault, std::move(path));
  if (!read) co_return fail(tool_error_from_store(read.error()));
  // The result carries the entry that came with the read, which can be newer than the one passed
  // in. Callers that write back should take the revision from the result.
  co_return std::move(*read);
}

ToolTask read_page_text(ToolContext& context, codec::Ulid vault, std::string path) {
  auto read = co_await read_page_bytes(context, vault, std::move(path));
  if (!read) co_return fail(std::move(read.error()));
  co_return shown_as_text(std::move(read->bytes));
}

// `bytes` is a view and this coroutine can suspend several times before using it, so the caller
// must keep the buffer alive until the task has finished.
runtime::asio::awaitable<Result<contracts::Entry, ToolError>> write_vault_file(ToolContext& context,
                                                                               codec::Ulid vault,
                                                                               std::string path,
                                                                               std::string_view bytes,
                                                                               std::optional<std::uint64_t> parent_rev) {
  if (!context.store) co_return fail(failed("storage failed"));
  // The confirmation comes before the revision lookup. With no parent_rev given, the revision is
  // therefore the one the file has after the person answered, not before the question was put.
  if (is_control_path(path)) {
    const ConfirmRequest question{vault, path, std::nullopt, std::nullopt, false, true};
    if (auto ok = co_await confirm_change(context, question); !ok) co_return fail(std::move(ok.error()));
  }
  if (!parent_rev) {
    auto current = co_await context.store->entry(vault, path);
    if (current) {
      parent_rev = current->rev;
    } else if (current.error().is<contracts::StoreError::NotFound>()) {
      // A missing file gets parent revision 0, which means create only: if someone creates it
      // before the write below, the write is refused instead of replacing their file.
      parent_rev = 0;
    } else {
      co_return fail(tool_error_from_store(current.error()));
    }
  }
  vaultstore::WriteIntent intent;
  intent.parent_rev = parent_rev;
  intent.origin = context.origin;
  // Another program's edit the index has not taken in yet is a change like any other.
  intent.disk_as_indexed = true;
  auto written = co_await context.store->write(vault, std::move(path), vaultstore::bytes_stream(bytes), std::move(intent));
  if (!written) co_return fail(tool_error_from_store(written.error()));
  co_return std::move(*written);
}

// The raw bytes are used, not read_page_text, because text shown with replacement characters would
// change the page's other bytes when written back.
runtime::asio::awaitable<Result<contracts::Entry, ToolError>> append_page_line(ToolContext& context, codec::Ulid vault,
                                                                               std::string path, std::string_view line,
                                                                               std::string_view new_page) {
  if (!context.store) co_return fail(failed("storage failed"));
  std::string text;
  std::uint64_t rev = 0;
  auto entry = co_await context.store->entry(vault, path);
  if (entry) {
    auto current = co_await read_page_bytes(context, vault, path, *entry);
    if (!current) co_return fail(std::move(current.error()));
    // The revision comes from the read and not from the earlier lookup, so it belongs to exactly
    // these bytes. Were the file to go from 5 to 6 between the two, the write would use 6 with the
    // text of 6.
    rev = current->entry.rev;
    text = std::move(current->bytes);
  } else if (entry.error().is<contracts::StoreError::NotFound>()) {
    // rev stays 0 here, so the write below can only create the page.
    text = new_page;
  } else {
    co_return fail(tool_error_from_store(entry.error()));
  }
  const std::string_view ending = line_ending_at(text, text.size());
  // With "\n" as the ending, "a\nb" plus the line "c" gives "a\nb\nc\n", and "a\n" plus "c" gives
  // "a\nc\n". An empty text gets no ending in front, so the page does not start with a blank line.
  if (!text.empty() && text.back() != '\n') text += ending;
  text += line;
  text += ending;
  auto written = co_await write_vault_file(context, vault, path, text, rev);
  if (!written) co_return fail(std::move(written.error()));
  note_own_write(context, vault, path, rev, written->rev);
  co_return std::move(*written);
}

runtime::asio::awaitable<Result<std::vector<contracts::Entry>, ToolError>> list_readable(ToolContext& context,
                                                                                        codec::Ulid vault,
                                                                                        std::string folder,
                                                                                        bool recursive) {
  if (!context.store) co_return fail(failed("storage failed"));
  auto listed = co_await context.store->list(vault, folder, true);
  if (!listed) co_return fail(tool_error_from_store(listed.error()));
  // Counts the non-empty components of the folder: "" gives 0, "a/b" gives 2, and "a//b/" also
  // gives 2. The count is the index of the first path component below the folder.
  std::size_t depth = 0;
  for (std::size_t i = 0; i < folder.size();) {
    const std::size_t slash = std::min(folder.find('/', i), folder.size());
    if (slash > i) ++depth;
    i = slash + 1;
  }
  std::vector<contracts::Entry> out;
  std::set<std::string, std::less<>> seen;
  for (const contracts::Entry& entry : *listed) {
    // Folder entries are skipped and rebuilt below from the paths of readable files, so a folder
    // in which the run may read nothing does not show up.
    if (entry.is_dir || !may_read(context.scope, vault, entry.path)) continue;
    std::vector<std::string_view> parts;
    std::string_view rest = entry.path;
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      parts.push_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    std::string sub = folder;
    // With folder "a" (depth 1) and the file "a/b/c.md", i = 1 adds the folder "a/b" and the loop
    // ends before "c.md", the last part. `seen` keeps a second file in "a/b" from adding that
    // folder again; the row keeps the time and revision of the first file met.
    for (std::size_t i = depth; i + 1 < parts.size(); ++i) {
      auto joined = contracts::join_path(sub, parts[i]);
      if (!joined) co_return fail(failed(joined.error().message()));
      sub = std::move(*joined);
      if (!seen.contains(sub)) {
        seen.insert(sub);
        contracts::Entry dir;
        dir.path = sub;
        dir.is_dir = true;
        dir.mod_time = entry.mod_time;
        dir.rev = entry.rev;
        out.push_back(std::move(dir));
      }
      // Without recursion just the folder directly below is wanted, as deeper ones belong to its
      // own listing.
      if (!recursive) break;
    }
    // For folder "a", "a/d.md" has 2 parts = depth + 1 and is listed; "a/b/c.md" has 3 and is
    // listed only with recursion.
    if (recursive || parts.size() == depth + 1) out.push_back(entry);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  co_return out;
}

// Scope is checked before the store is asked, and a path the run may not read is answered as not
// found, so the answer does not tell whether the file exists.
runtime::asio::awaitable<Result<contracts::Entry, ToolError>> check_file_entry(ToolContext& context,
                                                                               codec::Ulid vault,
                                                                               std::string path) {
  if (auto writable = check_write(context.scope, vault, path); !writable) co_return fail(std::move(writable.error()));
  if (!may_read(context.scope, vault, path)) co_return fail(not_found(vault.to_string() + ":" + path));
  if (!context.store) co_return fail(failed("storage failed"));
  auto entry = co_await context.store->entry(vault, path);
  if (!entry) co_return fail(tool_error_from_store(entry.error()));
  if (entry->is_dir) co_return fail(invalid_argument(path + " is a folder; these tools take one file at a time"));
  co_return std::move(*entry);
}

// Components are compared whole and case-sensitively: "Notes/Wiki/a.md" matches, "Wikis/a.md" and
// "wiki/a.md" do not.
bool is_wiki_page(std::string_view path) {
  if (path.size() <= 2 || !path.ends_with(".md")) return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "Wiki") return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

void note_read_page(ToolContext& context, const codec::Ulid& vault, std::string_view path, std::uint64_t rev) {
  // The same page read twice is recorded twice. The lock's guard ends with this statement, before
  // note_seen_revision locks the other list.
  if (auto pages = context.read_pages.lock()) (*pages)->push_back({vault, std::string(path)});
  note_seen_revision(context, vault, path, rev);
}

void note_seen_revision(ToolContext& context, const codec::Ulid& vault, std::string_view path, std::uint64_t rev) {
  auto seen = context.seen_revisions.lock();
  if (!seen) return;
  for (SeenRevision& page : **seen) {
    if (page.vault == vault && page.path == path) {
      // An existing row is overwritten rather than a second one added, because seen_revision
      // returns the first match.
      page.rev = rev;
      return;
    }
  }
  (*seen)->push_back({vault, std::string(path), rev});
}

std::optional<std::uint64_t> seen_revision(ToolContext& context, const codec::Ulid& vault, std::string_view path) {
  auto seen = context.seen_revisions.lock();
  if (!seen) return std::nullopt;
  for (const SeenRevision& page : **seen) {
    if (page.vault == vault && page.path == path) return page.rev;
  }
  return std::nullopt;
}

void note_own_write(ToolContext& context, const codec::Ulid& vault, std::string_view path, std::uint64_t before,
                    std::uint64_t after) {
  auto seen = context.seen_revisions.lock();
  if (!seen) return;
  for (SeenRevision& page : **seen) {
    // Seen at 6 and written from 6 to 7, the page is now known at 7. Seen at 4 with the same write
    // it stays at 4, so the change between 4 and 6 still counts as unread. A page with no row gets
    // none.
    if (page.vault == vault && page.path == path && page.rev == before) page.rev = after;
  }
}

Result<codec::Ulid, ToolError> resolve_vault(const RunScope& scope, const std::optional<std::string>& vault) {
  // An absent vault becomes an empty object, so resolve_tool_vault sees the same as when the model
  // left the argument out.
  return resolve_tool_vault(scope, vault ? nlohmann::json{{"vault", *vault}} : nlohmann::json::object());
}

Result<std::vector<codec::Ulid>, ToolError> chosen_vaults(const RunScope& scope, const GivenText& vault) {
  std::vector<codec::Ulid> in_scope = unique_vault_ids(scope.read);
  if (!vault.given) return in_scope;
  // A "vault" that is given but is no string, such as null, arrives without text. It then goes
  // through resolve_vault as an absent one and yields a single vault, not the whole read list.
  auto id = resolve_vault(scope, vault.text);
  if (!id) return fail(std::move(id.error()));
  if (std::find(in_scope.begin(), in_scope.end(), *id) == in_scope.end()) return fail(not_found("vault " + id->to_string()));
  return std::vector<codec::Ulid>{*id};
}

Result<std::string, ToolError> checked_path(const std::optional<std::string>& text, std::string_view name) {
  if (!text) return fail(invalid_argument(std::string(name) + " is required"));
  auto path = contracts::normalize_path(*text);
  if (!path) return fail(invalid_argument(std::string(name) + ": " + path.error().message()));
  // The normalized path is returned, so callers should go on with it and not with the raw
  // argument.
  return std::move(*path);
}

Result<GivenText, json::Error> GivenTextDecoder::decode(json::Reader& reader) const {
  auto value = json::as_any.decode(reader);
  if (!value) return fail(std::move(value.error()));
  // Being called at all means the member is present. A number or null therefore gives given = true
  // with no text, while an absent member keeps the default false.
  GivenText out{true, std::nullopt};
  if (value->is_string()) out.text = value->get<std::string>();
  return out;
}

// ["a", 3, "b"] gives ["a", "b"], and a list with no strings gives an empty list. A value that is
// no array is an error, not an empty list.
Result<std::vector<std::string>, json::Error> StringsOnly::decode(json::Reader& reader) const {
  auto list = json::as_any.decode(reader);
  if (!list) return fail(std::move(list.error()));
  if (!list->is_array()) return fail(json::Error{"invalid type: expected a sequence"});
  std::vector<std::string> out;
  for (const auto& element : *list) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace nimbrel::agent
