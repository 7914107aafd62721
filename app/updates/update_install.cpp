/*
 * Carries an offered release from the server to a recorded pending update. install_update takes
 * the process-wide lock, runs a new check, picks the offer and hands it to fetch_release, which
 * downloads into a Download, has the file verified on the blocking pool and then moves it into the
 * pending folder. The order matters: bytes reach that folder after verification, and the
 * preferences name the file after it is in place. Until the move, any early return lets the
 * Download destructor delete the temporary file.
 */
#include "app/updates/update_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "app/state/app_state.h"
#include "app/shell/build_platform.h"
#include "app/settings/data_paths.h"
#include "app/server_access/server_api.h"
#include "app/updates/file_swap.h"
#include "app/updates/install_kind.h"
#include "app/updates/update_check.h"
#include "app/updates/update_signature.h"
#include "platform/codec/percent.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/last_error.h"
#include "platform/fs/unique_fd.h"
#include "platform/runtime/async_mutex.h"

namespace nimbrel::app::updates {
namespace {

namespace stdfs = std::filesystem;

// A function-local static gives all callers in the process the same mutex, built on first use.
runtime::AsyncMutex& install_lock() {
  static runtime::AsyncMutex lock;
  return lock;
}

using fs::last_error;

// A fresh file under updates/ for the download; removed when the object goes unless kept.
class Download {
 public:
  static Result<Download, std::error_code> create(const stdfs::path& folder) {
    std::error_code error;
    stdfs::create_directories(folder, error);
    if (error) return fail(error);
    std::string pattern = (folder / "download-XXXXXX").string();
    // mkostemp replaces the X characters in `pattern` with a unique name and creates the file in
    // one step, so `pattern` holds the real path afterwards. O_CLOEXEC keeps the descriptor out of
    // programs started later.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail(last_error());
    return Download(fs::UniqueFd(fd), pattern);
  }
  Download(Download&&) noexcept = default;
  Download& operator=(Download&&) = delete;
  ~Download() {
    if (!path_.empty()) {
      std::error_code ignored;
      stdfs::remove(path_, ignored);
    }
  }

  Result<void, std::error_code> write(std::string_view bytes) { return write_all(fd_.get(), as_bytes(bytes)); }
  Result<void, std::error_code> finish() {
    // Syncing first brings delayed write errors to light before the file is verified and renamed.
    if (::fsync(fd_.get()) != 0) return fail(last_error());
    // release() gives up ownership before the close, so the UniqueFd destructor does not close the
    // same descriptor number again.
    if (::close(fd_.release()) != 0) return fail(last_error());
    return {};
  }
  const stdfs::path& path() const { return path_; }
  // Moves the file to `target`; from then on it is no longer removed here.
  Result<void, std::error_code> move_to(const stdfs::path& target) {
    // rename replaces an existing target in one step but works only within one filesystem, which
    // is why the temporary file is created under the same updates folder.
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail(last_error());
    // Cleared as soon as the rename succeeds: even if the directory sync then fails, the
    // destructor has no path left to delete.
    path_.clear();
    return fs::sync_directory(target.parent_path());
  }

