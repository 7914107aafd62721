#pragma once
// A prepared statement: typed binding by index or name, stepping, typed column
// reads that check the stored type. Comes from Connection::prepare or
// Connection::prepare_cached; must not be used after its connection is gone
// (destroying it then is fine).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/result.h"
#include "platform/sqlite/error.h"

struct sqlite3_stmt;

namespace nimbrel::sqlite {

class StatementCache;

using Blob = std::vector<std::uint8_t>;

// SQLite's storage classes.
enum class ColumnType { integer, real, text, blob, null };

std::string_view to_string(ColumnType type);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = IsOptional<T>::value;
}  // namespace detail

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // A cached statement goes back to its connection's cache (reset, bindings
  // cleared); any other is finalized.
  ~Statement();

  // ---- parameters (numbered from 1; SQLite refuses new bindings while the
  // statement is running, so reset it first) ----
  int parameter_count() const;
  // The number of a named parameter; the name includes its prefix (":key", "?1", "@x", "$x").
  Result<int, Error> parameter_index(std::string_view name) const;

  Result<void, Error> bind_null(int index);
  Result<void, Error> bind_int64(int index, std::int64_t value);
  Result<void, Error> bind_double(int index, double value);
  // Text is bound with its exact length, so embedded NULs survive; empty is '' not NULL.
  Result<void, Error> bind_text(int index, std::string_view value);
  // Empty is a zero-length blob, not NULL.
  Result<void, Error> bind_blob(int index, std::span<const std::uint8_t> value);

  // Binds by the value's type: nullptr or nullopt as NULL, optionals as NULL or
  // their value, bool and integers as INTEGER, floating point as REAL, anything
  // viewable as text as TEXT, byte spans as BLOB. Unsigned 64-bit values must be
  // cast by the caller, who decides what happens above INT64_MAX.
  template <class T>
  Result<void, Error> bind(int index, const T& value);
  template <class T>
  Result<void, Error> bind(std::string_view name, const T& value);
  // Binds ?1..?N in order; fails when N is not the statement's parameter count.
  template <class... T>
  Result<void, Error> bind_all(const T&... values);

  void clear_bindings();

  // ---- running ----
  // true: a row is ready to read; false: the statement is done.
  Result<bool, Error> step();
  // Steps until done, ignoring any rows, then resets (bindings stay).
  Result<void, Error> execute();
  // Back to the start; bindings stay.
  void reset();

  // ---- the current row (columns numbered from 0) ----
  int column_count() const;
  std::string_view column_name(int index) const;
  Result<ColumnType, Error> column_type(int index) const;

  // Typed reads. std::int64_t needs INTEGER; double takes REAL or INTEGER;
  // std::string needs TEXT that is valid UTF-8 (NULs included); Blob needs BLOB.
  // std::optional<T> reads NULL as nullopt and anything else as T.
  // Another storage class fails with SQLITE_MISMATCH and a text naming the column.
  template <class T>
  Result<T, Error> column(int index) const;

  Result<std::int64_t, Error> column_int64(int index) const;
  Result<double, Error> column_double(int index) const;
  Result<std::string, Error> column_text(int index) const;
  // The same without a copy: valid until the next step, reset or read of the column.
  Result<std::string_view, Error> column_text_view(int index) const;
  Result<Blob, Error> column_blob(int index) const;
  bool column_is_null(int index) const;

  // The SQL text the statement was prepared from.
  std::string_view sql() const;
  sqlite3_stmt* native_handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, std::weak_ptr<StatementCache> home, std::string key);
  void release() noexcept;
  Result<void, Error> check_column(int index, std::initializer_list<ColumnType> allowed,
                                   std::string_view wanted) const;
  Error error(int rc) const;
  Error count_mismatch(int given) const;

  sqlite3_stmt* stmt_ = nullptr;
  std::weak_ptr<StatementCache> home_;  // empty for uncached statements
  std::string key_;                     // cache key (the SQL as given)
  bool has_row_ = false;
};

template <class T>
Result<void, Error> Statement::bind(int index, const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::nullopt_t>) {
    return bind_null(index);
  } else if constexpr (detail::is_optional_v<V>) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  } else if constexpr (std::is_same_v<V, bool>) {
    return bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<V>) {
    static_assert(std::is_signed_v<V> || sizeof(V) < sizeof(std::int64_t),
                  "cast unsigned 64-bit values to std::int64_t deliberately");
    return bind_int64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<V>) {
    return bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return bind_text(index, std::string_view(value));
  } else if constexpr (std::is_convertible_v<const T&, std::span<const std::uint8_t>>) {
    return bind_blob(index, std::span<const std::uint8_t>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::span<const std::byte>>) {
    auto bytes = std::span<const std::byte>(value);
    return bind_blob(index, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  } else {
    static_assert(sizeof(V) == 0, "no SQLite binding for this type");
  }
}

template <class T>
Result<void, Error> Statement::bind(std::string_view name, const T& value) {
  auto index = parameter_index(name);
  if (!index) return fail(std::move(index.error()));
  return bind(*index, value);
}

template <class... T>
Result<void, Error> Statement::bind_all(const T&... values) {
  constexpr int given = static_cast<int>(sizeof...(T));
  if (given != parameter_count()) return fail(count_mismatch(given));
  Result<void, Error> result;
  int index = 0;
  // Stops at the first failure.
  (void)((result = bind(++index, values), result.has_value()) && ...);
  return result;
}

template <class T>
Result<T, Error> Statement::column(int index) const {
  if constexpr (detail::is_optional_v<T>) {
    auto type = column_type(index);
    if (!type) return fail(std::move(type.error()));
    if (*type == ColumnType::null) return T{};
    auto value = column<typename T::value_type>(index);
    if (!value) return fail(std::move(value.error()));
    return T{std::move(*value)};
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return column_int64(index);
  } else if constexpr (std::is_same_v<T, double>) {
    return column_double(index);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return column_text(index);
  } else if constexpr (std::is_same_v<T, Blob>) {
    return column_blob(index);
  } else {
    static_assert(sizeof(T) == 0, "read std::int64_t, double, std::string, Blob or optionals of them");
  }
}

}  // namespace nimbrel::sqlite
