#pragma once
// The failures of the search index, each with its exact message.
#include <string>
#include <variant>

#include "libs/contracts/store_error.h"

namespace nimbrel::contracts {

struct SearchError {
  struct Index {
    std::string text;
    friend bool operator==(const Index&, const Index&) = default;
  };
  struct Store {
    StoreError error;
    friend bool operator==(const Store&, const Store&) = default;
  };
  struct BadQuery {
    std::string text;
    friend bool operator==(const BadQuery&, const BadQuery&) = default;
  };
  // `kind` is the fixed name of a kind of search ("semantic search is not available").
  struct Unavailable {
    std::string kind;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  struct CorruptIndex {
    std::string text;
    friend bool operator==(const CorruptIndex&, const CorruptIndex&) = default;
  };

  std::variant<Index, Store, BadQuery, Unavailable, CorruptIndex> value;

  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value);
  }

  std::string message() const;

  friend bool operator==(const SearchError&, const SearchError&) = default;
};

}  // namespace nimbrel::contracts
