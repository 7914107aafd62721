#include "app/errors/store_errors.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>

#include "libs/search/search_index.h"
#include "libs/syncclient/sync_error.h"
#include "libs/vaultstore/copy_keeper.h"
#include "libs/vaultstore/io_error.h"
#include "platform/sqlite/error.h"

namespace nimbrel::app {
namespace {

using contracts::StoreError;

TEST(StoreErrors, EachCaseHasItsCodeMessageAndDetails) {
  contracts::Entry entry;
  entry.path = "Notes/a.md";
  entry.size = 5;
  entry.rev = 7;
  const auto conflict = from_store_error(StoreError{StoreError::Conflict{entry}});
  EXPECT_EQ(conflict.code, ErrorCode::conflict);
  EXPECT_EQ(conflict.message(), "the file changed since you read it");
  EXPECT_EQ(conflict.details["entry"]["path"], "Notes/a.md");
  EXPECT_EQ(conflict.details["entry"]["rev"], 7);
  EXPECT_EQ(conflict.details["entry"]["modTime"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(conflict.details["entry"].size(), 6u);
  // A name taken is no change since the file was read: it says what stands in the way.
  const auto taken = from_store_error(StoreError{StoreError::Conflict{entry, "“Notes/a.md” exists already"}});
  EXPECT_EQ(taken.code, ErrorCode::conflict);
  EXPECT_EQ(taken.message(), "“Notes/a.md” exists already");
  EXPECT_EQ(taken.details["entry"]["path"], "Notes/a.md");

  struct Case {
    StoreError error;
    ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {StoreError{StoreError::NotFound{}}, ErrorCode::not_found, "no such file"},
      {StoreError{StoreError::HashMismatch{}}, ErrorCode::bad_request, "the bytes did not hash as promised"},
      {StoreError{StoreError::InvalidHash{"XY"}}, ErrorCode::bad_request, "invalid hash: XY"},
      {StoreError::io(std::string("store lock poisoned")), ErrorCode::internal, "io: store lock poisoned"},
  };
  for (const auto& c : cases) {
    const auto shell = from_store_error(c.error);
    EXPECT_EQ(shell.code, c.code) << c.message;
    EXPECT_EQ(shell.message(), c.message);
    EXPECT_EQ(shell.details, nlohmann::json::object());
  }
}

TEST(StoreErrors, SearchFailuresMapByCase) {
  using contracts::SearchError;
  struct Case {
    SearchError error;
    ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {SearchError{SearchError::BadQuery{"\"open"}}, ErrorCode::bad_request, "search query: \"open"},
      {SearchError{SearchError::Unavailable{"semantic"}}, ErrorCode::bad_request, "search mode not supported: semantic"},
      {SearchError{SearchError::Index{"disk I/O error"}}, ErrorCode::internal, "search: index: disk I/O error"},
      {SearchError{SearchError::CorruptIndex{"bad page"}}, ErrorCode::internal, "search: corrupt index: bad page"},
      {SearchError{SearchError::Store{StoreError{StoreError::NotFound{}}}}, ErrorCode::not_found, "no such file"},
  };
  for (const auto& c : cases) {
    const auto shell = from_search_error(c.error);
    EXPECT_EQ(shell.code, c.code) << c.message;
    EXPECT_EQ(shell.message(), c.message);
    EXPECT_EQ(shell.details, nlohmann::json::object());
  }
}

}  // namespace
}  // namespace nimbrel::app

namespace nimbrel::app {
namespace {

// A full disk or a spent quota reads the same whichever layer met it: a text the user can act
// on, not the system's "No space left on device".
TEST(DiskFull, EveryLayerSaysTheDiskIsFull) {
  const std::error_code no_space(ENOSPC, std::generic_category());
  const std::error_code quota(EDQUOT, std::system_category());
  const ShellError shown[] = {
      ShellError::from_io_error(no_space),
      ShellError::from_io_error(quota),
      from_store_error(StoreError::io(no_space)),
      // The index's SQLITE_FULL keeps SQLite's text beside the system's kind.
      from_store_error(StoreError{StoreError::Io{std::make_error_code(std::errc::no_space_on_device),
                                                 "index.db: database or disk is full"}}),
      ShellError::from_sync_error(syncclient::SyncError::io(no_space)),
      ShellError::from_sync_error(syncclient::SyncError::local_store(StoreError::io(quota))),
  };
  for (const ShellError& error : shown) {
    EXPECT_EQ(error, ShellError::unavailable("The disk is full: free some space and try again."));
  }
  // Other system errors keep their own text.
  EXPECT_EQ(ShellError::from_io_error(std::make_error_code(std::errc::io_error)).message(), "io: Input/output error");
}

// Each database (the sync state, the store's index, the search index) that finds no room says
// what the store says, be it SQLite's own "full" or a -shm that cannot grow on a full disk.
TEST(DiskFull, EveryDatabaseSaysTheDiskIsFull) {
  const ShellError full = ShellError::unavailable("The disk is full: free some space and try again.");
  const sqlite::Error no_room[] = {
      {SQLITE_FULL, "database or disk is full"},
      {SQLITE_IOERR_SHMSIZE, "disk I/O error", ENOSPC},
      {SQLITE_IOERR_WRITE, "disk I/O error", EDQUOT},
  };
  for (const sqlite::Error& e : no_room) {
    EXPECT_EQ(ShellError::from_sync_error(syncclient::SyncError::from_db(e)), full) << e.code;
    EXPECT_EQ(from_store_error(vaultstore::index_error(e)), full) << e.code;
    EXPECT_EQ(from_search_error(search::index_error(e)), full) << e.code;
  }
  // A failing disk is no full one: it keeps its own words.
  const sqlite::Error broken{SQLITE_IOERR_WRITE, "disk I/O error", EIO};
  EXPECT_EQ(ShellError::from_sync_error(syncclient::SyncError::from_db(broken)),
            ShellError::internal("sync state: sync.db: disk I/O error"));
  EXPECT_EQ(from_store_error(vaultstore::index_error(broken)), ShellError::internal("io: index.db: disk I/O error"));
  EXPECT_EQ(from_search_error(search::index_error(broken)), ShellError::internal("search: index: disk I/O error"));
}

// A copy held by another store is refused in the store's own words; a bare EBUSY from the
// system is no such refusal.
TEST(StoreErrors, ACopyInUseIsUnavailableWithTheStoresText) {
  const auto held = from_store_error(StoreError{
      StoreError::Io{std::make_error_code(std::errc::device_or_resource_busy), "the copy in /c is open elsewhere"}});
  EXPECT_EQ(held, ShellError::unavailable("the copy in /c is open elsewhere"));
  const auto bare = from_store_error(StoreError::io(std::make_error_code(std::errc::device_or_resource_busy)));
  EXPECT_EQ(bare.code, ErrorCode::internal);
}

// A copy another data folder keeps is refused in the store's words, which say what to do; a
// folder on a read-only medium is the user's to change, not a fault of the program.
TEST(StoreErrors, AForeignOrReadOnlyCopyIsSaidSo) {
  const auto kept = vaultstore::kept_elsewhere("/c");
  EXPECT_EQ(from_store_error(kept), ShellError::bad_request(vaultstore::io_text(kept)));
  EXPECT_EQ(from_store_error(StoreError::io(std::make_error_code(std::errc::operation_not_permitted))).code,
            ErrorCode::internal);
  const ShellError read_only = ShellError::unavailable("the copy's folder is read-only");
  EXPECT_EQ(from_store_error(vaultstore::io_errno(EROFS)), read_only);
  EXPECT_EQ(ShellError::from_sync_error(syncclient::SyncError::local_store(vaultstore::io_errno(EROFS))), read_only);
}

}  // namespace
}  // namespace nimbrel::app
