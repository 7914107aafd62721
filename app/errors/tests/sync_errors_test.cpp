/*
 * Checks how a sync client failure turns into the error the app shows, using one table of inputs
 * and expected code, message and JSON details. Each row is built through a SyncError factory,
 * converted by ShellError::from_sync_error in a single loop and compared field by field.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "app/errors/shell_error.h"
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
    // Defaults to an empty object because details are compared as JSON, where an empty object and
    // null differ. The two server rows override it with their status.
    nlohmann::json details = nlohmann::json::object();
  };
  // A server answer that brings a code keeps it (403 stays forbidden), while 502 with nullopt
  // becomes unavailable. A wrapped store error keeps the store's code and text.
  const Case cases[] = {
      {SyncError::local_store(StoreError{StoreError::NotFound{}}), ErrorCode::not_found, "no such file"},
      {SyncError::local_store(StoreError::io(std::string("store lock poisoned"))), ErrorCode::internal,
       "io: store lock poisoned"},
      {SyncError::local_state("sync.db: disk I/O error"), ErrorCode::internal, "sync state: sync.db: disk I/O error"},
      {SyncError::offline("Couldn't connect to server"), ErrorCode::unavailable,
       "the server cannot be reached: Couldn't connect to server"},
      {SyncError::server(403, ErrorCode::forbidden, "view only"), ErrorCode::forbidden, "view only", {{"status", 403}}},
      {SyncError::server(502, std::nullopt, "bad gateway"), ErrorCode::unavailable, "bad gateway", {{"status", 502}}},
      {SyncError::unauthorized("device token refused and cannot be renewed"), ErrorCode::unauthorized,
       "device token refused and cannot be renewed"},
      {SyncError::invalid_path(PathError{PathError::DotSegment{}}), ErrorCode::invalid_path, "dot segment"},
      {SyncError::io(std::make_error_code(std::errc::permission_denied)), ErrorCode::internal,
       "io: " + std::make_error_code(std::errc::permission_denied).message()},
      {SyncError::wiped(), ErrorCode::not_found, "the local copy was wiped on the server's order"},
      {SyncError::folder_missing("the copy's folder is gone"), ErrorCode::unavailable,
       "the copy is paused: the copy's folder is gone"},
      {SyncError::refused("no deletes are held"), ErrorCode::bad_request, "no deletes are held"},
  };
  for (const Case& c : cases) {
    const ShellError shell = ShellError::from_sync_error(c.error);
    // EXPECT does not stop the loop, so the streamed error tells which row failed.
    EXPECT_EQ(shell.code, c.code) << c.error;
    EXPECT_EQ(shell.message(), c.message) << c.error;
    EXPECT_EQ(shell.details, c.details) << c.error;
  }
}

}  // namespace
}  // namespace nimbrel::app
