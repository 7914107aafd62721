#pragma once
// The plaintext of an end-to-end encrypted conversation message, written straight to
// compact text in declared order: {"text", "refs", "edits" (only for an edit)}.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/json/record.h"

namespace nimbrel::app {

struct Body {
  std::string text;
  std::vector<nlohmann::json> refs;  // reference objects as made by ref_for_message
  std::optional<std::string> edits;  // id of the message this body replaces

  // Compact JSON text; never fails (bytes that are not UTF-8 are replaced).
  std::string serialize() const;
  // The receiving side's reading: every key may be missing, unknown keys are skipped, a
  // repeated key is refused.
  static Result<Body, json::Error> deserialize(std::string_view text);

  // What a sender refuses: a text over 16 KB, more than 20 references, and a body with
  // neither text (after trimming white space) nor a reference. The refusal's message.
  Result<void, std::string> check_sendable() const;

  friend bool operator==(const Body&, const Body&) = default;
};

inline constexpr std::size_t max_body_text_bytes = 16384;
inline constexpr std::size_t max_body_refs = 20;

constexpr auto json_record(json::tag_t<Body>) {
  return json::record("Body", json::defaulted("text", &Body::text), json::defaulted("refs", &Body::refs),
                      json::optional("edits", &Body::edits))
      .object_only();
}

// The reference carried in a body for one reference the caller gave: of its keys "kind",
// "vault", "path", "line" and "uid" those whose value is not null; a non-object gives {}.
nlohmann::json ref_for_message(const nlohmann::json& given);

}  // namespace nimbrel::app
