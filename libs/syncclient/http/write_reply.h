#pragma once
// The reply of a write request (put_file, delete_file, rename) as a WriteOutcome or an error.
#include <string_view>

#include "libs/syncclient/http/vault_api.h"

namespace nimbrel::syncclient {

// 200 Written (its "entry", "merged" only when true); 204 Written with an empty entry; 403
// Forbidden; 404 NotFound; 409 Conflict with the error body's details.entry when it reads;
// 422 MissingChunks with details.missing when its code is missing_chunks; anything else the
// server error built from the error document. The body is looked at only where needed.
Result<WriteOutcome, SyncError> read_write_reply(int status, std::string_view body);

// Whether read_write_reply looks at the body for this status.
bool write_reply_reads_body(int status);

// The server error of an answer the operation does not handle: the error document's code
// and message, or no code and "HTTP {status}" when the body is not one.
SyncError api_error(int status, std::string_view body);

// A success answer whose body does not read as its record. The server answered, so this is
// its fault and not the network's: the copy must not read as merely offline.
SyncError unreadable_answer();

}  // namespace nimbrel::syncclient
