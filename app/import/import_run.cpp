#include "app/import/import_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <system_error>

#include "app/sync/copy_sync.h"
#include "app/errors/store_errors.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_files.h"
#include "libs/contracts/vault_path.h"
#include "libs/davimport/collection_import.h"
#include "libs/davimport/radicale_storage.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::import_ {

namespace fs = std::filesystem;
namespace asio = runtime::asio;

void wake_copy_sync(OpenCopy& copy) {
  if (copy.sync) copy.sync->client->sync_request.notify_one();
}

runtime::asio::awaitable<Result<ImportOutcome, ShellError>> import_write_file(SharedState state,
                                                                              const ImportTarget& target,
                                                                              std::string path, std::string bytes) {
  if (!target.vault) co_return ImportOutcome::written;
  auto existing = co_await read_vault_file(state, *target.vault, path);
  if (existing) {
    const bool same = existing->bytes.size() == bytes.size() &&
                      std::equal(existing->bytes.begin(), existing->bytes.end(), bytes.begin());
    co_return same ? ImportOutcome::unchanged : ImportOutcome::conflict;
  }
  if (existing.error().code != ErrorCode::not_found) co_return fail(std::move(existing.error()));
  if (target.dry_run) co_return ImportOutcome::written;
  std::vector<std::uint8_t> content(bytes.begin(), bytes.end());
  auto written = co_await write_vault_file(state, *target.vault, std::move(path), std::move(content), 0);
  if (written) co_return ImportOutcome::written;
  if (written.error().code == ErrorCode::conflict) co_return ImportOutcome::conflict;
  co_return fail(std::move(written.error()));
}

namespace {

nlohmann::json issue_json(const ImportIssue& i) { return nlohmann::json{{"item", i.item}, {"reason", i.reason}}; }

struct CollectionReport {
  std::string source, target;
  std::uint64_t found = 0, bytes = 0, written = 0, unchanged = 0;
  std::vector<ImportIssue> failed;

