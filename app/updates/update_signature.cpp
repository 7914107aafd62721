/*
 * Decides whether a downloaded build is the one a known key signed for this version and target.
 * Key and signature texts are decoded first, then the keys whose id matches the signature are
 * picked, the bytes are hashed and the signature is checked. finish_checks turns all this into one
 * verdict in a fixed order: size, SHA-256, signature, signed version, signed target.
 * verify_update_signature does this for bytes in memory and verify_update_file for a file on disk,
 * which it reads once through SideBySide.
 */
#include "app/updates/update_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/base/ascii.h"
#include "platform/codec/base64.h"
#include "platform/codec/hex.h"
#include "platform/crypto/hash.h"
#include "platform/fs/last_error.h"
#include "platform/fs/unique_fd.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

#ifndef NIMBREL_UPDATE_KEY
#define NIMBREL_UPDATE_KEY ""
#endif

namespace nimbrel::app::updates {
namespace {

using Kind = UpdateKeyError::Kind;

UpdateKeyError not_a_key() { return UpdateKeyError::other("not a minisign public key"); }

std::optional<std::string> base64_text(std::string_view text) {
  auto bytes = codec::decode_base64(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Accepts a key file with its comment line, a bare key line, or either of these wrapped in base64.
// `depth` counts the wrappings removed: decoding is allowed at depth 0 and 1, so two layers are
// accepted and a third is refused, which also bounds the recursion.
Result<UpdateKey, UpdateKeyError> decode_key(std::string_view text, int depth) {
  text = unicode::trim(text);
  // More than one line means a key file, and such text is not tried as base64. The key is taken
  // from the second line; later lines do not affect it.
  if (const std::size_t end = text.find('\n'); end != std::string_view::npos) {
    std::string_view first = text.substr(0, end);
    if (first.ends_with('\r')) first.remove_suffix(1);
    std::string_view second = text.substr(end + 1);
    second = unicode::trim(second.substr(0, second.find('\n')));
    if (!first.starts_with("untrusted comment:")) return fail(not_a_key());
    auto key = minisign::parse_public_key_line(second);
    if (!key) return fail(not_a_key());
    return UpdateKey{*key, std::string(text) + "\n"};
  }
  // A bare key line is itself base64, so it has to be tried as a key before being treated as a
  // wrapping. It gets a comment line here, so that the stored text has the key file form in both
  // cases.
  if (auto key = minisign::parse_public_key_line(text)) {
    return UpdateKey{*key, "untrusted comment: nimbrel update key\n" + std::string(text) + "\n"};
  }
  auto decoded = depth < 2 ? base64_text(text) : std::nullopt;
  if (!decoded || !unicode::is_valid_utf8(*decoded)) return fail(not_a_key());
  return decode_key(*decoded, depth + 1);
}


// Compares as versions when both texts parse, and character by character otherwise.
bool signed_version_matches(const std::string& signed_text, std::string_view offered) {
  auto signed_version = parse_version(signed_text);
  auto offered_version = parse_version(offered);
  if (signed_version && offered_version) return same_version(*signed_version, *offered_version);
  return signed_text == offered;
}

}  // namespace

Result<UpdateKey, UpdateKeyError> decode_public_key(std::string_view text) { return decode_key(text, 0); }

std::vector<UpdateKey> updater_public_key(const ProcessEnvironment& environment) {
  std::string_view text = NIMBREL_UPDATE_KEY;
  if (text.empty()) {
    // Only a build without a key of its own takes one from the environment (tests do).
    if (!environment.update_key) return {};
    text = *environment.update_key;
  }
  // A key that does not decode gives an empty list, the same as having no key, and the checks then
  // answer no_key.
  auto key = decode_public_key(text);
  if (!key) return {};
  return {std::move(*key)};
}

// Reads one field from tab-separated "key:value" pieces. From "version:0.2.0", a tab and
// "target:linux-x86_64", the key "target" yields "linux-x86_64". The first match wins; "version:"
// yields an empty string, while a missing field yields nullopt.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view key) {
  std::size_t start = 0;
  while (start <= comment.size()) {
    const std::size_t end = comment.find('\t', start);
    // For the last piece `end` is npos, and substr cuts the oversized count down to the end of the
    // comment.
    const std::string_view piece = comment.substr(start, end - start);
    // The colon must follow the key directly, so "versions:1" does not answer for "version". The
    // size test comes first to keep the index in range.
    if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == ':') {
      return std::string(piece.substr(key.size() + 1));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return codec::encode_hex(crypto::sha256(bytes)); }

namespace {

// The signature text (or its base64) decoded; the failure is the check's answer.
Result<minisign::Signature, UpdateKeyError> decode_signature(std::string_view signature) {
  std::string_view text = unicode::trim(signature);
  std::string decoded;
  // Text without the comment line is taken as base64 of the whole signature file. `text` then
  // views `decoded`, which has to live until the parsing below is done.
  if (!text.starts_with("untrusted comment:")) {
    auto bytes = codec::decode_base64(text);
    if (!bytes) return fail(UpdateKeyError::other("signature is not base64"));
    decoded.assign(bytes->begin(), bytes->end());
    if (!unicode::is_valid_utf8(decoded)) return fail(UpdateKeyError::other("signature is not text"));
    text = decoded;
  }
  auto parsed = minisign::parse_signature(text);
  if (!parsed) return fail(UpdateKeyError::other("not a minisign signature"));
  return std::move(*parsed);
}

// The keys whose id the signature names: only these are worth a look at the file.
std::vector<const UpdateKey*> named_keys(const std::vector<UpdateKey>& keys,
                                         const Result<minisign::Signature, UpdateKeyError>& parsed) {
  // The pointers lead into `keys`, so the caller's vector must stay unchanged while they are used.
  // A signature that failed to parse names no key.
  std::vector<const UpdateKey*> named;
  if (!parsed) return named;
  for (const UpdateKey& key : keys) {
    if (key.key.key_id == parsed->key_id) named.push_back(&key);
  }
  return named;
}

// The verdict, `made_by(i)` telling whether the i-th named key made the signature.
template <class MadeBy>
Result<VerifiedSignature, UpdateKeyError> check_named(const std::vector<UpdateKey>& keys,
                                                      const Result<minisign::Signature, UpdateKeyError>& parsed,
                                                      const std::vector<const UpdateKey*>& named, MadeBy made_by) {
  // A missing key is reported before an unreadable signature. The loop then accepts the first
  // named key that made the signature.
  if (keys.empty()) return fail(UpdateKeyError{Kind::no_key, {}, {}});
  if (!parsed) return fail(parsed.error());
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (made_by(i)) return VerifiedSignature{parsed->trusted_comment, *named[i]};
  }
  // No key with the signature's id gives other_key; a matching id whose check failed gives
  // bad_signature.
  return fail(UpdateKeyError{named.empty() ? Kind::other_key : Kind::bad_signature, {}, {}});
}

// `digest` is the file's prehash, when the caller computed it already.
Result<VerifiedSignature, UpdateKeyError> check_decoded(const std::vector<UpdateKey>& keys,
                                                        const Result<minisign::Signature, UpdateKeyError>& parsed,
                                                        std::span<const std::uint8_t> file,
                                                        std::optional<minisign::Blake2bDigest> digest) {
  const auto named = named_keys(keys, parsed);
  return check_named(keys, parsed, named, [&](std::size_t i) {
    // The digest does not depend on the key, so it is computed at most once and kept for further
    // keys with the same id.
    if (parsed->prehashed && !digest) digest = minisign::prehash(file);
    return minisign::verify(named[i]->key, *parsed, file, digest);
  });
}

// What the file's bytes gave; the checks after the hashing, in their order.
Result<VerifiedSignature, UpdateKeyError> finish_checks(std::uint64_t file_size, const std::string& computed_sha256,
                                                        Result<VerifiedSignature, UpdateKeyError> checked,
                                                        std::string_view target, std::uint64_t size,
                                                        std::string_view sha256, std::string_view version) {
  // Size and hash come before the signature verdict, so a truncated download is reported as a size
  // mismatch and not as a bad signature.
  if (file_size != size) {
    return fail(UpdateKeyError{Kind::size_mismatch,
                               std::to_string(file_size) + " bytes, " + std::to_string(size) + " announced", {}});
  }
  // Hex digits may be announced in either case, hence the comparison that ignores it.
  if (!equals_ignore_ascii_case(computed_sha256, sha256)) {
    return fail(
        UpdateKeyError{Kind::hash_mismatch, "sha256 " + computed_sha256 + ", " + std::string(sha256) + " announced", {}});
  }
  if (!checked) return checked;
  // The trusted comment is covered by the signature, so version and target are read from it only
  // once the signature has been accepted. They tie the file to this offer: a correctly signed
  // build of another version or target is refused.
  const auto signed_version = trusted_comment_field(checked->trusted_comment, "version");
  if (!signed_version) return fail(UpdateKeyError::other("signature carries no version"));
  if (!signed_version_matches(*signed_version, version)) {
    return fail(UpdateKeyError{Kind::version_mismatch, *signed_version, std::string(version)});
  }
  const auto signed_target = trusted_comment_field(checked->trusted_comment, "target");
  if (!signed_target) return fail(UpdateKeyError::other("signature carries no target"));
  if (*signed_target != target) {
    return fail(UpdateKeyError::other("signed for target " + *signed_target + ", offered as " + std::string(target)));
  }
  return checked;
}

// Hands out a file's pieces twice: SHA-256 runs on the reading thread, BLAKE2b on a second
// one, each piece read once into one of a few buffers that the two take turns over. BLAKE2b
// is the longest of the passes, so it is libsodium's vectorised one (OpenSSL's plain C
// code takes about 1.4 times as long on the same bytes).
class SideBySide {
 public:
  static constexpr std::size_t piece_size = 1 << 20;
  static constexpr std::size_t slots = 8;

  explicit SideBySide(bool prehash) : buffers_(slots * piece_size), lengths_(slots) {
    // Started in the constructor body, when all the members the thread uses have been built.
    // Without prehashing there is no worker, and read() skips the locking.
    if (prehash) worker_ = std::thread([this] { prehash_pieces(); });
  }
  ~SideBySide() { stop(); }
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

  // Reads `fd` to its end; `each` sees every piece on this thread.
  template <class F>
  Result<std::uint64_t, std::error_code> read(int fd, F&& each) {
    std::uint64_t total = 0;
    for (std::uint64_t n = 0;; ++n) {
      if (worker_.joinable()) {
        std::unique_lock lock(mutex_);
        // Piece n reuses the slot of piece n - 8, so it must wait until that one is hashed. With n
        // = 8 and nothing consumed, 8 < 8 is false and the reader blocks; once piece 0 is done, 8
        // - 1 = 7 lets it go on.
        space_.wait(lock, [&] { return n - consumed_ < slots; });
      }
      std::uint8_t* slot = buffers_.data() + (n % slots) * piece_size;
      std::size_t filled = 0;
      // read may return fewer bytes than asked for, so the slot is filled in a loop. A piece
      // shorter than piece_size can then only mean the end of the file.
      while (filled < piece_size) {
        const ssize_t got = ::read(fd, slot + filled, piece_size - filled);
        if (got < 0) {
          if (errno == EINTR) continue;
          const auto error = std::error_code(errno, std::generic_category());
          // The worker is joined before returning, so it is not left waiting for pieces that will
          // not come.
          stop();
          return fail(error);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
      }
      if (filled == 0) break;
      total += filled;
      // Runs before the slot is handed over; afterwards the worker may be reading it too, which is
      // harmless as neither side writes until the slot is reused.
      each(std::span<const std::uint8_t>(slot, filled));
      if (worker_.joinable()) {
        std::lock_guard lock(mutex_);
        // The length is stored under the same lock as the counter, so a worker that sees the new
        // count also sees the right length.
        lengths_[n % slots] = filled;
        produced_ = n + 1;
        ready_.notify_one();
      }
      // A file of 2.5 MiB ends here on its third piece. One of exactly 1 MiB ends on the next
      // round, at the empty read above.
      if (filled < piece_size) break;
    }
    return total;
  }

  // After read(): the BLAKE2b of everything read.
  minisign::Blake2bDigest prehash_digest() {
    // Joining comes first: until then the worker may still be updating `prehash_`.
    stop();
    return prehash_.finish();
  }

 private:
  void prehash_pieces() {
    for (std::uint64_t n = 0;; ++n) {
      std::size_t length = 0;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return produced_ > n || done_; });
        // Reached with nothing left only after done_ was set. Pieces handed over earlier are still
        // hashed, because the count decides and not the flag.
        if (produced_ <= n) return;
        length = lengths_[n % slots];
      }
      // Hashing runs outside the lock, so the reader can fill other slots meanwhile. This slot
      // stays untouched until consumed_ moves past it.
      prehash_.update(std::span<const std::uint8_t>(buffers_.data() + (n % slots) * piece_size, length));
      std::lock_guard lock(mutex_);
      consumed_ = n + 1;
      space_.notify_one();
    }
  }

