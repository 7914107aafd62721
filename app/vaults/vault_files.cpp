/*
 * Carries out file operations on a vault, each of them on whichever copy the CommandVault's target
 * names: the server's through the remote_* calls, or this device's through state->stores. Changes
 * go through require_edit_access before either copy is touched, while listings check the prefix
 * and then filter entry by entry. Remote failures are already ShellErrors and pass through
 * unchanged; store failures are converted with from_store_error. The coroutines take their
 * arguments by value, so paths and the shared state live in the coroutine frame across each
 * co_await.
 */
#include "app/vaults/vault_files.h"

#include <algorithm>
#include <limits>

#include "app/remote/remote_files.h"
#include "app/remote/remote_read.h"
#include "app/errors/store_errors.h"
#include "app/vaults/open_copy.h"
#include "libs/contracts/vault_path.h"
#include "libs/contracts/wire_records.h"
#include "libs/markdown/rename_relink.h"
#include "libs/vaultstore/byte_stream.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app {

namespace asio = runtime::asio;

Result<std::string, ShellError> checked_path(std::string_view text) {
  auto path = contracts::normalize_path(text);
  if (!path) return fail(from_path_error(path.error()));
  return std::move(*path);
}

// Tests the access table only, so success does not mean that the file exists. A refused path is
// answered as not_found rather than forbidden, so the answer does not confirm that something is
// there.
Result<void, ShellError> require_visible(AppState& state, const codec::Ulid& vault, std::string_view path) {
  if (!path_allowed(*state.access, vault, path)) return fail(ShellError::not_found("no file " + std::string(path)));
  return {};
}

Result<void, ShellError> require_edit_access(AppState& state, const codec::Ulid& vault, std::string_view path) {
  // Visibility comes first: a hidden path in a read-only vault answers not_found, not forbidden.
  if (auto visible = require_visible(state, vault, path); !visible) return visible;
  const auto access = vault_access(*state.access, vault);
  // A vault without an access entry is refused just like one with the view role; any other role
  // passes.
  if (!access || access->role == VaultRole::view) {
    return fail(ShellError::make(ErrorCode::forbidden, "this vault is read-only for you"));
  }
  return {};
}

// Never fails: a missing vault record, a server absent from the settings and a server without a
// device id all fall back to the local origin, so a change can still be recorded.
contracts::ChangeOrigin vault_device_id(AppState& state, const codec::Ulid& vault) {
  auto record = vault_record(state, vault);
  if (!record) return contracts::ChangeOrigin::local();
  const auto server = server_record_for(state.prefs(), record->server);
  if (!server || !server->device_id) return contracts::ChangeOrigin::local();
  return contracts::ChangeOrigin::device(*server->device_id);
}

ShellError server_copy_unavailable() {
  return ShellError::unavailable("this vault has no open local copy, and the server's copy cannot be reached yet");
}

// Runs no access check of its own, so a caller acting for a user has to check the path first. Both
// branches are bound by max_read_size: the remote call receives it as an argument, the local one
// tests it below.
asio::awaitable<Result<FileBytes, ShellError>> read_vault_file(SharedState state, CommandVault vault,
                                                               std::string path) {
  if (const auto* remote = std::get_if<ServerCopy>(&vault.target)) {
    auto file = co_await remote_read_file(state, remote->server, vault.id, std::move(path), max_read_size);
    if (!file) co_return fail(std::move(file.error()));
    co_return FileBytes{std::move(file->entry), std::move(file->bytes)};
  }
  auto answer = co_await state->stores->read(vault.id, path);
  if (!answer) co_return fail(from_store_error(std::move(answer.error())));
  // The entry's recorded size is tested before the reserve, so a file known to be too large is
  // refused before memory is set aside or a chunk is read.
  if (answer->entry.size > max_read_size) {
    co_return fail(file_too_large());
  }
  FileBytes out{std::move(answer->entry), {}};
  out.bytes.reserve(static_cast<std::size_t>(out.entry.size));
  // An empty item ends the stream; an item holding an error fails the whole read, and the bytes
  // gathered so far are discarded.
  while (auto item = co_await answer->bytes->next()) {
    if (!*item) co_return fail(from_store_error(std::move(item->error())));
    // Counts what actually arrives, so the limit holds even if the stream yields more than the
    // entry's size announced. The test precedes the insert, so the buffer never grows past the
    // limit; a file of exactly max_read_size bytes passes.
    if (out.bytes.size() + (*item)->size() > max_read_size) {
      co_return fail(file_too_large());
    }
    out.bytes.insert(out.bytes.end(), (*item)->begin(), (*item)->end());
  }
  co_return out;
}

