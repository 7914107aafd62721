/*
 * Builds the labelled hashing, derivation, signing and encryption of the suite on the crypto
 * primitives, and checks many signatures at once on threads. Derivation, signatures and encryption
 * put their labels through mls_label, while ref_hash takes its label as given. Signing, checking
 * and both directions of encryption share labeled_content, so the two sides must give the same
 * label and content to arrive at the same bytes. Single and batched checks all end in
 * verify_labeled. A SignatureBatch gathers checks through add, and finish waits for its threads
 * and returns the answers.
 */
#include "platform/mls/suite.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/crypto/compare.h"
#include "platform/crypto/ed25519.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/hkdf.h"
#include "platform/crypto/hmac.h"
#include "platform/crypto/random.h"

namespace nimbrel::mls {
namespace {

Bytes mls_label(std::string_view label) {
  const std::string_view prefix = "MLS 1.0 ";
  Bytes out(prefix.size() + label.size());
  // The inner copy returns where the prefix ended and the label goes on from there: a label of 5
  // characters gives 8 + 5 = 13 bytes, with no terminator.
  std::ranges::copy(label, std::ranges::copy(prefix, out.begin()).out);
  return out;
}

// Both fields are written with their own length, so bytes cannot shift between label and content
// and still encode the same.
Bytes labeled_content(std::string_view label, BytesView content) {
  Writer w;
  w.bytes(mls_label(label));
  w.bytes(content);
  return std::move(w).take();
}

}  // namespace

Bytes hash(BytesView data) {
  const auto d = crypto::sha256(data);
  return Bytes(d.begin(), d.end());
}

Secret mac(BytesView key, BytesView data) {
  const auto m = crypto::hmac_sha256(key, data);
  return to_secret(m.view());
}

Secret kdf_extract(BytesView salt, BytesView ikm) {
  const auto prk = crypto::hkdf_extract_sha256(salt, ikm);
  return to_secret(prk.view());
}

// The length must not exceed 255 * 32 = 8160 bytes, the most HKDF-SHA256 can give.
Secret kdf_expand(BytesView secret, BytesView info, std::size_t length) {
  // Every length MLS asks for is far below 255 * Nh.
  return *crypto::hkdf_expand_sha256(secret, info, length);
}

Bytes ref_hash(std::string_view label, BytesView value) {
  Writer w;
  w.bytes(crypto::as_bytes(label));
  w.bytes(value);
  return hash(w.data());
}

Secret expand_with_label(BytesView secret, std::string_view label, BytesView context,
                         std::uint16_t length) {
  Writer w;
  // The length is part of the info, so 16 and 32 bytes asked of one secret and label are
  // unrelated, not one the start of the other.
  w.u16(length);
  w.bytes(mls_label(label));
  w.bytes(context);
  return kdf_expand(secret, w.data(), length);
}

Secret derive_secret(BytesView secret, std::string_view label) {
  return expand_with_label(secret, label, {}, hash_size);
}

Secret derive_tree_secret(BytesView secret, std::string_view label, std::uint32_t generation,
                          std::uint16_t length) {
  Writer w;
  // The generation becomes a four-byte big-endian context: 1 is 00 00 00 01.
  w.u32(generation);
  return expand_with_label(secret, label, w.data(), length);
}

MlsResult<SigningKey> signing_key(BytesView seed) {
  auto bytes = crypto::Ed25519Seed::from(seed);
  if (!bytes) return fail(Error{"invalid signature private key length"});
  return SigningKey::from_seed(*bytes);
}

Bytes sign_with_label(const SigningKey& key, std::string_view label, BytesView content) {
  const auto sig = key.sign(labeled_content(label, content));
  return Bytes(sig.begin(), sig.end());
}

MlsResult<Bytes> sign_with_label(BytesView private_key, std::string_view label,
                                 BytesView content) {
  // Makes the key pair anew on each call; whoever signs often should keep a SigningKey and use the
  // other overload.
  NIMBREL_MLS_TRY(key, signing_key(private_key));
  return sign_with_label(key, label, content);
}

namespace {

bool verify_labeled(BytesView public_key, BytesView signed_content, BytesView signature) {
  // Must come before the copies, which would run past the fixed arrays on longer input. A wrong
  // size counts as a failed check, not as an error.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  crypto::Ed25519PublicKey pub;
  std::copy(public_key.begin(), public_key.end(), pub.begin());
  crypto::Ed25519Signature sig;
  std::copy(signature.begin(), signature.end(), sig.begin());
  return crypto::ed25519_verify(pub, signed_content, sig);
}

}  // namespace

bool verify_with_label(BytesView public_key, std::string_view label, BytesView content,
                       BytesView signature) {
  return verify_labeled(public_key, labeled_content(label, content), signature);
}

// Copies all three inputs, so the check may outlive the caller's views and be read by another
// thread.
SignatureCheck signature_check(BytesView public_key, std::string_view label, BytesView content,
                               BytesView signature) {
  return {Bytes(public_key.begin(), public_key.end()), labeled_content(label, content),
          Bytes(signature.begin(), signature.end())};
}

namespace {
// A thread costs about as much as one check: only a batch gets several, each a share of at
// least a dozen, and no more than the processors.
constexpr std::size_t per_thread = 12;
// hardware_concurrency may answer 0 when the number is unknown; the clamp makes that 1.
const std::size_t most_threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}  // namespace

std::vector<bool> verify_signatures(std::span<const SignatureCheck> checks) {
  // Chars rather than bools: vector<bool> packs bits, and threads writing neighbouring answers
  // would race on the same byte.
  std::vector<char> ok(checks.size(), 0);
  const auto run = [&](std::size_t from, std::size_t step) {
    for (std::size_t i = from; i < checks.size(); i += step) {
      ok[i] = verify_labeled(checks[i].public_key, checks[i].signed_content, checks[i].signature);
    }
  };
  // 11 checks give 0, raised to 1 thread; 30 give 2, where the helper takes the odd indexes and
  // the caller the even ones.
  const std::size_t threads = std::clamp<std::size_t>(checks.size() / per_thread, 1, most_threads);
  {
    // The inner scope joins the helpers as it closes, before ok is read.
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(run, t, threads);
      } catch (const std::system_error&) {
        // No thread to be had: what it would have checked is checked below.
        for (std::size_t i = t; i < checks.size(); i += threads) {
          ok[i] = verify_labeled(checks[i].public_key, checks[i].signed_content, checks[i].signature);
        }
      }
    }
    run(0, threads);
  }
  return std::vector<bool>(ok.begin(), ok.end());
}

