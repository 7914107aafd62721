/*
 * Implements the document tree, in which a value holds one variant alternative and a mapping is a
 * flat vector of entries. Lookups scan that vector from the front, so their cost grows with its
 * size and the first match wins. Equality recurses through sequences and mappings, and setting a
 * key relies on it to find the entry to replace.
 */
#include "platform/yaml/value.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace nimbrel::yaml {

namespace {

bool is_plain_string_key(const Value& key, std::string_view text) {
  const std::string* s = key.as_string();
  return s != nullptr && *s == text;
}

}  // namespace

// Going through set means a key listed twice keeps its first place and takes its last value.
Mapping::Mapping(std::initializer_list<MappingEntry> entries) {
  for (const MappingEntry& entry : entries) set(entry.key, entry.value);
}

const Value* Mapping::find(std::string_view key) const {
  for (const MappingEntry& entry : entries_) {
    if (is_plain_string_key(entry.key, key)) return &entry.value;
  }
  return nullptr;
}

Value* Mapping::find(std::string_view key) {
  // The const_cast is sound because this overload runs only on a non-const mapping, whose entries
  // may be changed.
  return const_cast<Value*>(std::as_const(*this).find(key));
}

const Value* Mapping::find(const Value& key) const {
  for (const MappingEntry& entry : entries_) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

// An append may reallocate the vector, so pointers from an earlier find don't outlast it.
void Mapping::set(Value key, Value value) {
  for (MappingEntry& entry : entries_) {
    if (entry.key == key) {
      entry.value = std::move(value);
      return;
    }
  }
  append(std::move(key), std::move(value));
}

void Mapping::append(Value key, Value value) {
  entries_.push_back(MappingEntry{std::move(key), std::move(value)});
}

bool Mapping::swap_remove(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const MappingEntry& e) { return is_plain_string_key(e.key, key); });
  if (it == entries_.end()) return false;
  // When the match is already last, the move is skipped, as it would assign the entry to itself.
  if (it != entries_.end() - 1) *it = std::move(entries_.back());
  entries_.pop_back();
  return true;
}

bool operator==(const Mapping& a, const Mapping& b) { return a.entries_ == b.entries_; }

Value::Value(Sequence s) : data_(std::move(s)) {}
Value::Value(Mapping m) : data_(std::move(m)) {}

// The case numbers follow the order of the variant's alternatives in the header; reordering those
// means changing this switch and the is_ checks together.
Kind Value::kind() const {
  switch (data_.index()) {
    case 0: return Kind::null;
    case 1: return Kind::boolean;
    case 2:
    case 3: return Kind::integer;
    case 4: return Kind::floating;
    case 5: return Kind::string;
    case 6: return Kind::sequence;
    default: return Kind::mapping;
  }
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

// A uint64 is converted only up to 2^63-1; above that the result is none.
std::optional<std::int64_t> Value::as_int64() const {
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
  }
  return std::nullopt;
}

// An int64 alternative always holds a negative number, so it has no unsigned form and needs no
// branch.
std::optional<std::uint64_t> Value::as_uint64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  return std::nullopt;
}

// Integers beyond 2^53 may lose precision: 2^53+1 becomes 2^53.
std::optional<double> Value::as_double() const {
  if (const auto* d = std::get_if<double>(&data_)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  return std::nullopt;
}

const std::string* Value::as_string() const { return std::get_if<std::string>(&data_); }
const Sequence* Value::as_sequence() const { return std::get_if<Sequence>(&data_); }
Sequence* Value::as_sequence() { return std::get_if<Sequence>(&data_); }
const Mapping* Value::as_mapping() const { return std::get_if<Mapping>(&data_); }
Mapping* Value::as_mapping() { return std::get_if<Mapping>(&data_); }

const Value* Value::find(std::string_view key) const {
  const Mapping* m = as_mapping();
  return m != nullptr ? m->find(key) : nullptr;
}

// Mappings compare entry by entry in order, so {a: 1, b: 2} differs from {b: 2, a: 1}.
bool operator==(const Value& a, const Value& b) { return a.tag_ == b.tag_ && a.data_ == b.data_; }

}  // namespace nimbrel::yaml
