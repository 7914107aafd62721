#pragma once
// Reading one whole file of a vault from the server's copy: its chunk list, then each chunk
// in list order, every chunk checked against its hash.
#include <cstdint>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "libs/contracts/entry.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

struct RemoteFile {
  contracts::Entry entry;  // the path as asked, the bytes' count, the server's rev and hash
  std::vector<std::uint8_t> bytes;
};

// The file at `path` (normalised) of the vault on `server`. The answer's "size" only sizes
// the buffer, never beyond `max_bytes`; a file whose listed chunks or received bytes pass
// `max_bytes` is bad_request "the file is too large to read here", before more is fetched.
// Errors: those of api_send and api_request; internal "the server's chunk list did not
// parse"; internal "a chunk from the server did not match its hash".
runtime::asio::awaitable<Result<RemoteFile, ShellError>> remote_read_file(std::shared_ptr<AppState> state,
                                                                          std::string server, codec::Ulid vault,
                                                                          std::string path,
                                                                          std::uint64_t max_bytes);

ShellError file_too_large();

}  // namespace nimbrel::app
