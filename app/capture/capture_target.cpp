/*
 * Gives captures one way to read, probe and write vault files, whether the vault is a local copy
 * or on a server. Each method first normalizes its path with checked_path and returns that error
 * before touching the vault. The reads then apply the access rules and report a hidden file as
 * missing. read_versioned does the real reading: read_text drops its revision, and exists falls
 * back on it for a server's vault.
 */
#include "app/capture/capture_target.h"

#include "app/remote/remote_read.h"
#include "app/errors/store_errors.h"
#include "libs/vaultstore/store_registry.h"
#include "app/state/vault_access.h"
#include "app/vaults/vault_files.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::capture {

std::vector<std::uint8_t> to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

asio::awaitable<Result<std::optional<CaptureTarget::Versioned>, ShellError>> CaptureTarget::read_versioned(
    std::string path) const {
  auto normal = checked_path(path);
  if (!normal) co_return fail(std::move(normal.error()));
  // Tested on the normalized path and before the read, so a hidden file gives the same answer as a
  // missing one.
  if (!path_allowed(*state->access, vault.id, *normal)) co_return std::optional<Versioned>();
  auto file = co_await read_vault_file(state, vault, *normal);
  if (!file) {
    // Only not_found means "no file"; other errors go to the caller, who would otherwise take an
    // unreachable file for a missing one and create it anew.
    if (file.error().code == ErrorCode::not_found) co_return std::optional<Versioned>();
    co_return fail(std::move(file.error()));
  }
  const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
  // Decoding replaces ill-formed bytes, so writing this text back would change them. The flag lets
  // update_existing leave such a file alone.
  Versioned out{unicode::decode_utf8_lossy(bytes), file->entry.rev, unicode::is_valid_utf8(bytes)};
  co_return std::optional<Versioned>(std::move(out));
}

asio::awaitable<Result<std::optional<std::string>, ShellError>> CaptureTarget::read_text(std::string path) const {
  auto read = co_await read_versioned(std::move(path));
  if (!read) co_return fail(std::move(read.error()));
  if (!*read) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move((*read)->text));
}

asio::awaitable<Result<bool, ShellError>> CaptureTarget::exists(std::string path) const {
  auto normal = checked_path(path);
  if (!normal) co_return fail(std::move(normal.error()));
  if (!path_allowed(*state->access, vault.id, *normal)) co_return false;
  // A local store can look up the entry by itself, without the file's contents.
  if (is_local()) {
    auto entry = co_await state->stores->entry(vault.id, *normal);
    if (entry) co_return true;
    auto error = from_store_error(std::move(entry.error()));
    if (error.code == ErrorCode::not_found) co_return false;
    co_return fail(std::move(error));
  }
  // The server's copy: its file record is one small request.
  auto read = co_await read_versioned(*normal);
  if (!read) co_return fail(std::move(read.error()));
  co_return read->has_value();
}

asio::awaitable<Result<void, ShellError>> CaptureTarget::write_file(std::string path, std::vector<std::uint8_t> bytes,
                                                                    std::optional<std::uint64_t> parent_rev) const {
  auto normal = checked_path(path);
  if (!normal) co_return fail(std::move(normal.error()));
  // The error is passed on as it is: write_unique and rewrite look for ErrorCode::conflict in it
  // to decide whether to try again.
  auto written = co_await write_vault_file(state, vault, *normal, std::move(bytes), parent_rev);
  if (!written) co_return fail(std::move(written.error()));
  co_return Result<void, ShellError>{};
}

}  // namespace nimbrel::app::capture
