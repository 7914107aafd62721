/*
 * Wraps one prepared statement: values are bound, `step` moves through the rows, and getters read
 * the current row. `step` records whether a row is present, and each value getter passes through
 * `column_type`, which refuses to read without one. Getters also check the stored type, so
 * SQLite's silent conversions do not reach callers. On release the statement goes back to its
 * cache if that still exists, and is finalized otherwise.
 */
#include "platform/sqlite/statement.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/sqlite/statement_cache.h"

namespace nimbrel::sqlite {

namespace {

ColumnType type_of(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

// SQLite stores whatever bytes it was given as TEXT; callers get only valid UTF-8.
bool valid_utf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII eight bytes at a time.
    if (i + 8 <= n) {
      // Copied rather than read through a cast pointer, since the text may not be aligned for a
      // 64-bit load.
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      // The mask picks the top bit of each byte; zero means that all eight are below 0x80.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    char32_t cp;
    // 0x80 to 0xBF cannot start a character, 0xC0 and 0xC1 could only start overlong forms, and
    // lead bytes above 0xF4 would exceed U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The text ends in the middle of a character.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      // E0 80 80 decodes to 0, below 0x800, and ED A0 80 to 0xD800, so both end here. Two-byte
      // forms need no such test, as C2 80 already gives 0x80.
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string_view to_string(ColumnType type) {
  switch (type) {
    case ColumnType::integer: return "integer";
    case ColumnType::real: return "real";
    case ColumnType::text: return "text";
    case ColumnType::blob: return "blob";
    case ColumnType::null: return "null";
  }
  return "null";
}

// Takes over `stmt`. An empty `home` means that it belongs to no cache.
Statement::Statement(sqlite3_stmt* stmt, std::weak_ptr<StatementCache> home, std::string key)
    : stmt_(stmt), home_(std::move(home)), key_(std::move(key)) {}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      home_(std::move(other.home_)),
      key_(std::move(other.key_)),
      has_row_(std::exchange(other.has_row_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must be given up before its pointer is overwritten, or it would
    // leak.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::move(other.home_);
    key_ = std::move(other.key_);
    has_row_ = std::exchange(other.has_row_, false);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (stmt_ == nullptr) return;
  // The lock fails when the connection has dropped its cache or none was given. Finalizing then
  // also lets a connection waiting in sqlite3_close_v2 finish closing.
  if (auto cache = home_.lock()) {
    cache->give_back(std::move(key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  home_.reset();
  has_row_ = false;
}

Error Statement::error(int rc) const { return error_from_db(sqlite3_db_handle(stmt_), rc); }

Error Statement::count_mismatch(int given) const {
  return Error{SQLITE_RANGE, std::to_string(given) + " values for " +
                                 std::to_string(parameter_count()) + " parameters"};
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// The name includes its prefix, as in ":id". It is copied because SQLite needs a terminated
// string, and 0 can mean "not found" because parameters count from 1.
Result<int, Error> Statement::parameter_index(std::string_view name) const {
  int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
  if (index == 0) return fail(Error{SQLITE_RANGE, "no parameter named " + std::string(name)});
  return index;
}

// As with the other binds, `index` starts at 1, and SQLite refuses one out of range or a statement
// that has been stepped and not yet reset.
Result<void, Error> Statement::bind_null(int index) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) return fail(error(rc));
  return {};
}

Result<void, Error> Statement::bind_int64(int index, std::int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) return fail(error(rc));
  return {};
}

Result<void, Error> Statement::bind_double(int index, double value) {
  if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) return fail(error(rc));
  return {};
}

Result<void, Error> Statement::bind_text(int index, std::string_view value) {
  // A null data pointer would bind NULL, and an empty view may carry one.
  const char* data = value.empty() ? "" : value.data();
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer need not
  // outlive it.
  int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(error(rc));
  return {};
}

Result<void, Error> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // An empty span may carry a null pointer, which would bind NULL; a zeroblob of length 0 stays a
  // blob.
  int rc = value.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                         : sqlite3_bind_blob64(stmt_, index, value.data(), value.size(),
                                               SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return fail(error(rc));
  return {};
}

// Sets the parameters to NULL. `reset` does not do this, so old values otherwise carry over into
// the next run.
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

Result<bool, Error> Statement::step() {
  int rc = sqlite3_step(stmt_);
  has_row_ = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset, while the connection still describes this failure; the
  // reset then leaves the statement ready for another run.
  Error e = error(rc);
  sqlite3_reset(stmt_);
  return fail(std::move(e));
}

Result<void, Error> Statement::execute() {
  for (;;) {
    auto row = step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
  }
  // Ends the run, so that the finished statement can be bound again. After a failure `step` has
  // already done this.
  reset();
  return {};
}

void Statement::reset() {
  // The result is ignored, since it only repeats the failure of the last step.
  sqlite3_reset(stmt_);
  has_row_ = false;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  // SQLite gives null for a bad index, and a string_view must not be built from null.
  return name != nullptr ? name : "";
}

// Column indexes start at 0, unlike parameter indexes. SQLite leaves reads without a row or beyond
// the last column undefined, so both are refused before it is asked.
Result<ColumnType, Error> Statement::column_type(int index) const {
  if (!has_row_) return fail(Error{SQLITE_MISUSE, "no row to read: step has not returned a row"});
  if (index < 0 || index >= column_count()) {
    return fail(Error{SQLITE_RANGE, "column index " + std::to_string(index) + " out of range (" +
                                        std::to_string(column_count()) + " columns)"});
  }
  return type_of(sqlite3_column_type(stmt_, index));
}

// False also when the column cannot be read, so false alone does not prove that there is a value.
bool Statement::column_is_null(int index) const {
  auto type = column_type(index);
  return type && *type == ColumnType::null;
}

// Judges the type of the stored value, not the declared column type. SQLite itself would convert,
// reading the text 'abc' as integer 0. NULL fails as well, so nullable columns need
// `column_is_null` first.
Result<void, Error> Statement::check_column(int index, std::initializer_list<ColumnType> allowed,
                                            std::string_view wanted) const {
  auto type = column_type(index);
  if (!type) return fail(std::move(type.error()));
  for (ColumnType ok : allowed) {
    if (*type == ok) return {};
  }
  return fail(Error{SQLITE_MISMATCH, "column " + std::to_string(index) + " (" +
                                         std::string(column_name(index)) + ") holds " +
                                         std::string(to_string(*type)) + ", expected " +
                                         std::string(wanted)});
}

Result<std::int64_t, Error> Statement::column_int64(int index) const {
  if (auto ok = check_column(index, {ColumnType::integer}, "integer"); !ok) {
    return fail(std::move(ok.error()));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<double, Error> Statement::column_double(int index) const {
  // Integers are let in because a whole number may be stored as one: 3 reads as 3.0. Beyond 2^53
  // the result may be rounded.
  if (auto ok = check_column(index, {ColumnType::real, ColumnType::integer}, "real"); !ok) {
    return fail(std::move(ok.error()));
  }
  return sqlite3_column_double(stmt_, index);
}

// The view points into SQLite's memory and holds only until the next step, reset or release of
// this statement.
Result<std::string_view, Error> Statement::column_text_view(int index) const {
  if (auto ok = check_column(index, {ColumnType::text}, "text"); !ok) {
    return fail(std::move(ok.error()));
  }
  const unsigned char* data = sqlite3_column_text(stmt_, index);
  // Asked after the text call, so that the size is that of the UTF-8 form.
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  if (size == 0) return std::string_view();
  if (data == nullptr) return fail(error_from_code(SQLITE_NOMEM));
  if (!valid_utf8(data, size)) {
    return fail(Error{SQLITE_MISMATCH, "column " + std::to_string(index) + " (" +
                                           std::string(column_name(index)) +
                                           ") holds text that is not valid UTF-8"});
  }
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

Result<std::string, Error> Statement::column_text(int index) const {
  auto text = column_text_view(index);
  if (!text) return fail(std::move(text.error()));
  return std::string(*text);
}

Result<Blob, Error> Statement::column_blob(int index) const {
  if (auto ok = check_column(index, {ColumnType::blob}, "blob"); !ok) {
    return fail(std::move(ok.error()));
  }
  // A zero-length blob comes back as a null pointer.
  auto data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  if (size == 0) return Blob{};
  if (data == nullptr) return fail(error_from_code(SQLITE_NOMEM));
  // Copies the bytes, so the result outlives the row.
  return Blob(data, data + size);
}

std::string_view Statement::sql() const {
  const char* text = sqlite3_sql(stmt_);
  // A moved-from Statement has no text and gives an empty view. Otherwise the view lasts as long
  // as the statement.
  return text != nullptr ? text : "";
}

}  // namespace nimbrel::sqlite
