/*
 * Serves the file commands: they resolve the vault, normalise the paths, hand both to the vault
 * file functions and turn the result into an answer. The first step that fails ends the command
 * with its error, so the order of the steps decides which error a caller with several mistakes
 * sees: vault, then path, then content. fs_read and fs_os_path also ask whether the path is
 * visible before they go on. path_check alone needs no vault. The table at the end binds the
 * functions to their command names.
 */
#include "app/commands/fs_commands.h"

#include <algorithm>
#include <utility>

#include "app/state/app_state.h"
#include "app/errors/store_errors.h"
#include "app/records/media_type.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_files.h"
#include "platform/base/ascii.h"
#include "platform/codec/base64.h"
#include "platform/json/record.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::commands {
namespace {

// The vault and the normalised path, in the order their errors are reported.
Result<std::pair<CommandVault, std::string>, ShellError> vault_and_path(AppState& state, std::string_view vault,
                                                                        std::string_view path) {
  auto target = command_vault(state, vault);
  if (!target) return fail(std::move(target.error()));
  auto normal = checked_path(path);
  if (!normal) return fail(std::move(normal.error()));
  return std::pair{std::move(*target), std::move(*normal)};
}

ShellError content_too_large() {
  // The cap is in bytes, and the shift by 20 divides it by 1,048,576: a cap of 33,554,432 would
  // read as 32 MiB. One that is not a whole number of MiB is shown rounded down.
  return ShellError::bad_request("the content is larger than " + std::to_string(max_read_size >> 20) + " MiB");
}

// Content over the read cap is refused, as text or as bytes: fs_read would refuse the file.
Result<std::vector<std::uint8_t>, ShellError> write_content(const fs_args::WriteArgs& args) {
  if (args.text) {
    // size() counts bytes, not characters, so text with many non-ASCII characters reaches the cap
    // sooner than its length suggests.
    if (args.text->size() > max_read_size) return fail(content_too_large());
    return std::vector<std::uint8_t>(args.text->begin(), args.text->end());
  }
  if (!args.bytes_base64) return std::vector<std::uint8_t>{};
  // A decoded size of exactly the cap still passes. The figure comes from the length alone;
  // whether the text is base64 at all is found out by the decoding below.
  if (decoded_base64_size(*args.bytes_base64) > max_read_size) return fail(content_too_large());
  auto bytes = codec::decode_base64_lenient(*args.bytes_base64);
  if (!bytes) return fail(ShellError::bad_request("not base64"));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

// Works by arithmetic alone, without examining the characters in the middle. After trimming and
// dropping up to two '=', each full group of 4 characters gives 3 bytes, and a rest of 2 or 3
// gives 1 or 2. So "TWFu" gives 3, "TWE=" leaves 3 characters and gives 2, "TQ==" leaves 2 and
// gives 1, and empty text gives 0. A rest of 1 holds no whole byte and adds nothing.
std::size_t decoded_base64_size(std::string_view text) {
  text = ascii_trim(text);
  for (int pad = 0; pad < 2 && text.ends_with('='); ++pad) text.remove_suffix(1);
  const std::size_t rest = text.size() % 4;
  // Dividing before multiplying keeps the product no larger than the text's length, so it cannot
  // overflow.
  return text.size() / 4 * 3 + (rest > 1 ? rest - 1 : 0);
}

asio::awaitable<Result<FileView, ShellError>> fs_read(SharedState state, fs_args::PathArgs args) {
  auto target = vault_and_path(*state, args.vault, args.path);
  if (!target) co_return fail(std::move(target.error()));
  auto& [vault, path] = *target;
  // Asked with the normalised path, so the rule judges the same path that would be read, and
  // before the read, so a refused path loads nothing.
  if (auto visible = require_visible(*state, vault.id, path); !visible) co_return fail(std::move(visible.error()));
  // Passed without std::move because `path` is needed again below for the media type.
  auto file = co_await read_vault_file(state, vault, path);
  if (!file) co_return fail(std::move(file.error()));
  const std::string_view mime = mime_for_path(path);
  FileView view{.entry = file_entry(file->entry), .mime = std::string(mime)};
  // A view into the file's buffer, not a copy, so `file` must stay alive and unchanged while it is
  // used.
  const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
  // Both tests are needed: a file of a text type that holds a lone 0xFF byte is not UTF-8 and
  // could not be carried in a JSON string, so it goes out as base64.
  if (is_text_mime(mime) && unicode::is_valid_utf8(bytes)) {
    view.text = std::string(bytes);
  } else {
    view.bytes_base64 = codec::encode_base64(file->bytes);
  }
  co_return view;
}

asio::awaitable<Result<FileEntry, ShellError>> fs_write(SharedState state, fs_args::WriteArgs args) {
  auto target = vault_and_path(*state, args.vault, args.path);
  if (!target) co_return fail(std::move(target.error()));
  // Checked before the write is awaited, so content that is too large or not base64 leaves the
  // vault untouched.
  auto content = write_content(args);
  if (!content) co_return fail(std::move(content.error()));
  auto written = co_await write_vault_file(state, std::move(target->first), std::move(target->second),
                                           std::move(*content), args.parent_rev);
  if (!written) co_return fail(std::move(written.error()));
  co_return file_entry(*written);
}

asio::awaitable<Result<Empty, ShellError>> fs_mkdir(SharedState state, fs_args::PathArgs args) {
  auto target = vault_and_path(*state, args.vault, args.path);
  if (!target) co_return fail(std::move(target.error()));
  auto made = co_await make_vault_folder(state, std::move(target->first), std::move(target->second));
  if (!made) co_return fail(std::move(made.error()));
  co_return Empty{};
}

asio::awaitable<Result<std::vector<FileEntry>, ShellError>> fs_tree(SharedState state, fs_args::TreeArgs args) {
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  std::string prefix;
  if (args.prefix) {
    auto normal = checked_path(*args.prefix);
    if (!normal) co_return fail(std::move(normal.error()));
    prefix = std::move(*normal);
  }
  auto listed = co_await list_vault_files(state, std::move(*vault), std::move(prefix), args.depth);
  if (!listed) co_return fail(std::move(listed.error()));
  std::vector<FileEntry> out;
  out.reserve(listed->size());
  for (const contracts::Entry& entry : *listed) out.push_back(file_entry(entry));
  co_return out;
}

asio::awaitable<Result<FileEntry, ShellError>> fs_delete(SharedState state, fs_args::DeleteArgs args) {
  auto target = vault_and_path(*state, args.vault, args.path);
  if (!target) co_return fail(std::move(target.error()));
  auto& [vault, path] = *target;
  // `vault` and `path` are references into `target`, so these moves empty it; nothing below may
  // read them.
  auto removed = co_await delete_vault_file(state, std::move(vault), std::move(path), args.parent_rev);
  if (!removed) co_return fail(std::move(removed.error()));
  co_return file_entry(*removed);
}

asio::awaitable<Result<FileEntry, ShellError>> fs_rename(SharedState state, fs_args::RenameArgs args) {
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  auto from = checked_path(args.from);
  if (!from) co_return fail(std::move(from.error()));
  auto to = checked_path(args.to);
  if (!to) co_return fail(std::move(to.error()));
  auto renamed =
      co_await rename_vault_file(state, std::move(*vault), std::move(*from), std::move(*to), args.parent_rev);
  if (!renamed) co_return fail(std::move(renamed.error()));
  co_return file_entry(*renamed);
}

asio::awaitable<Result<nlohmann::json, ShellError>> fs_changes(SharedState state, fs_args::ChangesArgs args) {
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  co_return co_await vault_changes(state, std::move(*vault), args.since_rev, args.limit);
}

Result<OsPath, ShellError> fs_os_path(AppState& state, fs_args::PathArgs args) {
  auto target = vault_and_path(state, args.vault, args.path);
  if (!target) return fail(std::move(target.error()));
  auto& [vault, path] = *target;
  if (auto visible = require_visible(state, vault.id, path); !visible) return fail(std::move(visible.error()));
  // Null when the vault's target is of another kind than LocalCopy; there is then no root folder
  // to build a disk path from.
  const auto* local = std::get_if<LocalCopy>(&vault.target);
  if (!local) return fail(ShellError::unavailable("this vault has no local copy"));
  std::filesystem::path place = local->copy->root;
  std::size_t start = 0;
  // Appends the path part by part and leaves the separators to std::filesystem. For "notes/a.md",
  // start 0 and end 5 add "notes"; start 6 finds no further '/', so end becomes the size, 10, and
  // "a.md" is added; start 11 ends the loop.
  while (start < path.size()) {
    // The min matters for the last part: with end left at npos, end + 1 would wrap to 0 and the
    // loop would begin again.
    const std::size_t end = std::min(path.find('/', start), path.size());
    // Empty parts, as a doubled '/' would give, are skipped. Splitting also keeps a leading '/'
    // away from the /= operator, which replaces the whole left side when the right side is
    // absolute.
    if (end > start) place /= path.substr(start, end - start);
    start = end + 1;
  }
  return OsPath{place.string()};
}

Result<NormalPath, ShellError> path_check(AppState&, fs_args::CheckArgs args) {
  auto normal = checked_path(args.path);
  if (!normal) return fail(std::move(normal.error()));
  return NormalPath{std::move(*normal)};
}

namespace {
// Dispatchers find a row by these names byte for byte. fs_changes names its answer type explicitly
// because the function returns plain JSON, which does not tell what record it holds.
constexpr CommandRow fs_rows[] = {
    command<&fs_read>("fs_read"),       command<&fs_write>("fs_write"),   command<&fs_mkdir>("fs_mkdir"),
    command<&fs_tree>("fs_tree"),       command<&fs_delete>("fs_delete"), command<&fs_rename>("fs_rename"),
    command<&fs_changes, FileChanges>("fs_changes"), command<&fs_os_path>("fs_os_path"), command<&path_check>("path_check"),
};
}  // namespace

CommandRows fs_command_rows() noexcept { return fs_rows; }

}  // namespace nimbrel::app::commands
