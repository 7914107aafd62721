/*
 * Turns a JSON text and an expectation into a `Case` whose closure knows the record type, so one
 * table can mix cases of different records. `decodes` and `fails` build the cases, and `check_all`
 * parses each input and hands the value to the closure.
 */
#pragma once
// Decoding cases for argument records, for tables: a JSON text, parsed the way both
// dispatchers parse it, and the record it must give or the exact failure text.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "app/commands/args.h"

namespace nimbrel::app::commands::record_cases {

struct Case {
  std::string input;
  std::function<::testing::AssertionResult(const nlohmann::json&)> check;
};

// X needs `==` but no printer, which is why a mismatch is reported without the two records.
template <json::Record X>
Case decodes(std::string input, X expected) {
  return {
      std::move(input),
      [expected = std::move(expected)](const nlohmann::json& value) -> ::testing::AssertionResult {
        auto decoded = deserialize<X>(value);
        if (!decoded) return ::testing::AssertionFailure() << "refused: " << decoded.error();
        if (!(*decoded == expected)) {
          return ::testing::AssertionFailure() << "decoded to another record";
        }
        return ::testing::AssertionSuccess();
      }};
}

// The whole text must be equal; a failure that merely contains it does not pass.
template <json::Record X>
Case fails(std::string input, std::string failure) {
  return {
      std::move(input),
      [failure = std::move(failure)](const nlohmann::json& value) -> ::testing::AssertionResult {
        auto decoded = deserialize<X>(value);
        if (decoded) return ::testing::AssertionFailure() << "decoded; expected: " << failure;
        if (decoded.error() != failure) {
          return ::testing::AssertionFailure()
                 << "refused with: " << decoded.error() << "\n      expected: " << failure;
        }
        return ::testing::AssertionSuccess();
      }};
}

// A failed case does not stop the table, but an input that is not valid JSON throws from `parse`
// and ends it.
inline void check_all(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const auto value = nlohmann::json::parse(c.input);
    EXPECT_TRUE(c.check(value)) << "input: " << c.input;
  }
}

}  // namespace nimbrel::app::commands::record_cases
