#include "platform/sqlite/database_files.h"

namespace nimbrel::sqlite {

Result<void, std::error_code> remove_database_files(const std::filesystem::path& path) {
  // A "-journal" left behind would be taken for a hot journal of a new database of the same name.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path file = path;
    file += suffix;
    std::error_code ec;
    std::filesystem::remove(file, ec);  // false without error when missing
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec);
  }
  return {};
}

}  // namespace nimbrel::sqlite
