#pragma once
// The sync engine's error: ten kinds, each shown by its own text ("offline: {}",
// "server answered {} {}: {}", ...). Every operation of the sync client fails with one.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "libs/contracts/api_error.h"
#include "libs/contracts/path_error.h"
#include "libs/contracts/store_error.h"

namespace nimbrel::sqlite {
struct Error;
}

namespace nimbrel::syncclient {

struct SyncError {
  enum class Kind { local_store, local_state, offline, server, unauthorized, invalid_path, io, wiped, folder_missing, refused };

  Kind kind = Kind::local_state;
  std::string text;                              // local_state, offline, unauthorized, folder_missing, refused; server's message
  std::optional<contracts::StoreError> store;    // local_store
  std::optional<contracts::PathError> path;      // invalid_path
  std::error_code io_error;                      // io; local_state when the database found no room
  std::uint16_t status = 0;                      // server
  std::optional<contracts::ErrorCode> code;      // server; none when the answer carried no readable code

  static SyncError local_store(contracts::StoreError e);
  static SyncError local_state(std::string text);
  static SyncError offline(std::string text);
  static SyncError server(std::uint16_t status, std::optional<contracts::ErrorCode> code, std::string message);
  static SyncError unauthorized(std::string text);
  static SyncError invalid_path(contracts::PathError e);
  static SyncError io(std::error_code e);
  static SyncError wiped();
  static SyncError folder_missing(std::string text);
  static SyncError refused(std::string text);
  // "sync.db: {}" with the database's message; a full disk keeps its system error in io_error.
  static SyncError from_db(const sqlite::Error& e);

  // The display text.
  std::string message() const;

  friend bool operator==(const SyncError&, const SyncError&) = default;
};

std::ostream& operator<<(std::ostream& out, const SyncError& e);

}  // namespace nimbrel::syncclient
