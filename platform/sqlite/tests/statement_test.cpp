/*
 * Checks statements from preparing through binding, stepping and reading to their return to the
 * connection's cache, each test on its own in-memory database. Two parameterized suites carry a
 * std::variant in each case, and std::visit turns the alternative it holds into the type to bind
 * or read. The cache tests watch SQLite's run counter on the native handle to tell a reused
 * statement from a newly compiled one. Scopes matter in them, because a cached statement goes back
 * when its object is destroyed.
 */
#include "platform/sqlite/statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/sqlite/connection.h"

namespace nimbrel::sqlite {
namespace {

using namespace std::string_literals;

// Each call opens a separate empty database that disappears with its connection, so no test sees
// another's tables.
Connection memory_db() {
  auto conn = Connection::open(":memory:", bare_options());
  EXPECT_TRUE(conn.has_value()) << conn.error().message();
  return std::move(*conn);
}

// ---- bind and read back every storage class ----

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// The alternative held by value picks both the bind overload and the column<T> read, so it has to
// agree with type and sqlite_typeof.
struct RoundTrip {
  const char* name;
  Value value;
  ColumnType type;
  const char* sqlite_typeof;  // what SQLite itself says it stored
};

class BindRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(BindRoundTrip, StoresAndReadsBackTheSameValue) {
  const RoundTrip& c = GetParam();
  Connection conn = memory_db();
  // No declared type: no affinity, values are stored as bound.
  ASSERT_TRUE(conn.exec("CREATE TABLE t(v)"));

  auto insert = conn.prepare("INSERT INTO t(v) VALUES (?1)");
  ASSERT_TRUE(insert);
  std::visit([&](const auto& v) { ASSERT_TRUE(insert->bind(1, v)); }, c.value);
  ASSERT_TRUE(insert->execute());

