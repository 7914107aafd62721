/*
 * Swaps a downloaded update in for the running AppImage at quit and keeps the settings in step
 * with the files. The download is read and verified, the running image is copied aside, the
 * records are written, and only then is the image replaced. That order matters: the next start
 * relies on the records to tell what happened. A failed swap clears the update's records again.
 */
#include "app/updates/pending_install.h"

#include "app/state/app_state.h"
#include "app/shell/build_platform.h"
#include "app/settings/data_paths.h"
#include "app/updates/file_swap.h"
#include "app/updates/install_kind.h"
#include "app/updates/update_signature.h"
#include "platform/log/log.h"

namespace nimbrel::app::updates {
namespace {

namespace stdfs = std::filesystem;

// A version that does not parse, on either side, counts as not newer, so the caller drops the
// update.
bool newer_than_running(const std::string& pending, std::string_view running) {
  auto offered = parse_version(pending);
  auto current = parse_version(running);
  return offered && current && ensure_newer(*current, *offered);
}

// Copies the running image to updates/previous under a temporary name, synced, then
// renamed: only a complete copy is ever named. None when no copy was made.
std::optional<stdfs::path> keep_previous(AppState& state, const stdfs::path& image, std::string_view running) {
  const stdfs::path folder = updates_dir(state.data_dir) / "previous";
  std::error_code error;
  // Emptying the folder first leaves one kept copy at most. The result of this call is not
  // checked; `error` is judged after create_directories.
  stdfs::remove_all(folder, error);
  stdfs::create_directories(folder, error);
  if (error) return std::nullopt;
  auto bytes = read_whole_file(image);
  if (!bytes) return std::nullopt;
  const stdfs::path kept = folder / previous_file_name(running);
  stdfs::path staging = kept;
  // Appended, not replaced: Nimbrel-1.2.0.AppImage is staged as Nimbrel-1.2.0.AppImage.tmp.
  staging += ".tmp";
  if (!place_file(kept, staging, as_bytes(bytes->bytes), bytes->mode)) return std::nullopt;
  return kept;
}

void drop_pending(AppState& state, const Pending& pending) {
  log::warn(update_log_target, "the downloaded update no longer verifies; dropped", {{"version", pending.version}});
  std::error_code ignored;
  // File before record: a stop between the two leaves a record whose file cannot be read, which
  // install_pending_update answers with false.
  stdfs::remove(pending.file, ignored);
  (void)change_prefs(state, [](Prefs& p) { p.update_state.pending.reset(); });
}

}  // namespace

std::string previous_file_name(std::string_view running) { return "Nimbrel-" + std::string(running) + ".AppImage"; }

// `previous` is left alone, unlike in go_back_update, so a kept copy stays on record.
Result<Prefs, ShellError> clear_update_records(AppState& state) {
  return change_prefs(state, [](Prefs& p) {
    p.update_state.pending.reset();
    p.update_state.installed.reset();
    p.update_state.first_start.reset();
  });
}

bool install_pending_update(AppState& state, std::string_view running) {
  const Prefs prefs = state.prefs();
  if (!prefs.update_state.pending) return false;
  const Pending pending = *prefs.update_state.pending;
  auto file = read_whole_file(pending.file);
  if (!file) return false;
  const auto bytes = as_bytes(file->bytes);
  // This build's platform rather than the recorded one: a build signed for another platform
  // never replaces this one.
  auto verified = verify_update_signature(updater_public_key(state.environment), bytes, build_platform_target, bytes.size(),
                                          sha256_hex(bytes), pending.signature, pending.version);
  if (!verified || !newer_than_running(pending.version, running)) {
    drop_pending(state, pending);
    return false;
  }
  const auto image = install_kind(state.environment) == "updater" ? appimage_path(state.environment) : std::nullopt;
  if (!image) {
    log::info(update_log_target, "update ready but this is not an updater install (or a dev build); not installed");
    return false;
  }
  const auto kept = keep_previous(state, *image, running);
  (void)change_prefs(state, [&](Prefs& p) {
    // The two records name the versions in opposite order: with 1.2.0 running and 1.3.0 pending,
    // `installed` begins with 1.2.0 and `first_start` with 1.3.0.
    p.update_state.installed = Installed{std::string(running), pending.version, pending.notes};
    p.update_state.pending.reset();
    if (kept) {
      p.update_state.previous = Previous{std::string(running), *kept};
      // Before the swap: whichever version starts next finds it on record (first_start.h).
      p.update_state.first_start = UpdateSwap{pending.version, std::string(running)};
    } else {
      // Without a kept copy nothing could be put back, so no first start is announced, and one
      // left from before goes.
      p.update_state.first_start.reset();
    }
  });
  // A starting value only; both branches below assign `placed`.
  Result<void, std::error_code> placed = fail(std::make_error_code(std::errc::io_error));
  if (auto mode = read_mode(*image)) {
    stdfs::path staging = *image;
    placed = place_file(*image, staging.replace_extension("update"), bytes, *mode);
  } else {
    placed = fail(mode.error());
  }
  std::error_code ignored;
  // Removed whether or not the swap worked, so a failed install is not tried again from this file.
  stdfs::remove(pending.file, ignored);
  if (!placed) {
    log::warn(update_log_target, "update not installed; the current version stays",
              {{"error", "io: " + placed.error().message()}});
    (void)clear_update_records(state);
    return false;
  }
  log::info(update_log_target, "update installed", {{"version", pending.version}});
  return pending.relaunch;
}

}  // namespace nimbrel::app::updates
