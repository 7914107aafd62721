#pragma once
// The files of platform/shell/tests/assets, embedded like the real front end.
#include "platform/shell/asset_set.h"

namespace nimbrel::shell::testing {

const AssetSet& test_assets();

}  // namespace nimbrel::shell::testing