asio::awaitable<Result<std::optional<std::string>, ShellError>> read_vault_text(SharedState state, codec::Ulid vault,
                                                                                std::string path) {
  // Works on an open local copy only: a vault that is not open here answers unavailable and is not
  // fetched from its server.
  auto copy = state->vault(vault);
  if (!copy) co_return fail(server_copy_unavailable());
  // Named first: the co_await rule of docs/architecture.md.
  CommandVault target{vault, LocalCopy{std::move(copy)}};
  auto file = co_await read_vault_file(state, std::move(target), std::move(path));
  if (!file) {
    // A missing file is a success with an empty optional, which keeps it distinct from an existing
    // empty file, whose text is "". Other errors stay errors.
    if (file.error().code == ErrorCode::not_found) co_return std::optional<std::string>();
    co_return fail(std::move(file.error()));
  }
  // The view borrows file->bytes, so file must stay alive until the decoding is done. The explicit
  // length keeps zero bytes from ending the text early.
  const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
  co_return std::optional<std::string>(unicode::decode_utf8_lossy(bytes));
}

asio::awaitable<Result<contracts::Entry, ShellError>> write_vault_file(SharedState state, CommandVault vault,
                                                                      std::string path,
                                                                      std::vector<std::uint8_t> bytes,
                                                                      std::optional<std::uint64_t> parent_rev) {
  if (auto allowed = require_edit_access(*state, vault.id, path); !allowed) co_return fail(std::move(allowed.error()));
  if (const auto* remote = std::get_if<ServerCopy>(&vault.target)) {
    co_return co_await remote_write_file(state, remote->server, vault.id, std::move(path), std::move(bytes), parent_rev);
  }
  vaultstore::WriteIntent intent;
  intent.parent_rev = parent_rev;
  intent.origin = vault_device_id(*state, vault.id);
  std::deque<vaultstore::StreamItem> items;
  // Empty content becomes a stream with no items rather than one empty chunk. The write still
  // takes place; make_vault_folder depends on this for its marker.
  if (!bytes.empty()) items.emplace_back(std::move(bytes));
  auto written = co_await state->stores->write(vault.id, std::move(path),
                                               vaultstore::memory_byte_stream(std::move(items)), std::move(intent));
  if (!written) co_return fail(from_store_error(std::move(written.error())));
  co_return std::move(*written);
}

asio::awaitable<Result<contracts::Entry, ShellError>> delete_vault_file(SharedState state, CommandVault vault,
                                                                       std::string path,
                                                                       std::optional<std::uint64_t> parent_rev) {
  if (auto allowed = require_edit_access(*state, vault.id, path); !allowed) co_return fail(std::move(allowed.error()));
  if (const auto* remote = std::get_if<ServerCopy>(&vault.target)) {
    // The read limit is fs_read's, for its answer: here it would make large files undeletable.
    auto file = co_await remote_read_file(state, remote->server, vault.id, path,
                                          std::numeric_limits<std::uint64_t>::max());
    if (!file) co_return fail(std::move(file.error()));
    // The removal's result is tested only for failure; the entry to answer with comes from the
    // read above. Both calls need path, so neither may move from it.
    auto removed = co_await remote_delete_file(state, remote->server, vault.id, path, parent_rev);
    if (!removed) co_return fail(std::move(removed.error()));
    co_return std::move(file->entry);
  }
  vaultstore::WriteIntent intent;
  intent.parent_rev = parent_rev;
  intent.origin = vault_device_id(*state, vault.id);
  auto removed = co_await state->stores->remove(vault.id, std::move(path), std::move(intent));
  if (!removed) co_return fail(from_store_error(std::move(removed.error())));
  co_return std::move(*removed);
}

