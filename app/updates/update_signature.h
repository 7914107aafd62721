#pragma once
// The checks a downloaded update must pass before it is kept or installed: its announced
// size, its announced SHA-256, and a minisign signature by the update key built into this
// program whose trusted comment names the offered version and this platform.
//
// The key is the build setting NIMBREL_UPDATE_KEY (the base64 of a minisign public key
// file, 152 characters); a build without one reads the environment variable of the same
// name instead, and with neither every check fails with no_key. Nothing here writes or
// deletes anything.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/state/process_environment.h"
#include "app/updates/release_version.h"
#include "platform/base/result.h"
#include "platform/minisign/minisign.h"

namespace nimbrel::app::updates {

struct UpdateKey {
  minisign::PublicKey key;
  std::string file_text;  // an untrusted comment line and the key line, each ending in LF
};

struct VerifiedSignature {
  std::string trusted_comment;
  UpdateKey key;
};

// Other "not a minisign public key" for anything but a key file, a key line, or the
// base64 of either.
Result<UpdateKey, UpdateKeyError> decode_public_key(std::string_view text);

// The built-in key, decoded; empty when there is none or it does not decode.
std::vector<UpdateKey> updater_public_key(const ProcessEnvironment& environment);

// The value of the first TAB-separated field of `comment` that begins with `key` and ":".
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view key);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The signature part alone. `signature` is the signature file's text or its base64, white
// space around either ignored.
Result<VerifiedSignature, UpdateKeyError> check_minisign_signature(const std::vector<UpdateKey>& keys,
                                                                   std::span<const std::uint8_t> file,
                                                                   std::string_view signature);

// Size, then SHA-256 (ASCII case ignored, equal lengths), then the signature, then the
// signed version and target. The first failure is the answer. The trusted comment must
// carry a version and a target: a build signed for no platform in particular would replace
// this one as readily as a build for it.
Result<VerifiedSignature, UpdateKeyError> verify_update_signature(const std::vector<UpdateKey>& keys,
                                                                  std::span<const std::uint8_t> file,
                                                                  std::string_view target, std::uint64_t size,
                                                                  std::string_view sha256,
                                                                  std::string_view signature,
                                                                  std::string_view version);

// The same checks on a file read once, in pieces, with SHA-256 and the signature's hash
// computed side by side; no piece is kept, whatever the signature's kind. Reading failures
// are the outer error.
Result<Result<VerifiedSignature, UpdateKeyError>, std::error_code> verify_update_file(
    const std::vector<UpdateKey>& keys, const std::filesystem::path& file, std::string_view target,
    std::uint64_t size, std::string_view sha256, std::string_view signature, std::string_view version);

}  // namespace nimbrel::app::updates
