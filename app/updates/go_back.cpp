/*
 * Puts the kept copy of the replaced version over the running AppImage, then clears the records of
 * that update. Every check and read comes before the swap, so a refusal up to there changes
 * neither the image nor the settings.
 */
#include "app/updates/go_back.h"

#include <sys/stat.h>

#include "app/state/app_state.h"
#include "app/updates/file_swap.h"
#include "app/updates/install_kind.h"

namespace nimbrel::app::updates {

std::filesystem::path back_staging_path(const std::filesystem::path& image) {
  // Only the last extension goes: Nimbrel-1.2.0.AppImage becomes Nimbrel-1.2.0.back.
  std::filesystem::path staging = image;
  return staging.replace_extension("back");
}

Result<nlohmann::json, ShellError> go_back_update(AppState& state) {
  // A local copy, because `previous` refers into it for the rest of the function.
  const Prefs prefs = state.prefs();
  const auto& previous = prefs.update_state.previous;
  const auto none_kept = [] { return fail(ShellError::bad_request("no previous version is kept on this device")); };
  if (!previous) return none_kept();
  struct stat info {};
  if (::stat(previous->file.c_str(), &info) != 0) return none_kept();
  const auto image = appimage_path(state.environment);
  if (!image) {
    return fail(ShellError::unavailable("going back is available for the AppImage; reinstall the older version here"));
  }
  auto kept = read_whole_file(previous->file);
  if (!kept) return fail(ShellError::from_io_error(kept.error()));
  // The image's own mode, so that what is put back runs as the image did.
  auto current = read_mode(*image);
  if (!current) return fail(ShellError::from_io_error(current.error()));
  if (auto placed = place_file(*image, back_staging_path(*image), as_bytes(kept->bytes), *current); !placed) {
    return fail(ShellError::from_io_error(placed.error()));
  }
  // Reached only with the old image in place; `first_start` goes too, since the start it announces
  // is of the version just replaced.
  auto changed = change_prefs(state, [](Prefs& p) {
    p.update_state.previous.reset();
    p.update_state.installed.reset();
    p.update_state.first_start.reset();
  });
  if (!changed) return fail(std::move(changed.error()));
  return nlohmann::json::object();
}

}  // namespace nimbrel::app::updates
