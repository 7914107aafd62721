#pragma once
// File-system failures of the store are the store error's io case: the
// system's error, a kind the store names with a text of its own, or the kind
// "other" (no system error) with the store's text. These make and read them.
#include <string>
#include <string_view>
#include <system_error>

#include "libs/contracts/store_error.h"

namespace nimbrel::sqlite {
struct Error;
}

namespace nimbrel::vaultstore {

// The target of the store's log lines.
inline constexpr std::string_view store_log_target = "vaultstore::store";

using contracts::StoreError;

// errno with the system's text for it.
StoreError io_errno(int error_number);
StoreError io_code(std::error_code code);
// A kind the store names ("is a directory", "permission denied"), with its own text.
StoreError io_kind(std::errc kind, std::string text);
// The kind "other" with the store's own text.
StoreError io_other(std::string text);

// The system's error of an io case; empty for the kind "other" and for the other cases.
std::error_code io_code_of(const StoreError& error);
// Whether an io case says the item, or a folder on its way, is not there.
bool is_missing(const StoreError& error);
// The text shown after "io: " for an io case; the whole message for the other cases.
std::string io_text(const StoreError& error);

// The failures the store's operations share: no such item, an operation given up
// because the store is closing, and index.db failing ("index.db: " and its text).
StoreError not_found();
StoreError cancelled();
StoreError index_error(const sqlite::Error& error);

}  // namespace nimbrel::vaultstore
