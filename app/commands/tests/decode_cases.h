#pragma once
// Table rows for argument records: a JSON text, parsed as both dispatchers parse it, and the
// record it must decode to or the exact failure text it must give.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/args.h"

// Expected records are written with designated initializers that leave the defaults out,
// which this warning of g++ 12 reports.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace nimbrel::app::commands::test {

struct DecodeCase {
  std::string text;
  std::function<::testing::AssertionResult(const nlohmann::json&)> check;
};

template <class X>
DecodeCase decodes(std::string text, X expected) {
  return {std::move(text), [expected = std::move(expected)](const nlohmann::json& value) {
            auto decoded = deserialize<X>(value);
            if (!decoded) return ::testing::AssertionFailure() << "failed: " << decoded.error();
            if (!(*decoded == expected)) return ::testing::AssertionFailure() << "another record";
            return ::testing::AssertionSuccess();
          }};
}

template <class X>
DecodeCase fails(std::string text, std::string_view failure) {
  return {std::move(text), [failure = std::string(failure)](const nlohmann::json& value) {
            auto decoded = deserialize<X>(value);
            if (decoded) return ::testing::AssertionFailure() << "decoded";
            if (decoded.error() != failure) {
              return ::testing::AssertionFailure() << "failed with: " << decoded.error();
            }
            return ::testing::AssertionSuccess();
          }};
}

inline void check_all(std::initializer_list<DecodeCase> cases) {
  for (const DecodeCase& c : cases) EXPECT_TRUE(c.check(nlohmann::json::parse(c.text))) << c.text;
}

}  // namespace nimbrel::app::commands::test