asio::awaitable<Result<contracts::Entry, ShellError>> rename_vault_file(SharedState state, CommandVault vault,
                                                                       std::string from, std::string to,
                                                                       std::optional<std::uint64_t> parent_rev) {
  // Both paths are checked before anything changes, so a refused destination leaves the source
  // untouched. If both would be refused, the error is the one for from.
  for (const std::string* path : {&from, &to}) {
    if (auto allowed = require_edit_access(*state, vault.id, *path); !allowed) co_return fail(std::move(allowed.error()));
  }
  if (const auto* remote = std::get_if<ServerCopy>(&vault.target)) {
    co_return co_await remote_rename(state, remote->server, vault.id, std::move(from), std::move(to), parent_rev);
  }
  // The callbacks below capture this bare pointer. It stays valid because the state parameter
  // keeps the AppState alive in this frame until the awaited rename has finished; the callbacks
  // must not be kept beyond that.
  AppState* raw = state.get();
  markdown::RenameServices services{
      .store = *state->stores,
      .policy = {.may_read = [raw](const codec::Ulid& v, std::string_view p) { return path_allowed(*raw->access, v, p); },
                 .may_write = [raw](const codec::Ulid& v, std::string_view p) {
                   // Reuses the commands' own edit check, so a page is writable to the relinking
                   // only if the user could change it directly, in whichever vault v names.
                   return require_edit_access(*raw, v, p).has_value();
                 }},
      .vault_names = [raw](const codec::Ulid& v) -> std::optional<std::string> {
        auto record = vault_record(*raw, v);
        if (!record || !record->summary.is_object()) return std::nullopt;
        const auto name = record->summary.find("name");
        // The type is tested before get, which throws on a value that is not a string. A vault
        // without a usable name yields nullopt, not an error.
        if (name == record->summary.end() || !name->is_string()) return std::nullopt;
        return name->get<std::string>();
      },
      .open_vaults = [raw] { return raw->stores->open_ids(); },
      .origins = [raw](const codec::Ulid& v) { return vault_device_id(*raw, v); },
      // A rename that rewrites many pages says how far it has gone, on the one event.
      .progress = [raw, id = vault.id.to_string(), from](const markdown::RelinkProgress& p) {
        // Without an event sink the progress report is dropped and the rename goes on.
        if (!raw->events) return;
        raw->events->emit({{"type", "rename"},
                           {"vault", id},
                           {"path", from},
                           {"step", p.step},
                           {"done", p.done},
                           {"of", p.of}});
      },
  };
  // Moving from is possible here because the progress callback took its own copy when services was
  // built.
  auto renamed = co_await markdown::relink_after_rename(services, vault.id, std::move(from), std::move(to), parent_rev);
  if (!renamed) co_return fail(from_store_error(std::move(renamed.error())));
  co_return std::move(*renamed);
}

asio::awaitable<Result<void, ShellError>> make_vault_folder(SharedState state, CommandVault vault, std::string folder) {
  if (auto allowed = require_edit_access(*state, vault.id, folder); !allowed) co_return fail(std::move(allowed.error()));
  auto marker = contracts::join_path(folder, ".keep");
  if (!marker) co_return fail(from_path_error(marker.error()));
  if (std::holds_alternative<LocalCopy>(vault.target)) {
    auto listed = co_await state->stores->list(vault.id, folder, false);
    // Any successful listing counts as the folder being there. Any failure, whatever its cause,
    // falls through to the write, whose result then decides the answer. A server copy skips this
    // test and goes straight to the write.
    if (listed) co_return Result<void, ShellError>{};
  }
  std::vector<std::uint8_t> empty;
  // Parent revision 0 asks for a creation. write_vault_file repeats the edit check, this time on
  // the marker's own path.
  auto written = co_await write_vault_file(state, std::move(vault), std::move(*marker), std::move(empty), 0);
  if (!written) co_return fail(std::move(written.error()));
  co_return Result<void, ShellError>{};
}