  // Lets the worker hash what was handed over, then joins it.
  void stop() {
    // Makes a second call harmless: prehash_digest() stops the worker, and the destructor calls
    // this again.
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      ready_.notify_one();
    }
    worker_.join();
  }

  std::vector<std::uint8_t> buffers_;
  std::vector<std::size_t> lengths_;
  minisign::Prehash prehash_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  // Both counters and done_ are guarded by mutex_. They count pieces from the start and are not
  // reduced to slot numbers, so their difference tells how many pieces wait.
  std::uint64_t produced_ = 0;
  std::uint64_t consumed_ = 0;
  bool done_ = false;
  std::thread worker_;
};

}  // namespace

Result<VerifiedSignature, UpdateKeyError> check_minisign_signature(const std::vector<UpdateKey>& keys,
                                                                   std::span<const std::uint8_t> file,
                                                                   std::string_view signature) {
  if (keys.empty()) return fail(UpdateKeyError{Kind::no_key, {}, {}});
  return check_decoded(keys, decode_signature(signature), file, std::nullopt);
}

Result<VerifiedSignature, UpdateKeyError> verify_update_signature(const std::vector<UpdateKey>& keys,
                                                                  std::span<const std::uint8_t> file,
                                                                  std::string_view target, std::uint64_t size,
                                                                  std::string_view sha256,
                                                                  std::string_view signature,
                                                                  std::string_view version) {
  // The empty hash and the blank failure are not looked at, because finish_checks returns at the
  // size comparison. No byte is hashed for a file of the wrong size.
  if (file.size() != size) return finish_checks(file.size(), {}, fail(UpdateKeyError{}), target, size, sha256, version);
  // The signature's BLAKE2b pass and the SHA-256 pass each take the whole file: run them
  // side by side, then report in the order of the checks.
  auto parsed = decode_signature(signature);
  // The span is copied but the bytes are not, so `file` must stay valid until the hash is
  // collected. A future from std::async waits in its destructor, so the thread does not outlive
  // this call.
  auto hashing = std::async(std::launch::async, [file] { return sha256_hex(file); });
  std::optional<minisign::Blake2bDigest> digest;
  // Skipped when there is no key or no readable signature, as the digest would serve nothing.
  // Otherwise it runs here while the other thread computes the SHA-256.
  if (!keys.empty() && parsed && parsed->prehashed) digest = minisign::prehash(file);
  auto checked = check_decoded(keys, parsed, file, digest);
  return finish_checks(file.size(), hashing.get(), std::move(checked), target, size, sha256, version);
}

