#pragma once
// A folder only its owner may enter, for the application's own data: tokens, keys, logs and
// databases sit there. Made with mode 0700 where missing (its missing parents as the umask
// says); an existing one of this user's with wider bits is tightened to 0700.
#include <filesystem>
#include <system_error>

#include "platform/base/result.h"

namespace nimbrel::fs {

Result<void, std::error_code> make_private_folder(const std::filesystem::path& folder);

}  // namespace nimbrel::fs
