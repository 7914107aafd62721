#include "app/errors/store_errors.h"

#include <gtest/gtest.h>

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
