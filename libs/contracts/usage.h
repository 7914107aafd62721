#pragma once
// The token use and cost of a model answer, a turn or a run: a server's chat event and the
// assistant's own records carry it alike. Written as {"costUsd" (only when known),
// "inputTokens", "outputTokens"}, keys in byte order.
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "platform/json/record.h"

namespace nimbrel::contracts {

struct Usage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<double> cost_usd;

  // A cost that is not finite is written as null.
  nlohmann::json serialize() const;

  friend bool operator==(const Usage&, const Usage&) = default;
};

// Both token counts are required; a missing or null cost is none; any number is a cost.
constexpr auto json_record(json::tag_t<Usage>) {
  return json::record("Usage", json::required("inputTokens", &Usage::input_tokens),
                      json::required("outputTokens", &Usage::output_tokens),
                      json::optional("costUsd", &Usage::cost_usd));
}

}  // namespace nimbrel::contracts