  auto select = conn.prepare("SELECT v, typeof(v) FROM t");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->step(), true);
  EXPECT_EQ(select->column_type(0), c.type);
  // Asking SQL as well as column_type catches an empty string or blob that was bound through a
  // null pointer, since SQLite stores that as NULL and typeof would say "null".
  EXPECT_EQ(select->column<std::string>(1), std::string(c.sqlite_typeof));
  // A failed ASSERT in here leaves the lambda only, so the final step check still runs.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // A null has no value to compare, so it is read through optionals, which must come back
        // empty and not as an error.
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          EXPECT_TRUE(select->column_is_null(0));
          EXPECT_EQ(select->column<std::optional<std::string>>(0).value(), std::nullopt);
          EXPECT_EQ(select->column<std::optional<Blob>>(0).value(), std::nullopt);
        } else {
          auto read = select->column<T>(0);
          ASSERT_TRUE(read) << read.error().message();
          // The comparison covers the whole length: "a\0b\0"s has to return as 4 bytes, where a
          // read that stopped at the first NUL would give just "a".
          EXPECT_EQ(*read, v);
          EXPECT_EQ(select->column<std::optional<T>>(0).value(), std::optional<T>(v));
        }
      },
      c.value);
  EXPECT_EQ(select->step(), false);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BindRoundTrip,
    ::testing::Values(
        RoundTrip{"null", nullptr, ColumnType::null, "null"},
        RoundTrip{"zero", std::int64_t{0}, ColumnType::integer, "integer"},
        RoundTrip{"int64_min", std::numeric_limits<std::int64_t>::min(), ColumnType::integer, "integer"},
        RoundTrip{"int64_max", std::numeric_limits<std::int64_t>::max(), ColumnType::integer, "integer"},
        RoundTrip{"minus_one", std::int64_t{-1}, ColumnType::integer, "integer"},
        RoundTrip{"real", 0.1, ColumnType::real, "real"},
        RoundTrip{"real_max", std::numeric_limits<double>::max(), ColumnType::real, "real"},
        RoundTrip{"real_denormal", std::numeric_limits<double>::denorm_min(), ColumnType::real, "real"},
        RoundTrip{"empty_text", ""s, ColumnType::text, "text"},
        RoundTrip{"text_with_nuls", "a\0b\0"s, ColumnType::text, "text"},
        RoundTrip{"text_only_nul", "\0"s, ColumnType::text, "text"},
        RoundTrip{"text_utf8", "caf\xC3\xA9 \xF0\x9F\x93\x9D"s, ColumnType::text, "text"},
        RoundTrip{"empty_blob", Blob{}, ColumnType::blob, "blob"},
        RoundTrip{"blob_with_nuls", Blob{0, 1, 0, 255, 0}, ColumnType::blob, "blob"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bind, OptionalsBoolsNarrowIntegersAndByteSpans) {
  Connection conn = memory_db();
  auto stmt = conn.prepare("SELECT typeof(?1), typeof(?2), ?3, ?4, ?5, hex(?6), ?7, typeof(?8)");
  ASSERT_TRUE(stmt);
  std::optional<std::string> none;
  std::optional<std::int64_t> some = 42;
  const std::vector<std::byte> bytes{std::byte{0xAB}, std::byte{0x00}};
  // Values go to parameters from 1 upward while columns count from 0, so the third value, true, is
  // read from column 2. 4000000000 does not fit a signed 32-bit integer and would come back as
  // -294967296 if it were narrowed on the way.
  ASSERT_TRUE(stmt->bind_all(none, some, true, std::uint32_t{4000000000u}, -7, bytes,
                             "literal", std::nullopt));
  ASSERT_EQ(stmt->step(), true);
  EXPECT_EQ(stmt->column<std::string>(0), "null");
  EXPECT_EQ(stmt->column<std::string>(1), "integer");
  EXPECT_EQ(stmt->column<std::int64_t>(2), 1);
  EXPECT_EQ(stmt->column<std::int64_t>(3), 4000000000);
  EXPECT_EQ(stmt->column<std::int64_t>(4), -7);
  EXPECT_EQ(stmt->column<std::string>(5), "AB00");
  EXPECT_EQ(stmt->column<std::string>(6), "literal");
  EXPECT_EQ(stmt->column<std::string>(7), "null");
}

TEST(Bind, ByNameAndTheirErrors) {
  Connection conn = memory_db();
  // The prefix character is part of the name passed to bind. Subtraction makes the order visible:
  // 10 - 3 gives 7, while swapped bindings would give -7.
  auto stmt = conn.prepare("SELECT :a - @b, $c");
  ASSERT_TRUE(stmt);
  EXPECT_EQ(stmt->parameter_count(), 3);
  ASSERT_TRUE(stmt->bind(":a", 10));
  ASSERT_TRUE(stmt->bind("@b", 3));
  ASSERT_TRUE(stmt->bind("$c", "x"));
  ASSERT_EQ(stmt->step(), true);
  EXPECT_EQ(stmt->column<std::int64_t>(0), 7);
  EXPECT_EQ(stmt->column<std::string>(1), "x");

  stmt->reset();  // bindings change only on a statement that is not running
  auto unknown = stmt->bind(":missing", 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, SQLITE_RANGE);
  EXPECT_EQ(unknown.error().message(), "no parameter named :missing");

  // Parameters run from 1 to 3, so 4 is one past the end. The text is SQLite's own for
  // SQLITE_RANGE, which says "column" for parameters as well.
  auto out_of_range = stmt->bind(4, 1);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().code, SQLITE_RANGE);
  EXPECT_EQ(out_of_range.error().message(), "column index out of range");

  // A count that does not match is an error, so a forgotten last value cannot pass unnoticed as a
  // null or an older binding.
  auto too_few = stmt->bind_all(1, 2);
  ASSERT_FALSE(too_few);
  EXPECT_EQ(too_few.error().code, SQLITE_RANGE);
  EXPECT_EQ(too_few.error().message(), "2 values for 3 parameters");
}

// ---- typed reads refuse other storage classes ----

struct Mismatch {
  const char* name;
  const char* sql;  // one column, one row
  // Which read to try; the value type decides.
  std::variant<std::int64_t, double, std::string, Blob> wanted;
  const char* message;  // empty: the read succeeds
};

class ColumnTypeCheck : public ::testing::TestWithParam<Mismatch> {};

TEST_P(ColumnTypeCheck, RefusesOtherStorageClasses) {
  const Mismatch& c = GetParam();
  Connection conn = memory_db();
  auto stmt = conn.prepare(c.sql);
  ASSERT_TRUE(stmt);
  ASSERT_EQ(stmt->step(), true);
  std::visit(
      [&](const auto& w) {
        using T = std::decay_t<decltype(w)>;
        // The type of wanted selects the read, while its value counts only in cases with an empty
        // message; in the refused ones it is a filler.
        auto read = stmt->column<T>(0);
        if (std::string(c.message).empty()) {
          ASSERT_TRUE(read) << read.error().message();
          EXPECT_EQ(*read, w);
        } else {
          ASSERT_FALSE(read);
          EXPECT_EQ(read.error().code, SQLITE_MISMATCH);
          EXPECT_EQ(read.error().message(), c.message);
        }
      },
      c.wanted);
}

