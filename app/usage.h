#pragma once
// The token use and cost of a model answer, a turn or a run. Built as a JSON value:
// {"costUsd" (only when known), "inputTokens", "outputTokens"}, keys in byte order.
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/json/record.h"

namespace nimbrel::app {

// Any JSON number as a double; anything else fails with the type word "f64". Written as a
// number, or null when it is not finite.
struct F64Decoder {
  Result<double, json::Error> decode(json::Reader& reader) const;
  void encode(double value, json::Output& out) const { out.floating(value); }
};
inline constexpr F64Decoder as_f64{};

struct Usage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<double> cost_usd;

  // A cost that is not finite is written as null.
  nlohmann::json serialize() const;

  friend bool operator==(const Usage&, const Usage&) = default;
};

// Both token counts are required; a missing or null cost is none.
constexpr auto json_record(json::tag_t<Usage>) {
  return json::record("Usage", json::required("inputTokens", &Usage::input_tokens),
                      json::required("outputTokens", &Usage::output_tokens),
                      json::optional("costUsd", &Usage::cost_usd, as_f64));
}

}  // namespace nimbrel::app