// The outer error says the file could not be opened or read; the inner result is the verdict on
// its contents.
Result<Result<VerifiedSignature, UpdateKeyError>, std::error_code> verify_update_file(
    const std::vector<UpdateKey>& keys, const std::filesystem::path& file, std::string_view target,
    std::uint64_t size, std::string_view sha256, std::string_view signature, std::string_view version) {
  fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(fs::last_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(fs::last_error());
  // This is the size fstat gives for the open file, while `size` is the announced one. A mismatch
  // is settled without reading the content.
  const auto announced_size = static_cast<std::uint64_t>(info.st_size);
  if (announced_size != size) {
    return finish_checks(announced_size, {}, fail(UpdateKeyError{}), target, size, sha256, version);
  }
  auto parsed = decode_signature(signature);
  // The key id is looked at before any byte: a signature by another key costs no pass of
  // its own, and a legacy one (which covers the file itself) is checked as the pieces go by.
  const auto named = named_keys(keys, parsed);
  // `parsed` may hold an error, but then `named` is empty and it is not dereferenced.
  const bool prehashed = !named.empty() && parsed->prehashed;
  std::vector<minisign::StreamVerifier> legacy;
  if (!named.empty() && !parsed->prehashed) {
    // Built in the order of `named`, so legacy[i] belongs to named[i] when the verdict is taken
    // below.
    for (const UpdateKey* key : named) legacy.emplace_back(key->key, *parsed);
  }
  crypto::Sha256 sha;
  SideBySide pieces(prehashed);
  auto read = pieces.read(fd.get(), [&](std::span<const std::uint8_t> piece) {
    sha.update(piece);
    for (auto& verifier : legacy) verifier.update(piece);
  });
  if (!read) return fail(read.error());
  std::optional<minisign::Blake2bDigest> digest;
  if (prehashed) digest = pieces.prehash_digest();
  auto checked = check_named(keys, parsed, named, [&](std::size_t i) {
    // A prehashed signature covers the digest, so no file bytes are passed. A legacy verifier has
    // already been given every piece.
    return prehashed ? minisign::verify(named[i]->key, *parsed, {}, digest) : legacy[i].finish();
  });
  // The count of bytes actually read is passed on, not the earlier fstat size, so a file that
  // changed length in between fails the size check.
  return finish_checks(*read, codec::encode_hex(sha.finalize()), std::move(checked), target, size, sha256, version);
}

}  // namespace nimbrel::app::updates