// SQLite's own column functions would convert, for example '1' to 1, and these cases pin that the
// typed read refuses instead. An integer read as real is the accepted exception: 3 gives 3.0. CAST
// turns blob bytes into text unchecked, which makes the invalid UTF-8 cases possible: FF never
// occurs in UTF-8, EDA080 encodes the surrogate U+D800, C0AF is a two-byte form of "/", and E282
// lacks its third byte.
INSTANTIATE_TEST_SUITE_P(
    Reads, ColumnTypeCheck,
    ::testing::Values(
        Mismatch{"text_as_int", "SELECT '1' AS n", std::int64_t{1}, "column 0 (n) holds text, expected integer"},
        Mismatch{"real_as_int", "SELECT 1.5 AS n", std::int64_t{1}, "column 0 (n) holds real, expected integer"},
        Mismatch{"null_as_text", "SELECT NULL AS s", ""s, "column 0 (s) holds null, expected text"},
        Mismatch{"int_as_text", "SELECT 5 AS s", ""s, "column 0 (s) holds integer, expected text"},
        Mismatch{"blob_as_text", "SELECT x'41' AS s", ""s, "column 0 (s) holds blob, expected text"},
        Mismatch{"text_as_blob", "SELECT 'A' AS b", Blob{}, "column 0 (b) holds text, expected blob"},
        Mismatch{"null_as_blob", "SELECT NULL AS b", Blob{}, "column 0 (b) holds null, expected blob"},
        Mismatch{"text_as_real", "SELECT '2.5' AS r", 0.0, "column 0 (r) holds text, expected real"},
        Mismatch{"int_as_real", "SELECT 3 AS r", 3.0, ""},
        Mismatch{"bad_utf8", "SELECT CAST(x'61FF62' AS TEXT) AS s", ""s,
                 "column 0 (s) holds text that is not valid UTF-8"},
        Mismatch{"surrogate", "SELECT CAST(x'EDA080' AS TEXT) AS s", ""s,
                 "column 0 (s) holds text that is not valid UTF-8"},
        Mismatch{"overlong", "SELECT CAST(x'C0AF' AS TEXT) AS s", ""s,
                 "column 0 (s) holds text that is not valid UTF-8"},
        Mismatch{"cut_short", "SELECT CAST(x'E282' AS TEXT) AS s", ""s,
                 "column 0 (s) holds text that is not valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Column, OptionalStillChecksTheTypeOfNonNullValues) {
  Connection conn = memory_db();
  auto stmt = conn.prepare("SELECT 7 AS n");
  ASSERT_TRUE(stmt);
  ASSERT_EQ(stmt->step(), true);
  // The optional makes room for null alone; the integer 7 is still a mismatch for text and must
  // not turn into an empty optional.
  auto read = stmt->column<std::optional<std::string>>(0);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, SQLITE_MISMATCH);
}

TEST(Column, ReadsNeedARowAndAColumnInRange) {
  Connection conn = memory_db();
  auto stmt = conn.prepare("SELECT 1");
  ASSERT_TRUE(stmt);
  // No row is current before the first step or after the step that returns false, and both give
  // SQLITE_MISUSE. On a row, the single column has index 0, so 1 and -1 give SQLITE_RANGE.
  EXPECT_EQ(stmt->column<std::int64_t>(0).error().code, SQLITE_MISUSE);
  ASSERT_EQ(stmt->step(), true);
  EXPECT_EQ(stmt->column<std::int64_t>(0), 1);
  EXPECT_EQ(stmt->column<std::int64_t>(1).error().code, SQLITE_RANGE);
  EXPECT_EQ(stmt->column<std::int64_t>(-1).error().code, SQLITE_RANGE);
  ASSERT_EQ(stmt->step(), false);
  EXPECT_EQ(stmt->column<std::int64_t>(0).error().code, SQLITE_MISUSE);
}

TEST(Step, ResetRunsAgainWithTheSameBindings) {
  Connection conn = memory_db();
  auto stmt = conn.prepare("SELECT ?1 * 2");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind(1, 21));
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(stmt->step(), true);
    EXPECT_EQ(stmt->column<std::int64_t>(0), 42);
    stmt->reset();
  }
  // reset keeps the bound 21, so both runs give 42. Clearing sets the parameter to NULL, and NULL
  // * 2 is NULL.
  stmt->clear_bindings();
  ASSERT_EQ(stmt->step(), true);
  EXPECT_TRUE(stmt->column_is_null(0));
}

// ---- preparing ----

