/*
 * Carries out writes, deletes, renames and listings on a server's copy of a vault. Each operation
 * is a coroutine that makes its own RemoteVault and ends with the error of the first call that
 * fails. A write asks which chunks are missing, uploads those and then puts the file by its chunk
 * references. A tree is rebuilt from the change manifest: changes are replayed page by page into a
 * map of live paths, which then become file entries with the folders they imply. Arguments are
 * taken by value, so they stay alive across suspensions.
 */
#include "app/remote/remote_files.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "app/remote/answer_members.h"
#include "app/remote/remote_entry.h"
#include "app/remote/remote_vault.h"
#include "app/errors/store_errors.h"
#include "libs/contracts/chunker.h"
#include "libs/contracts/store_error.h"
#include "libs/contracts/vault_path.h"
#include "libs/contracts/wire_records.h"

namespace nimbrel::app {

namespace asio = runtime::asio;

namespace {

// The answer's "missing" hashes; anything unreadable there counts as none missing.
std::vector<std::string> missing_hashes(const nlohmann::json& answer) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  const auto it = answer.find("missing");
  if (it == answer.end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    // One unreadable hash empties the whole result, not just its own place. The write then uploads
    // nothing and goes straight on to put_file.
    if (!element.is_string() || !contracts::ContentHash::from_hex(element.get_ref<const std::string&>())) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

asio::awaitable<Result<contracts::Entry, ShellError>> remote_write_file(std::shared_ptr<AppState> state,
                                                                      std::string server, codec::Ulid vault,
                                                                      std::string path,
                                                                      std::vector<std::uint8_t> bytes,
                                                                      std::optional<std::uint64_t> parent_rev) {
  const contracts::FileChunks chunks = contracts::chunk_bytes(bytes);
  const RemoteVault client(std::move(state), std::move(server), vault);
  // An empty file has no chunks, so both the query and the uploads are skipped and put_file gets
  // an empty list.
  if (!chunks.chunks.empty()) {
    nlohmann::json hashes = nlohmann::json::array();
    for (const auto& chunk : chunks.chunks) hashes.push_back(chunk.hash.as_str());
    auto answer = co_await client.missing_chunks(std::move(hashes));
    if (!answer) co_return fail(std::move(answer.error()));
    const std::vector<std::string> missing = missing_hashes(*answer);
    std::uint64_t offset = 0;
    for (const auto& chunk : chunks.chunks) {
      const std::uint64_t start = offset;
      // Advanced before the test below, so that skipped chunks count too. With chunks of 4, 6 and
      // 5 bytes and only the third missing, its piece starts at 10.
      offset += chunk.size;
      if (std::find(missing.begin(), missing.end(), chunk.hash.as_str()) == missing.end()) continue;
      std::string piece(reinterpret_cast<const char*>(bytes.data()) + start, chunk.size);
      auto uploaded = co_await client.put_chunk(chunk.hash.as_str(), std::move(piece));
      if (!uploaded) co_return fail(std::move(uploaded.error()));
    }
  }
  std::string refs = contracts::chunk_refs_json(chunks.chunks);
  // Comes after the uploads, because the references name chunks by hash and the server must hold
  // them by then. The hash passed here is that of the whole file.
  auto answer = co_await client.put_file(std::move(path), chunks.hash.as_str(), std::move(refs), parent_rev);
  if (!answer) co_return fail(std::move(answer.error()));
  co_return parse_remote_entry(*answer);
}

asio::awaitable<Result<void, ShellError>> remote_delete_file(std::shared_ptr<AppState> state, std::string server,
                                                             codec::Ulid vault, std::string path,
                                                             std::optional<std::uint64_t> parent_rev) {
  const RemoteVault client(std::move(state), std::move(server), vault);
  auto answer = co_await client.delete_file(std::move(path), parent_rev);
  // Only failure matters here; the body of a successful answer is not read.
  if (!answer) co_return fail(std::move(answer.error()));
  co_return Result<void, ShellError>{};
}

asio::awaitable<Result<contracts::Entry, ShellError>> remote_rename(std::shared_ptr<AppState> state,
                                                                  std::string server, codec::Ulid vault,
                                                                  std::string from, std::string to,
                                                                  std::optional<std::uint64_t> parent_rev) {
  const RemoteVault client(std::move(state), std::move(server), vault);
  auto answer = co_await client.rename(std::move(from), std::move(to), parent_rev);
  if (!answer) co_return fail(std::move(answer.error()));
  co_return parse_remote_entry(*answer);
}

asio::awaitable<Result<nlohmann::json, ShellError>> remote_changes(std::shared_ptr<AppState> state,
                                                                 std::string server, codec::Ulid vault,
                                                                 std::uint64_t since_rev) {
  const RemoteVault client(std::move(state), std::move(server), vault);
  auto manifest = co_await client.manifest(since_rev);
  if (!manifest) co_return fail(std::move(manifest.error()));
  // Gives null for a member that is absent or when the manifest is no object, so the result has
  // both keys whatever the server sent.
  const auto member = [&](std::string_view key) {
    if (!manifest->is_object()) return nlohmann::json(nullptr);
    const auto it = manifest->find(key);
    return it == manifest->end() ? nlohmann::json(nullptr) : *it;
  };
  co_return nlohmann::json{{"changes", member("changes")}, {"latestRev", member("latestRev")}};
}

namespace {

// Builds a file's entry from its last change and fills gaps instead of failing: size and rev fall
// back to 0, an absent or unreadable time to now, and such a hash to that of empty content.
contracts::Entry file_entry(std::string path, const nlohmann::json& change, codec::UtcTime now) {
  contracts::Entry entry;
  entry.path = std::move(path);
  entry.size = unsigned_member(change, "size").value_or(0);
  entry.mod_time = now;
  if (auto at = text_member(change, "at")) {
    if (auto parsed = codec::parse_rfc3339(*at)) entry.mod_time = *parsed;
  }
  entry.hash = contracts::hash_bytes(std::string_view());
  if (auto hash = text_member(change, "hash")) {
    if (auto parsed = contracts::ContentHash::from_hex(*hash)) entry.hash = std::move(*parsed);
  }
  entry.rev = unsigned_member(change, "rev").value_or(0);
  return entry;
}

// The slash test keeps whole segments apart: "notes" covers "notes/a.md" but not "notes2/a.md". An
// empty prefix covers everything. The size comparison comes first so that the index stays inside
// the path.
bool at_or_below(std::string_view path, std::string_view prefix) {
  return prefix.empty() || path == prefix ||
         (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/');
}

}  // namespace

asio::awaitable<Result<std::vector<contracts::Entry>, ShellError>> remote_tree(std::shared_ptr<AppState> state,
                                                                             std::string server, codec::Ulid vault,
                                                                             std::string prefix) {
  const RemoteVault client(std::move(state), std::move(server), vault);
  // Keyed by the path as the server sent it, because later deletes and renames are matched against
  // that spelling; normalising waits until the replay is over.
  std::map<std::string, nlohmann::json> live;
  std::uint64_t since = 0;
  for (;;) {
    auto page = co_await client.manifest(since);
    if (!page) co_return fail(std::move(page.error()));
    std::optional<std::uint64_t> last_rev;
    if (page->is_object()) {
      const auto changes = page->find("changes");
      if (changes != page->end() && changes->is_array()) {
        for (const nlohmann::json& change : *changes) {
          std::string path = text_member(change, "path").value_or("");
          const auto op = text_member(change, "op");
          // Read before the delete branch leaves the round, so a page that ends in deletes still
          // moves the position forward.
          if (auto rev = unsigned_member(change, "rev")) last_rev = rev;
          if (op == "delete") {
            live.erase(path);
            continue;
          }
          if (op == "rename") {
            // The old path goes before the new one is stored; the other way round, a rename onto
            // the same path would lose the file.
            if (auto from = text_member(change, "fromPath")) live.erase(*from);
          }
          live.insert_or_assign(std::move(path), change);
        }
      }
    }
    const std::uint64_t latest = unsigned_member(*page, "latestRev").value_or(0);
    // The object check must come first, as value() throws on any other JSON type. Only a literal
    // true asks for another page.
    const bool truncated = page->is_object() && page->value("truncated", nlohmann::json()) == nlohmann::json(true);
    // A page ends at its last change, not at the journal's head: going on from latestRev
    // would skip whatever lies between.
    const std::uint64_t next = last_rev.value_or(latest);
    // Going on requires progress. If a truncated page names no revision, next is 0, which is not
    // above since, and the loop ends instead of asking for the same page forever.
    if (!truncated || next <= since) break;
    since = next;
  }

  // Taken once, so all files without a readable time share the same one.
  const codec::UtcTime now = std::chrono::system_clock::now();
  std::map<std::string, contracts::Entry> entries;
  for (const auto& [key, change] : live) {
    auto path = contracts::normalize_path(key);
    // The empty path is the root, never a file: a change without a path names nothing.
    if (!path || path->empty() || !at_or_below(*path, prefix)) continue;
    contracts::Entry file = file_entry(std::move(*path), change, now);
    std::string joined;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = file.path.find('/', start);
      // Grows the path one segment at a time. "a/b/c.md" adds the folders "a" and "a/b", then
      // leaves at the last segment with joined as the file's full path. In that round end is npos
      // and the count is far too large, which substr cuts to the rest.
      auto next = contracts::join_path(joined, std::string_view(file.path).substr(start, end - start));
      if (!next) co_return fail(from_path_error(next.error()));
      joined = std::move(*next);
      if (end == std::string::npos) break;
      // The first file reached below a folder creates it and lends it its time; later files leave
      // it alone.
      if (!entries.contains(joined)) {
        contracts::Entry folder;
        folder.path = joined;
        folder.mod_time = file.mod_time;
        folder.hash = contracts::hash_bytes(std::string_view());
        folder.is_dir = true;
        entries.emplace(joined, std::move(folder));
      }
      start = end + 1;
    }
    entries.insert_or_assign(joined, std::move(file));
  }
  std::vector<contracts::Entry> out;
  for (auto& [path, entry] : entries) {
    // Drops the folders above the prefix that the loop added on the way down: for "a/b" the entry
    // "a" goes and "a/b" stays. The map's order leaves the result sorted by path.
    if (at_or_below(path, prefix)) out.push_back(std::move(entry));
  }
  co_return out;
}

}  // namespace nimbrel::app