// The worker keeps a plain pointer to its chunk, so chunks live behind unique_ptr and stay put
// when started_ grows. Until the join, ok belongs to the worker.
struct SignatureBatch::Chunk {
  std::vector<SignatureCheck> checks;
  std::vector<bool> ok;
  std::jthread worker;  // last: joined before the rest goes
};

SignatureBatch::SignatureBatch() = default;
// Defaulted here, where Chunk is complete, as unique_ptr needs. A batch dropped without finish
// still waits for its workers.
SignatureBatch::~SignatureBatch() = default;

void SignatureBatch::add(SignatureCheck check) {
  ++added_;
  open_.push_back(std::move(check));
  // One share is left for the thread that calls finish: with most_threads at 4, three chunks start
  // and later checks stay in open_; with 1, none starts.
  if (open_.size() < per_thread || started_.size() + 1 >= most_threads) return;
  auto chunk = std::make_unique<Chunk>();
  chunk->checks = std::move(open_);
  open_.clear();
  try {
    chunk->worker = std::jthread([c = chunk.get()] { c->ok = verify_signatures(c->checks); });
  } catch (const std::system_error&) {
    // No thread to be had: these are checked here, now.
    chunk->ok = verify_signatures(chunk->checks);
  }
  started_.push_back(std::move(chunk));
}

std::vector<bool> SignatureBatch::finish() {
  // The rest is checked here while the workers are still busy; joining first would waste that
  // time.
  std::vector<bool> tail = verify_signatures(open_);
  std::vector<bool> out;
  out.reserve(added_);
  for (auto& chunk : started_) {
    if (chunk->worker.joinable()) chunk->worker.join();
    out.insert(out.end(), chunk->ok.begin(), chunk->ok.end());
  }
  // The tail goes last because open_ holds only checks added after every started chunk: 40 checks
  // on four threads come out as 12, 12, 12 and 4.
  out.insert(out.end(), tail.begin(), tail.end());
  started_.clear();
  open_.clear();
  added_ = 0;
  return out;
}

MlsResult<Bytes> signature_public_key(BytesView private_key) {
  auto seed = crypto::Ed25519Seed::from(private_key);
  if (!seed) return fail(Error{"invalid signature private key length"});
  const auto pub = crypto::ed25519_public_key(*seed);
  return Bytes(pub.begin(), pub.end());
}

std::pair<Secret, Bytes> generate_signature_key() {
  crypto::Ed25519Seed seed;
  crypto::random_bytes(seed.writable());
  const auto pub = crypto::ed25519_public_key(seed);
  return {to_secret(seed.view()), Bytes(pub.begin(), pub.end())};
}

MlsResult<HpkeSealed> encrypt_with_label(BytesView public_key, std::string_view label,
                                         BytesView context, BytesView plaintext) {
  // The labelled context is the HPKE info and the associated data is empty; decrypt_with_label
  // must mirror both or the opening fails.
  return hpke_seal(public_key, labeled_content(label, context), {}, plaintext);
}

MlsResult<Secret> decrypt_with_label(BytesView private_key, std::string_view label,
                                     BytesView context, BytesView kem_output,
                                     BytesView ciphertext) {
  return hpke_open(private_key, kem_output, labeled_content(label, context), {}, ciphertext);
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  crypto::random_bytes(out);
  return out;
}

bool constant_time_equal(BytesView a, BytesView b) { return crypto::constant_time_equal(a, b); }

}  // namespace nimbrel::mls