 private:
  Download(fs::UniqueFd fd, stdfs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  fs::UniqueFd fd_;
  stdfs::path path_;
};

// Outcome of the verification job. With `io` clear and `refused` empty, the file passed.
struct Verified {
  std::error_code io;                    // reading the download failed
  std::optional<UpdateKeyError> refused;  // the checks failed
};

// Flattens the nested result of verify_update_file: the outer error means the file could not be
// read, the inner one that it was read and turned down. The caller reports the two as different
// errors.
Verified verify_download(const std::vector<UpdateKey>& keys, const stdfs::path& file, const AppTarget& build,
                         const std::string& version) {
  auto verified = verify_update_file(keys, file, build_platform_target, build.size, build.sha256,
                                     build.signature, version);
  if (!verified) return {verified.error(), std::nullopt};
  if (!*verified) return {{}, std::move(verified->error())};
  return {};
}

// Everything after the choice: each failure is also the "failed" event.
runtime::asio::awaitable<Result<Pending, ShellError>> fetch_release(std::shared_ptr<AppState> state,
                                                                    const Offer& offer,
                                                                    const ReleaseVersion& running,
                                                                    UpdateTimings timings) {
  const AppRelease& release = offer.release;
  const std::string target(build_platform_target);
  const auto build = std::ranges::find(release.targets, target, &AppTarget::target);
  if (build == release.targets.end()) {
    co_return fail(ShellError::bad_request("release " + release.version + " has no " + target));
  }
  // The version text goes into a URL and a file name.
  if (!plain_version_text(release.version)) {
    co_return fail(ShellError::bad_request("release " + release.version + " refused: not a version: " +
                                           release.version));
  }
  // The character test says nothing about form, since text such as "a.b" passes it, so the version
  // still has to parse before it can be compared.
  auto version = parse_version(release.version);
  if (!version) co_return fail(ShellError::internal("version: " + version.error().message()));
  if (auto newer = ensure_newer(running, *version); !newer) {
    co_return fail(ShellError::bad_request(newer.error().message()));
  }

  // Checked before a file is created or a request sent. The announced size is also the limit given
  // to fetch_capped, so this bounds the download as well.
  if (build->size > release_cap) {
    co_return fail(ShellError::bad_request("release " + release.version + " refused: announced size " +
                                           std::to_string(build->size) + " bytes, more than the " +
                                           std::to_string(release_cap) + " an update may have"));
  }

  const stdfs::path folder = updates_dir(state->data_dir);
  auto download = Download::create(folder);
  if (!download) co_return fail(ShellError::from_io_error(download.error()));
  const std::string url = api_base(*state->tunnels.routes, offer.source) + std::string(api_root) + "/updates/app/" +
                          codec::percent_encode_path_segment(release.version) + "/" +
                          codec::percent_encode_path_segment(target);
  // Filled in by the status check below and read after the fetch. When the fetch itself reports no
  // failure, a stored 404 still ends the install, with "HTTP 404" after the URL.
  int refused_status = 0;
  // Named first: the co_await rule of docs/architecture.md.
  StatusCheck success_only = [&](int status) {
    if (status >= 200 && status <= 299) return true;
    refused_status = status;
    return false;
  };
  // Captures `download` by reference, so `download` has to stay in this frame until the fetch is
  // over.
  PieceSink to_file = [&](std::string_view piece) { return download->write(piece); };
  auto fetched =
      co_await fetch_capped(state->http, url, build->size, timings.stall, std::move(success_only), std::move(to_file));
  if (!fetched) {
    const FetchFailure& failure = fetched.error();
    if (failure.kind == FetchFailure::Kind::piece) co_return fail(ShellError::from_io_error(failure.piece));
    if (failure.kind == FetchFailure::Kind::too_large) {
      // A body that runs past the announced size is worded like a size mismatch found by the
      // verifier, so the user reads the same kind of refusal for both.
      const UpdateKeyError longer{UpdateKeyError::Kind::size_mismatch,
                                  "more than " + std::to_string(build->size) + " bytes, " +
                                      std::to_string(build->size) + " announced",
                                  {}};
      co_return fail(ShellError::bad_request("release " + release.version + " refused: " + longer.message()));
    }
    co_return fail(fetch_error(failure));
  }
  if (refused_status != 0) co_return fail(ShellError::unavailable(url + ": HTTP " + std::to_string(refused_status)));
  // The file is synced and closed here because the verifier opens it again by path.
  if (auto finished = download->finish(); !finished) co_return fail(ShellError::from_io_error(finished.error()));

  // Hashing and checking the signature read the whole file: blocking work.
  auto verify = [keys = updater_public_key(state->environment), file = download->path(), build = *build,
                 version = release.version] {
    return verify_download(keys, file, build, version);
  };
  auto checked = co_await state->blocking->run(std::move(verify));
  // Three layers of failure, from the outside in: the job did not complete, the file could not be
  // read, the file was refused.
  if (!checked) co_return fail(task_error(checked.error().message()));
  if (checked->io) co_return fail(ShellError::from_io_error(checked->io));
  if (checked->refused) {
    co_return fail(ShellError::bad_request("release " + release.version + " refused: " + checked->refused->message()));
  }

  const stdfs::path pending_folder = folder / "pending";
  std::error_code error;
  stdfs::create_directories(pending_folder, error);
  if (error) co_return fail(ShellError::from_io_error(error));
  // For example, version 0.2.0 and target linux-x86_64 give "0.2.0-linux-x86_64".
  const stdfs::path file = pending_folder / (release.version + "-" + target);
  if (auto moved = download->move_to(file); !moved) co_return fail(ShellError::from_io_error(moved.error()));
  // The folder holds the last download alone.
  for (const auto& entry : stdfs::directory_iterator(pending_folder, error)) {
    if (entry.path() != file) stdfs::remove_all(entry.path(), error);
  }
  co_return Pending{release.version, target, file, build->signature, release.notes, offer.source, false};
}

}  // namespace

bool plain_version_text(std::string_view version) {
  // The ranges are written out, so the locale cannot widen them. "../x" fails at its slash.
  return !version.empty() && std::ranges::all_of(version, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
           c == '-';
  });
}

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> install_update(std::shared_ptr<AppState> state,
                                                                             std::string running, bool force,
                                                                             bool now, UpdateTimings timings) {
  // `held` lives to the end of the coroutine, so the lock covers the check, the download and the
  // recording. A second caller waits here, and the mode is read after that wait so that it is
  // current.
  auto held = co_await install_lock().lock();
  if (!held) co_return fail(ShellError::internal("install cancelled"));
  const Prefs prefs = state->prefs();
  if (prefs.updates.mode == UpdateMode::off) co_return fail(ShellError::bad_request("updates are off (Settings → About)"));
  const std::string kind = install_kind(state->environment);
  if (auto instruction = install_instruction(kind)) {
    co_return fail(ShellError::bad_request("this install is not updated by the app: " + std::string(*instruction)));
  }
  std::string target(build_platform_target);
  auto choice = co_await check_for_update(state, running, std::move(target), timings);
  if (!choice) co_return fail(std::move(choice.error()));
  // Force matters only when something is held back. With 0.2.0 compatible and 0.3.0 held back,
  // force takes 0.3.0 and a plain install takes 0.2.0. `taken` refers into `choice`, which must
  // therefore outlive the download.
  const std::optional<Offer>& taken = force && choice->held_back ? choice->held_back : choice->compatible;
  if (!taken) {
    // Reached when there is no offer to take, so the names explain why. Servers B and A give "held
    // back by B, A".
    if (!choice->held_back_by.empty()) {
      std::string servers;
      for (const std::string& name : choice->held_back_by) servers += (servers.empty() ? "" : ", ") + name;
      co_return fail(ShellError::conflict("held back by " + servers +
                                          "; install with force to update anyway (that server stops syncing until it "
                                          "updates)"));
    }
    co_return fail(ShellError::bad_request("no update is available"));
  }
  auto running_version = parse_version(running);
  if (!running_version) co_return fail(ShellError::internal("version: " + running_version.error().message()));

  auto pending = co_await fetch_release(state, *taken, *running_version, timings);
  if (!pending) {
    // The failures returned further up send no event from here; this one covers whatever
    // fetch_release reports.
    state->events->emit({{"type", "update"}, {"kind", "failed"}, {"message", pending.error().message()}});
    co_return fail(std::move(pending.error()));
  }
  pending->relaunch = now;
  // Copied out first because `record` moves the pending update away, and the event still needs the
  // version.
  const std::string version = pending->version;
  auto record = [&](Prefs& p) { p.update_state.pending = std::move(*pending); };
  auto recorded = co_await change_prefs_on_pool(state, std::move(record));
  if (!recorded) co_return fail(std::move(recorded.error()));
  // Sent after the preferences were changed, so a listener that reacts by reading the state finds
  // the pending update there.
  state->events->emit({{"type", "update"}, {"kind", "ready"}, {"version", version}});
  co_return nlohmann::json::object();
}

}  // namespace nimbrel::app::updates
