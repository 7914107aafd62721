#pragma once
// The shared log capture, set for the store's lines.
#include "testing/log_capture.h"

namespace nimbrel::vaultstore::testing {

class LogCapture : public nimbrel::testing::LogCapture {
 public:
  LogCapture() : nimbrel::testing::LogCapture({{log::Level::info, "vaultstore::store"}}) {}
};

}  // namespace nimbrel::vaultstore::testing
