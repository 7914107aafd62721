/*
 * Makes and reads the io case of the store error, which holds a std::error_code and an optional
 * text. The readers go through std::get_if, so they accept an error of another case too and answer
 * an empty code or its whole message.
 */
#include "libs/vaultstore/io_error.h"

#include "platform/sqlite/error.h"

namespace nimbrel::vaultstore {

StoreError io_errno(int error_number) {
  return io_code(std::error_code(error_number, std::generic_category()));
}

StoreError io_code(std::error_code code) { return StoreError::io(code); }

// make_error_code puts the kind in the generic category, the same one io_errno uses.
StoreError io_kind(std::errc kind, std::string text) {
  return StoreError{StoreError::Io{std::make_error_code(kind), std::move(text)}};
}

StoreError io_other(std::string text) { return StoreError::io(std::move(text)); }

// The second code covers a path such as "a/b" where "a" is a plain file. An error of another case
// yields an empty code, which equals neither.
bool is_missing(const StoreError& error) {
  const auto code = io_code_of(error);
  return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
}

std::error_code io_code_of(const StoreError& error) {
  const auto* io = std::get_if<StoreError::Io>(&error.value);
  return io ? io->code : std::error_code();
}

// A text of the store's own wins over the system's wording for the code.
std::string io_text(const StoreError& error) {
  const auto* io = std::get_if<StoreError::Io>(&error.value);
  if (!io) return error.message();
  return io->text.empty() ? io->code.message() : io->text;
}

StoreError not_found() { return StoreError{StoreError::NotFound{}}; }

StoreError cancelled() { return io_other("operation cancelled"); }

StoreError index_error(const sqlite::Error& error) {
  // A full disk keeps its system error beside SQLite's text, so callers can tell the user.
  if (error.is_full()) return io_kind(std::errc::no_space_on_device, "index.db: " + error.message());
  return io_other("index.db: " + error.message());
}

}  // namespace nimbrel::vaultstore
