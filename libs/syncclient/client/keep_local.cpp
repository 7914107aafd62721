/*
 * Keeps files by adding ignore rules: the present ignore text is read whole, extended in memory
 * and put back through a staged file, so no step edits the ignore file in place.
 */
#include "libs/syncclient/client/keep_local.h"

#include <cstdint>
#include <span>

#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/ignore_rules.h"
#include "platform/fs/atomic_file.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::syncclient {

namespace {

using contracts::StoreError;

SyncError kept_io_error(const StoreError& e) {
  std::error_code code = vaultstore::io_code_of(e);
  // A store error without a system code becomes a general I/O error, because an empty error code
  // would read as success.
  if (!code) code = std::make_error_code(std::errc::io_error);
  return SyncError::io(code);
}

}  // namespace

std::string kept_ignore_line(std::string_view path) {
  std::string line = "/";
  line.reserve(path.size() + 8);
  for (char c : path) {
    switch (c) {
      case ' ': case '\\': case '!': case '#': case '*': case '?': case '[': case ']':
        line += '\\';
        break;
      default:
        break;
    }
    line += c;
  }
  return line;
}

std::string with_kept_block(std::string old, const std::vector<std::string>& paths) {
  // Without this the header would join an unfinished last line: a rule "*.tmp" would run straight
  // into the "#" and no longer match its files.
  if (!old.empty() && old.back() != '\n') old += '\n';
  old += kept_block_header;
  old += '\n';
  for (const std::string& path : paths) {
    old += kept_ignore_line(path);
    old += '\n';
  }
  return old;
}

Result<void, SyncError> keep_on_this_device(const std::filesystem::path& root, const std::vector<std::string>& paths) {
  auto old = fs::read_file_if_exists(root / vaultstore::local_ignore_file);
  if (!old) return fail(SyncError::io(old.error()));
  std::string text = old->value_or(std::string());
  // Checked before anything is staged, so text that cannot be read as UTF-8 is never rewritten.
  if (!unicode::is_valid_utf8(text)) return fail(SyncError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
  text = with_kept_block(std::move(text), paths);

  auto staged = vaultstore::StagedFile::create(root);
  if (!staged) return fail(kept_io_error(staged.error()));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto written = staged->write(std::span<const std::uint8_t>(bytes, text.size())); !written) {
    return fail(kept_io_error(written.error()));
  }
  if (auto finished = staged->finish(); !finished) return fail(kept_io_error(finished.error()));
  if (auto placed = staged->move_into_place(vaultstore::local_ignore_file); !placed) {
    return fail(kept_io_error(placed.error()));
  }
  return {};
}

}  // namespace nimbrel::syncclient
