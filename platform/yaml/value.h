#pragma once
// The typed form of a YAML document: null, boolean, integer, float, string,
// sequence and mapping (entries in document order, any value as key), each
// node with an optional tag and the place it was read from.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace nimbrel::yaml {

// 1-based line and column; {0, 0} when the value was not read from text.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;

  bool known() const { return line != 0; }
  friend bool operator==(const Position&, const Position&) = default;
};

enum class Kind { null, boolean, integer, floating, string, sequence, mapping };

class Value;
struct MappingEntry;
using Sequence = std::vector<Value>;

// Entries keep the order they were read or added in.
class Mapping {
 public:
  using Entries = std::vector<MappingEntry>;

  Mapping() = default;
  Mapping(std::initializer_list<MappingEntry> entries);

  // Defined below, where an entry is a complete type: clang instantiates inline bodies at
  // the end of the class, before that.
  std::size_t size() const;
  bool empty() const;
  const Entries& entries() const { return entries_; }
  Entries::const_iterator begin() const;
  Entries::const_iterator end() const;
  Entries::iterator begin();
  Entries::iterator end();

  // The value under the string key `key` (a tag on the key is ignored); null when absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // The value under a key equal to `key` (kind, content and tag).
  const Value* find(const Value& key) const;

  // Replaces the value of an equal key where it stands, or appends the entry.
  void set(Value key, Value value);
  // Appends without looking for an equal key; the caller guarantees there is none.
  void append(Value key, Value value);
  // Removes the string key `key`; the last entry moves into its place.
  bool swap_remove(std::string_view key);

  friend bool operator==(const Mapping& a, const Mapping& b);

 private:
  Entries entries_;
};

class Value {
 public:
  Value() = default;
  // Defined below, as Mapping's members are.
  Value(std::nullptr_t);
  Value(bool b);
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Sequence s);
  Value(Mapping m);

  Kind kind() const;
  bool is_null() const { return data_.index() == 0; }
  bool is_bool() const { return data_.index() == 1; }
  bool is_integer() const { return data_.index() == 2 || data_.index() == 3; }
  bool is_float() const { return data_.index() == 4; }
  bool is_string() const { return data_.index() == 5; }
  bool is_sequence() const { return data_.index() == 6; }
  bool is_mapping() const { return data_.index() == 7; }

  std::optional<bool> as_bool() const;
  // An integer that fits the type.
  std::optional<std::int64_t> as_int64() const;
  std::optional<std::uint64_t> as_uint64() const;
  // A float, or an integer turned into the nearest double.
  std::optional<double> as_double() const;
  const std::string* as_string() const;
  const Sequence* as_sequence() const;
  Sequence* as_sequence();
  const Mapping* as_mapping() const;
  Mapping* as_mapping();

  // For a mapping: the value under the string key `key`; otherwise null.
  const Value* find(std::string_view key) const;

  // The resolved tag ("!foo", or a full URI such as "tag:example.com,2024:x");
  // empty when the node had none or only a standard one that typing consumed.
  const std::string& tag() const { return tag_; }
  void set_tag(std::string tag) { tag_ = std::move(tag); }
  Position position() const { return position_; }
  void set_position(Position position) { position_ = position; }

  // Kind, content and tag; the position is not compared. Integers compare by
  // value whatever their sign; a float never equals an integer.
  friend bool operator==(const Value& a, const Value& b);

 private:
  // Integers: a negative value is held as int64, every other as uint64.
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Sequence,
               Mapping>
      data_;
  std::string tag_;
  Position position_;
};

struct MappingEntry {
  Value key;
  Value value;
  friend bool operator==(const MappingEntry&, const MappingEntry&) = default;
};

inline std::size_t Mapping::size() const { return entries_.size(); }
inline bool Mapping::empty() const { return entries_.empty(); }
inline Mapping::Entries::const_iterator Mapping::begin() const { return entries_.begin(); }
inline Mapping::Entries::const_iterator Mapping::end() const { return entries_.end(); }
inline Mapping::Entries::iterator Mapping::begin() { return entries_.begin(); }
inline Mapping::Entries::iterator Mapping::end() { return entries_.end(); }

inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
template <std::integral I>
requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value::Value(I i) {
  if constexpr (std::is_signed_v<I>) {
    if (i < 0) {
      data_ = static_cast<std::int64_t>(i);
      return;
    }
  }
  data_ = static_cast<std::uint64_t>(i);
}
inline Value::Value(double d) : data_(d) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}

}  // namespace nimbrel::yaml
