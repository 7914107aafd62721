#pragma once
#include "platform/crypto/bytes.h"

namespace nimbrel::crypto {

// Equality whose time depends only on the lengths, not on where the bytes differ.
bool constant_time_equal(ByteView a, ByteView b) noexcept;

}  // namespace nimbrel::crypto
