/*
 * Checks how each kind of sync error becomes the error shown to the shell. A table pairs each
 * error with the code, message and details expected of it, and one loop converts and compares.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "app/shell_error.h"
#include "libs/syncclient/sync_error.h"

namespace nimbrel::app {
namespace {

using contracts::PathError;
using contracts::StoreError;
using syncclient::SyncError;

TEST(SyncErrors, EachKindHasItsCodeMessageAndDetails) {
  struct Case {
    SyncError error;
    ErrorCode code;
    std::string message;
    // Rows without details expect an empty object, which is not equal to null.
    nlohmann::json details = nlohmann::json::object();
  };
  // A server error keeps the code it came with, as 403 does with Forbidden; without one, 502
  // becomes Unavailable. Both carry the HTTP status in the details. The "no space" row builds its
  // text from the same error code, because the system's wording differs between platforms.
  const Case cases[] = {
      {SyncError::local_store(StoreError{StoreError::NotFound{}}), ErrorCode::NotFound, "no such file"},
      {SyncError::local_store(StoreError::io(std::string("store lock poisoned"))), ErrorCode::Internal,
       "io: store lock poisoned"},
      {SyncError::local_state("sync.db: disk I/O error"), ErrorCode::Internal, "sync state: sync.db: disk I/O error"},
      {SyncError::offline("Couldn't connect to server"), ErrorCode::Unavailable,
       "the server cannot be reached: Couldn't connect to server"},
      {SyncError::server(403, ErrorCode::Forbidden, "view only"), ErrorCode::Forbidden, "view only", {{"status", 403}}},
      {SyncError::server(502, std::nullopt, "bad gateway"), ErrorCode::Unavailable, "bad gateway", {{"status", 502}}},
      {SyncError::unauthorized("device token refused and cannot be renewed"), ErrorCode::Unauthorized,
       "device token refused and cannot be renewed"},
      {SyncError::invalid_path(PathError{PathError::DotSegment{}}), ErrorCode::InvalidPath, "dot segment"},
      {SyncError::io(std::make_error_code(std::errc::no_space_on_device)), ErrorCode::Internal,
       "io: " + std::make_error_code(std::errc::no_space_on_device).message()},
      {SyncError::wiped(), ErrorCode::NotFound, "the local copy was wiped on the server's order"},
      {SyncError::folder_missing("the copy's folder is gone"), ErrorCode::Unavailable,
       "the copy is paused: the copy's folder is gone"},
      {SyncError::refused("no deletes are held"), ErrorCode::BadRequest, "no deletes are held"},
  };
  for (const Case& c : cases) {
    const ShellError shell = ShellError::from_sync_error(c.error);
    // These checks do not stop the loop, so one run reports each row that differs.
    EXPECT_EQ(shell.code, c.code) << c.error;
    EXPECT_EQ(shell.message, c.message) << c.error;
    EXPECT_EQ(shell.details, c.details) << c.error;
  }
}

}  // namespace
}  // namespace nimbrel::app