TEST(Prepare, TakesExactlyOneStatement) {
  Connection conn = memory_db();
  EXPECT_TRUE(conn.prepare("SELECT 1;"));
  // Space and comments after the semicolon do not count as a second statement.
  EXPECT_TRUE(conn.prepare("SELECT 1; -- trailing note\n  /* and another */ "));

  // The second statement is reported, not silently dropped, so a caller cannot believe that both
  // ran.
  auto two = conn.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().code, SQLITE_MISUSE);

  // Text with only a comment compiles to no statement at all, which SQLite itself does not treat
  // as an error, yet prepare has to.
  auto empty = conn.prepare("  -- nothing\n");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, SQLITE_MISUSE);

  auto bad = conn.prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, SQLITE_ERROR);
  EXPECT_EQ(bad.error().message(), "no such table: nowhere");
}

// ---- the statement cache ----

// Times the prepared statement was run and reset: 0 for a fresh one.
int runs(const Statement& stmt) {
  // The last argument 0 leaves the counter as it is, so reading it does not disturb later
  // comparisons.
  return sqlite3_stmt_status(stmt.native_handle(), SQLITE_STMTSTATUS_RUN, 0);
}

TEST(StatementCache, ReusesAPreparedStatementWithFreshBindings) {
  Connection conn = memory_db();
  const char* sql = "SELECT ?1";
  {
    auto first = conn.prepare_cached(sql);
    ASSERT_TRUE(first);
    EXPECT_EQ(runs(*first), 0);
    ASSERT_TRUE(first->bind(1, 5));
    ASSERT_EQ(first->step(), true);  // left mid-result: returning it must reset
  }
  EXPECT_EQ(conn.cached_statement_count(), 1u);

  auto again = conn.prepare_cached(sql);
  ASSERT_TRUE(again);
  // A count of 1 identifies the statement used above; a newly compiled one would show 0.
  EXPECT_EQ(runs(*again), 1);
  EXPECT_EQ(conn.cached_statement_count(), 0u);  // in use, so not in the cache
  ASSERT_EQ(again->step(), true);
  EXPECT_TRUE(again->column_is_null(0));  // the earlier binding is gone
}

TEST(StatementCache, SameTextInUseTwiceKeepsOneCopy) {
  Connection conn = memory_db();
  {
    auto a = conn.prepare_cached("SELECT 1");
    // The first copy is in use and so not in the cache, which forces a second compilation. When
    // both are returned at the end of the scope, the cache keeps one per text.
    auto b = conn.prepare_cached("SELECT 1");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->native_handle(), b->native_handle());
  }
  EXPECT_EQ(conn.cached_statement_count(), 1u);
}

TEST(StatementCache, DropsTheLeastRecentlyUsed) {
  Connection conn = memory_db();
  conn.set_statement_cache_capacity(2);
  // Returns the run count from before this use: 0 means compiled now, more means taken from the
  // cache. The statement goes back to the cache when the lambda returns.
  auto use = [&](const char* sql) {
    auto stmt = conn.prepare_cached(sql);
    EXPECT_TRUE(stmt);
    int before = runs(*stmt);
    EXPECT_TRUE(stmt->execute());
    return before;
  };
  EXPECT_EQ(use("SELECT 'a'"), 0);
  EXPECT_EQ(use("SELECT 'b'"), 0);
  EXPECT_EQ(use("SELECT 'a'"), 1);  // a is now the most recent
  EXPECT_EQ(use("SELECT 'c'"), 0);  // evicts b
  EXPECT_EQ(conn.cached_statement_count(), 2u);
  // The two earlier uses of a were counted on one statement, so it survived the eviction.
  EXPECT_EQ(use("SELECT 'a'"), 2);
  // Having been evicted, b is compiled again and starts from 0.
  EXPECT_EQ(use("SELECT 'b'"), 0);

  conn.clear_statement_cache();
  EXPECT_EQ(conn.cached_statement_count(), 0u);
  EXPECT_EQ(use("SELECT 'a'"), 0);
}

TEST(StatementCache, StatementMayOutliveItsConnection) {
  std::optional<Statement> held;
  {
    Connection conn = memory_db();
    auto stmt = conn.prepare_cached("SELECT 1");
    ASSERT_TRUE(stmt);
    // Moving the statement out lets it live past the scope, while the connection is destroyed at
    // the closing brace.
    held.emplace(std::move(*stmt));
  }
  held.reset();  // finalized, not handed to a cache that is gone (leak checks catch the rest)
}

TEST(StatementCache, FollowsTheConnectionWhenMoved) {
  Connection conn = memory_db();
  auto stmt = conn.prepare_cached("SELECT 1");
  ASSERT_TRUE(stmt);
  std::optional<Statement> held(std::move(*stmt));
  // The statement is still out when the connection moves, so its return must find the cache at the
  // new owner and not at the moved-from object.
  Connection moved = std::move(conn);
  held.reset();
  EXPECT_EQ(moved.cached_statement_count(), 1u);
}

}  // namespace
}  // namespace nimbrel::sqlite
