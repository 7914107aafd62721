#pragma once
// The recovery phrase: the 24-word form of a 32-byte seed that the user writes down and types
// back. It is the BIP-39 English mnemonic of the seed taken as entropy; the BIP-39 seed
// derivation is not used, the 32 bytes themselves are the seed.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/crypto/secret.h"

namespace nimbrel::app::identity {

using Seed = crypto::SecretArray<32>;

// The 2048 words of the BIP-39 English list, in list (and byte) order.
std::span<const std::string_view, 2048> english_words() noexcept;

// 24 lower-case words joined by single spaces.
std::string phrase_of(std::span<const std::uint8_t, 32> seed);

// Trims and lower-cases the text and splits it at runs of white space (Unicode). Failures,
// bad_request with empty details: "that is not a valid 24-word recovery phrase" for anything
// that is not a BIP-39 English mnemonic (word count, unknown word, checksum), and "a recovery
// phrase has 24 words" for a valid mnemonic of 12 to 21 words.
Result<Seed, ShellError> parse_recovery_phrase(std::string_view text);

}  // namespace nimbrel::app::identity
