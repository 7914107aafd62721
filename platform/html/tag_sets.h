#pragma once
// Internal: membership in a small fixed set of tag or attribute names.
#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace nimbrel::html::detail {

inline bool one_of(std::string_view v, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace nimbrel::html::detail