  // nlohmann::json keeps keys in byte order, as the report wants.
  nlohmann::json to_json() const {
    nlohmann::json f = nlohmann::json::array();
    for (const auto& i : failed) f.push_back(issue_json(i));
    return nlohmann::json{{"source", source}, {"target", target}, {"found", found}, {"bytes", bytes},
                          {"written", written}, {"unchanged", unchanged}, {"failed", std::move(f)}};
  }
};

std::string conflict_reason(const std::string& path) { return path + " is already in the vault with other content"; }

// The whole source file, never through a link, regular files only.
Result<std::string, ShellError> read_source(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  auto io = [](int e) { return ShellError::from_io_error(std::error_code(e, std::generic_category())); };
  if (fd < 0) return fail(io(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io(errno));
  if (!S_ISREG(st.st_mode)) return fail(io(EINVAL));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io(errno));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

asio::awaitable<Result<nlohmann::json, ShellError>> import_folder(SharedState state, std::string path,
                                                                  ImportTarget target) {
  auto job = [root = fs::path(path)] { return import_scan_folder(root); };
  auto scanned = co_await state->blocking->run(std::move(job));
  if (!scanned) co_return fail(ShellError::internal("task: " + scanned.error().message));
  if (!*scanned) co_return fail(std::move(scanned->error()));
  FolderScan scan = std::move(**scanned);
  CollectionReport entry;
  entry.source = unicode::decode_utf8_lossy(fs::path(path).filename().string());
  entry.found = scan.files.size();
  for (const ScanFile& file : scan.files) {
    // Named first: g++ 12 destroys a closure built inside a co_await expression twice.
    auto job = [source = file.source] { return read_source(source); };
    auto read = co_await state->blocking->run(std::move(job));
    if (!read) co_return fail(ShellError::internal("io: background task failed"));
    if (!*read) co_return fail(std::move(read->error()));
    entry.bytes += (*read)->size();
    auto outcome = co_await import_write_file(state, target, file.path, std::move(**read));
    if (!outcome) co_return fail(std::move(outcome.error()));
    if (*outcome == ImportOutcome::written) ++entry.written;
    else if (*outcome == ImportOutcome::unchanged) ++entry.unchanged;
    else entry.failed.push_back({file.path, conflict_reason(file.path)});
  }
  nlohmann::json skipped = nlohmann::json::array();
  for (const auto& i : scan.skipped) skipped.push_back(issue_json(i));
  co_return nlohmann::json{{"source", "folder"}, {"dryRun", target.dry_run},
                           {"collections", nlohmann::json::array({entry.to_json()})}, {"skipped", std::move(skipped)}};
}

asio::awaitable<Result<nlohmann::json, ShellError>> import_collections(SharedState state, std::string path,
                                                                       davimport::CollectionKind kind,
                                                                       ImportTarget target) {
  auto job = [root = fs::path(path), kind]() -> Result<std::vector<davimport::RadicaleCollection>, std::string> {
    auto folders = davimport::radicale_collections(root);
    if (!folders) return fail(std::move(folders.error()));
    return davimport::read_radicale_collection(*folders, kind);
  };
  auto read = co_await state->blocking->run(std::move(job));
  if (!read) co_return fail(ShellError::internal("task: " + read.error().message));
  if (!*read) co_return fail(ShellError::bad_request(std::move(read->error())));
  const auto& collections = **read;
  const auto names = davimport::collection_folder_name(kind, collections);
  nlohmann::json reports = nlohmann::json::array();
  for (std::size_t c = 0; c < collections.size(); ++c) {
    const auto& collection = collections[c];
    auto folder = contracts::normalize_path(std::string(davimport::kind_root_folder(kind)) + "/" + names[c]);
    if (!folder) co_return fail(from_path_error(folder.error()));
    CollectionReport entry;
    entry.source = collection.name;
    entry.target = *folder;
    entry.found = collection.items.size();
    for (const auto& item : collection.items) entry.bytes += item.bytes.size();
    if (kind == davimport::CollectionKind::calendar) {
      auto settings = contracts::normalize_path(*folder + "/calendar.yaml");
      if (!settings) co_return fail(from_path_error(settings.error()));
      auto written = co_await import_write_file(state, target, *settings, davimport::collection_settings_yaml(collection, names[c]));
      if (!written) co_return fail(std::move(written.error()));
    }
    davimport::SeenUids seen;
    for (const auto& item : collection.items) {
      auto converted = davimport::import_collection_items(kind, *folder, item.name, item.bytes, seen);
      if (!converted) {
        entry.failed.push_back({item.name, converted.error()});
        continue;
      }
      if (converted->photo) {
        std::string photo(converted->photo->bytes.begin(), converted->photo->bytes.end());
        auto extra = co_await import_write_file(state, target, converted->photo->path, std::move(photo));
        if (!extra) co_return fail(std::move(extra.error()));
      }
      const std::string item_path = converted->path;
      auto outcome = co_await import_write_file(state, target, item_path, std::move(converted->content));
      if (!outcome) co_return fail(std::move(outcome.error()));
      if (*outcome == ImportOutcome::written) ++entry.written;
      else if (*outcome == ImportOutcome::unchanged) ++entry.unchanged;
      else entry.failed.push_back({item.name, conflict_reason(item_path)});
    }
    reports.push_back(entry.to_json());
  }
  co_return nlohmann::json{{"source", kind == davimport::CollectionKind::calendar ? "calendars" : "contacts"},
                           {"dryRun", target.dry_run}, {"collections", std::move(reports)},
                           {"skipped", nlohmann::json::array()}};
}

}  // namespace

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> import_run(SharedState state,
                                                                        import_args::ImportArgs args) {
  if (args.source != "folder" && args.source != "calendars" && args.source != "contacts") {
    co_return fail(ShellError::bad_request("unknown import source " + args.source));
  }
  ImportTarget target;
  target.dry_run = args.dry_run;
  if (!args.vault) {
    if (!args.dry_run) co_return fail(ShellError::bad_request("an import needs a vault"));
  } else {
    auto vault = command_vault(*state, *args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    if (!std::holds_alternative<LocalCopy>(vault->target)) {
      co_return fail(ShellError::bad_request(
          "keep a local copy of that vault first; imports write into the copy and sync from there"));
    }
    target.vault = std::move(*vault);
  }
  Result<nlohmann::json, ShellError> report = nlohmann::json();
  if (args.source == "folder") {
    report = co_await import_folder(state, args.path, target);
  } else {
    const auto kind = args.source == "calendars" ? davimport::CollectionKind::calendar : davimport::CollectionKind::address_book;
    report = co_await import_collections(state, args.path, kind, target);
  }
  if (!report) co_return report;
  if (!args.dry_run && target.vault) {
    if (auto copy = state->vault(target.vault->id)) wake_copy_sync(*copy);
  }
  co_return report;
}

}  // namespace nimbrel::app::import_
