#include "libs/contracts/api_error.h"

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

Result<ApiError, json::Error> ApiError::deserialize(std::string_view text) { return json::from_text<ApiError>(text); }

std::string ApiError::serialize(const ErrorBody& body) {
  return *json::to_text(ApiError{body}, json::compact_replacing);
}

}  // namespace nimbrel::contracts
