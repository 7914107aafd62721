#pragma once
// The plaintext of an end-to-end encrypted conversation message, written straight to
// compact text in declared order: {"text", "refs", "edits" (only for an edit)}. Also the
// limits every body meets, and the people a message text names with '@'.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/e2e/e2e_error.h"
#include "platform/base/result.h"
#include "platform/json/record.h"

namespace nimbrel::e2e {

struct Body {
  std::string text;
  std::vector<nlohmann::json> refs;  // carried as given; only counted here
  std::optional<std::string> edits;  // id of the message this body replaces

  // Compact JSON text; never fails (bytes that are not UTF-8 are replaced).
  std::string serialize() const;
  // The receiving side's reading: every key may be missing, unknown keys are skipped, a
  // repeated key is refused ("duplicate field `text`"); failures are invalid with the
  // reader's text.
  static Result<Body, E2eError> deserialize(std::string_view text);

  friend bool operator==(const Body&, const Body&) = default;
};

inline constexpr std::size_t max_body_text_bytes = 16384;
inline constexpr std::size_t max_body_refs = 20;

constexpr auto json_record(::nimbrel::json::tag_t<Body>) {
  namespace pj = ::nimbrel::json;
  return pj::record("Body", pj::defaulted("text", &Body::text), pj::defaulted("refs", &Body::refs),
                    pj::optional("edits", &Body::edits))
      .object_only();
}

// Invalid "text is over 16 KB" (bytes, not characters), "a message carries at most 20
// refs", or "a message needs text or a ref" (blank text and no reference), in that order.
Result<void, E2eError> validate_body(const Body& body);

// The people of `people` (user ids) that the text names with '@', each once, in the order
// of their first mention: by the short name (before '@' and '·', ASCII letters in any case)
// or by the whole id exactly.
std::vector<std::string> mentions_in_text(std::string_view text, const std::vector<std::string>& people);

}  // namespace nimbrel::e2e
