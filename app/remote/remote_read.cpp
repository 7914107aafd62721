/*
 * Reads a whole file in two stages: the server's record of it, then the chunks that record lists,
 * appended to one buffer in list order. The byte limit is applied twice, to the listed sizes
 * before any chunk is fetched and to the bytes of each chunk as they stream in. The entry is
 * filled in last, from the bytes received and the record's hash and rev, so a failure at any step
 * answers an error and no partial file.
 */
#include "app/remote/remote_read.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/remote/answer_members.h"
#include "app/remote/remote_vault.h"
#include "app/server_access/server_api.h"
#include "libs/contracts/store_error.h"
#include "libs/contracts/wire_records.h"
#include "platform/json/record.h"

namespace nimbrel::app {

namespace asio = runtime::asio;

namespace {

// A hash that is missing or does not parse is no error here: the caller then hashes the bytes
// itself.
std::optional<contracts::ContentHash> hash_member(const nlohmann::json& answer) {
  const auto text = text_member(answer, "hash");
  if (!text) return std::nullopt;
  auto hash = contracts::ContentHash::from_hex(*text);
  if (!hash) return std::nullopt;
  return std::move(*hash);
}

Result<std::vector<contracts::ChunkRef>, ShellError> chunk_list(const nlohmann::json& answer) {
  const auto bad = [] { return ShellError::internal("the server's chunk list did not parse"); };
  // A 2xx body that is not JSON arrives as a string and an empty one as null (answer_value), and
  // both end here.
  if (!answer.is_object()) return fail(bad());
  const auto it = answer.find("chunks");
  if (it == answer.end()) return fail(bad());
  auto chunks = json::from_value(*it, json::list_of(contracts::as_chunk_ref));
  if (!chunks) return fail(bad());
  return std::move(*chunks);
}

// One chunk's bytes appended to `out`, read no further than `room` bytes.
asio::awaitable<Result<void, ShellError>> fetch_chunk(const RemoteVault& client, const contracts::ChunkRef& chunk,
                                                      std::vector<std::uint8_t>& out, std::uint64_t room) {
  auto stream = co_await client.open_chunk(chunk.hash.as_str());
  if (!stream) co_return fail(std::move(stream.error()));
  const bool ok = stream->status() >= 200 && stream->status() <= 299;
  std::string body;
  for (;;) {
    auto piece = co_await stream->next();
    if (!piece) co_return fail(server_unreachable(piece.error()));
    if (!*piece) break;
    body += **piece;
    // Checked after each piece, so a chunk longer than its listed size is stopped while it
    // streams.
    if (ok && body.size() > room) co_return fail(file_too_large());
    if (!ok && body.size() > (std::size_t{1} << 20)) break;  // an error body is only read for its message
  }
  if (!ok) co_return fail(error_from_response(static_cast<std::uint16_t>(stream->status()), body));
  // The hash covers the whole chunk, so the bytes wait in `body` and `out` is untouched when the
  // check fails.
  if (contracts::hash_bytes(body).as_str() != chunk.hash.as_str()) {
    co_return fail(ShellError::internal("a chunk from the server did not match its hash"));
  }
  out.insert(out.end(), body.begin(), body.end());
  co_return Result<void, ShellError>{};
}

}  // namespace

ShellError file_too_large() { return ShellError::bad_request("the file is too large to read here"); }

asio::awaitable<Result<RemoteFile, ShellError>> remote_read_file(std::shared_ptr<AppState> state, std::string server,
                                                                 codec::Ulid vault, std::string path,
                                                                 std::uint64_t max_bytes) {
  const RemoteVault client(std::move(state), std::move(server), vault);
  auto answer = co_await client.file(path);
  if (!answer) co_return fail(std::move(answer.error()));
  auto chunks = chunk_list(*answer);
  if (!chunks) co_return fail(std::move(chunks.error()));
  std::uint64_t listed = 0;
  for (const auto& chunk : *chunks) {
    // Compared by subtraction because `listed` never passes `max_bytes`, while a sum with a huge
    // listed size could wrap. With a limit of 10 and chunks of 6 and 5, the second is held against
    // 4 and refused.
    if (chunk.size > max_bytes - listed) co_return fail(file_too_large());
    listed += chunk.size;
  }
  RemoteFile out;
  // The announced size only sizes the buffer: never beyond what the chunks list, nor beyond an
  // amount any machine can give at once (beyond it the buffer grows as the bytes come).
  constexpr std::uint64_t reserve_cap = std::uint64_t{256} << 20;
  if (auto size = unsigned_member(*answer, "size")) {
    out.bytes.reserve(static_cast<std::size_t>(std::min({*size, listed, reserve_cap})));
  }
  for (const auto& chunk : *chunks) {
    // The room left counts bytes really received, not listed sizes; each fetch stays within it, so
    // the subtraction cannot go below zero.
    auto fetched = co_await fetch_chunk(client, chunk, out.bytes, max_bytes - out.bytes.size());
    if (!fetched) co_return fail(std::move(fetched.error()));
  }
  out.entry.path = std::move(path);
  out.entry.size = out.bytes.size();
  // The time of this read, not a time from the server's record.
  out.entry.mod_time = std::chrono::system_clock::now();
  auto hash = hash_member(*answer);
  out.entry.hash = hash ? std::move(*hash) : contracts::hash_bytes(out.bytes);
  // A record without a usable rev gives 0.
  out.entry.rev = unsigned_member(*answer, "rev").value_or(0);
  out.entry.is_dir = false;
  co_return out;
}

}  // namespace nimbrel::app
