#include "libs/contracts/api_error.h"

#include "platform/base/redact.h"
#include "platform/json/record.h"

namespace nimbrel::contracts {

std::optional<ErrorCode> error_code_from_text(std::string_view text) {
  for (std::size_t i = 0; i < error_code_texts.size(); ++i) {
    if (error_code_texts[i] == text) return static_cast<ErrorCode>(i);
  }
  return std::nullopt;
}

namespace {

struct ErrorCodeFromText {
  Result<ErrorCode, std::string> operator()(std::string text) const {
    if (auto code = error_code_from_text(text)) return *code;
    return fail("unknown error code " +
                nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  std::string_view format(ErrorCode code) const { return to_text(code); }
};

}  // namespace

constexpr auto json_record(json::tag_t<ErrorBody>) {
  return json::record("ErrorBody", json::required("code", &ErrorBody::code, json::string_then(ErrorCodeFromText{})),
                      json::required("message", &ErrorBody::message),
                      json::defaulted("details", &ErrorBody::details))
      .object_only();
}

constexpr auto json_record(json::tag_t<ApiError>) {
  return json::record("ApiError", json::required("error", &ApiError::error)).object_only();
}

namespace {

// A server's message may echo the request, headers included: what it says reaches logs and
// the error shown to the user only with bearer tokens hidden and its length bounded.
void redact_strings(nlohmann::json& value) {
  if (value.is_string()) {
    value = redact_outside_text(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    for (auto& member : value) redact_strings(member);
  }
}

}  // namespace

Result<ApiError, json::Error> ApiError::deserialize(std::string_view text) {
  auto document = json::from_text<ApiError>(text);
  if (document) {
    document->error.message = redact_outside_text(document->error.message);
    redact_strings(document->error.details);
  }
  return document;
}

std::string ApiError::serialize(const ErrorBody& body) {
  return *json::to_text(ApiError{body}, json::compact_replacing);
}

}  // namespace nimbrel::contracts
