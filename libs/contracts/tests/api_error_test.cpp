#include "libs/contracts/api_error.h"

#include <gtest/gtest.h>

namespace nimbrel::contracts {
namespace {

// A server that echoes the request in its error puts no token into our logs or errors.
TEST(ApiErrorDocument, EchoedTokensAreHiddenAndTheMessageIsBounded) {
  const auto echoed = ApiError::deserialize(
      R"({"error": {"code": "bad_request", "message": "rejected: Authorization: Bearer tok-123.abc",)"
      R"( "details": {"headers": ["Accept: */*", "Authorization: Bearer tok-123.abc"], "n": 2}}})");
  ASSERT_TRUE(echoed) << echoed.error().message();
  EXPECT_EQ(echoed->error.code, ErrorCode::bad_request);
  EXPECT_EQ(echoed->error.message, "rejected: Authorization: Bearer [redacted]");
  EXPECT_EQ(echoed->error.details["headers"][1], "Authorization: Bearer [redacted]");
  EXPECT_EQ(echoed->error.details["n"], 2);

  const auto huge = ApiError::deserialize(R"({"error": {"code": "internal", "message": ")" + std::string(100000, 'x') +
                                          R"("}})");
  ASSERT_TRUE(huge);
  EXPECT_LE(huge->error.message.size(), 1030u);
}

}  // namespace
}  // namespace nimbrel::contracts