namespace {

// Counts non-empty segments, so leading, doubled and trailing slashes do not matter: "a//b/" gives
// 2 and "" gives 0. After the last slash find returns npos, which min cuts to the path's size;
// start then moves past the end and the loop stops.
std::size_t segment_count(std::string_view path) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) ++count;
    start = end + 1;
  }
  return count;
}

bool under_trash(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  // Compares the whole first segment: ".trash" and "/.trash/a" match, while ".trashcan/a" and
  // "notes/.trash/a" do not.
  return path.substr(0, path.find('/')) == ".trash";
}

}  // namespace

bool within_depth(std::string_view path, std::string_view prefix, std::optional<std::size_t> depth) {
  if (!depth) return true;
  // For "a/b/c" under "a" this is 3 - 1 = 2 levels, refused at depth 1 and accepted at depth 2.
  // The prefix itself is at level 0. The subtraction is unsigned, so a path with fewer segments
  // than the prefix wraps to a huge number and is refused. Only counts are compared: that path
  // lies below prefix is for the caller to ensure.
  const std::uint64_t levels = std::uint64_t{segment_count(path)} - std::uint64_t{segment_count(prefix)};
  return levels <= *depth;
}

asio::awaitable<Result<std::vector<contracts::Entry>, ShellError>> list_vault_files(SharedState state,
                                                                                   CommandVault vault,
                                                                                   std::string prefix,
                                                                                   std::optional<std::size_t> depth) {
  if (auto visible = require_visible(*state, vault.id, prefix); !visible) co_return fail(std::move(visible.error()));
  std::vector<contracts::Entry> listed;
  if (const auto* remote = std::get_if<ServerCopy>(&vault.target)) {
    auto tree = co_await remote_tree(state, remote->server, vault.id, prefix);
    if (!tree) co_return fail(std::move(tree.error()));
    listed = std::move(*tree);
  } else {
    auto local = co_await state->stores->list(vault.id, prefix, true);
    if (!local) co_return fail(from_store_error(std::move(local.error())));
    listed = std::move(*local);
  }
  // Visibility of the prefix does not settle that of the entries below it, so each one is tested
  // again. The filter runs on both copies' listings, so the server's answer is narrowed by the
  // same rules.
  std::erase_if(listed, [&](const contracts::Entry& entry) {
    return under_trash(entry.path) || !path_allowed(*state->access, vault.id, entry.path) ||
           !within_depth(entry.path, prefix, depth);
  });
  co_return listed;
}

asio::awaitable<Result<nlohmann::json, ShellError>> vault_changes(SharedState state, CommandVault vault,
                                                                  std::uint64_t since_rev,
                                                                  std::optional<std::size_t> limit) {
  if (const auto* remote = std::get_if<ServerCopy>(&vault.target)) {
    co_return co_await remote_changes(state, remote->server, vault.id, since_rev);
  }
  auto page = co_await state->stores->changes(vault.id, since_rev, limit.value_or(500));
  if (!page) co_return fail(from_store_error(std::move(page.error())));
  nlohmann::json changes = nlohmann::json::array();
  for (const contracts::Change& change : page->changes) {
    // The limit was applied when the page was fetched, before this filter, so a page may hold
    // fewer changes than the limit, or none, while latestRev is still the store's own value.
    if (path_allowed(*state->access, vault.id, change.path)) changes.push_back(contracts::change_json(change));
  }
  co_return nlohmann::json{{"changes", std::move(changes)}, {"latestRev", page->latest_rev}};
}

}  // namespace nimbrel::app
