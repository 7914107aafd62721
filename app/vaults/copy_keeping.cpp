#include "app/vaults/copy_keeping.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/base/ascii.h"
#include "platform/codec/ulid.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/rename_no_replace.h"

namespace nimbrel::app {
namespace {

Result<std::optional<std::string>, std::error_code> read_id(const std::filesystem::path& file) {
  auto read = fs::read_regular_file(file, 256);
  if (!read) return fail(read.error());
  if (!*read) return std::optional<std::string>();
  const std::string_view text = ascii_trim(**read);
  // An id that is no ULID (a file cut short, edited by hand) is made anew.
  if (!codec::Ulid::parse(text)) return std::optional<std::string>();
  return std::optional<std::string>(std::string(text));
}

}  // namespace

Result<std::string, std::error_code> data_folder_keeper(const std::filesystem::path& data_dir) {
  // Where the file system has neither an exclusive rename nor hard links, the id is put in
  // place after a look that none is there yet: callers of this process take turns, and the
  // data folder's lock keeps every other process out.
  static std::mutex one_at_a_time;
  const std::lock_guard turn(one_at_a_time);
  const std::filesystem::path file = data_dir / data_folder_id_file_name;
  auto known = read_id(file);
  if (!known) return fail(known.error());
  if (*known) return std::move(**known);

  const std::string made = codec::Ulid::generate().to_string();
  const std::filesystem::path temp = data_dir / (std::string(data_folder_id_file_name) + "." + made + ".tmp");
  // Made whole beside it, then put in place only where no id is yet: two first opens side by
  // side end with one id.
  if (auto written = fs::write_file_atomically(temp, made + "\n", {.mode = 0600}); !written) return fail(written.error());
  auto placed = fs::rename_no_replace(temp, file);
  if (!placed && placed.error() == std::errc::file_exists) {
    auto theirs = read_id(file);
    if (theirs && *theirs) {
      ::unlink(temp.c_str());
      return std::move(**theirs);
    }
    // A file there that holds no id is replaced.
    std::error_code failed;
    std::filesystem::rename(temp, file, failed);
    placed = failed ? Result<void, std::error_code>(fail(failed)) : Result<void, std::error_code>();
  }
  if (!placed) {
    ::unlink(temp.c_str());
    return fail(placed.error());
  }
  if (auto synced = fs::sync_directory(data_dir); !synced) return fail(synced.error());
  return made;
}

}  // namespace nimbrel::app
