#pragma once
// A file-system failure of the store: the system's error, or a kind the store
// names with a text of its own. At the store's interface it is the store
// error's io case ("io: " followed by `message`).
#include <string>
#include <system_error>

namespace nimbrel::vaultstore {

struct IoError {
  // The system's error, or empty for the kind "other".
  std::error_code code;
  std::string message;

  // errno with the system's text for it.
  static IoError from_errno(int error_number);
  static IoError from_code(std::error_code code);
  // A kind the store names ("is a directory", "permission denied"), with its own text.
  static IoError with_kind(std::errc kind, std::string message);
  // The kind "other" with the store's own text.
  static IoError other(std::string message);

  bool is_other() const { return !code; }
  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace nimbrel::vaultstore
