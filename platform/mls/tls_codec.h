#pragma once
// The TLS presentation language as MLS writes it: big-endian integers and byte strings
// whose length is a variable-length integer (RFC 9000 style, at most 30 bits).
// The reader is strict: a length must be in its shortest form, must not run past the
// input, and nothing is allocated from a declared length before the bytes are there.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/crypto/bytes.h"

namespace nimbrel::mls {

using Bytes = std::vector<std::uint8_t>;
using BytesView = std::span<const std::uint8_t>;

// Every failure of this library: a short reason for logs and error texts; never a secret.
struct Error {
  std::string reason;

  std::string message() const { return reason; }
};
using DecodeError = Error;

template <class T>
using MlsResult = Result<T, Error>;

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void varint(std::size_t v);  // lengths up to 2^30 - 1
  void raw(BytesView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void bytes(BytesView bytes) {  // opaque<V>
    varint(bytes.size());
    raw(bytes);
  }
  void boolean(bool v) { u8(v ? 1 : 0); }

  // Writes `body` into a vector<V>: the length of what it writes goes first.
  template <class F>
  void vector(F&& body) {
    const std::size_t start = out_.size();
    body(*this);
    Bytes inner(out_.begin() + static_cast<std::ptrdiff_t>(start), out_.end());
    out_.resize(start);
    bytes(inner);
  }

  const Bytes& data() const& { return out_; }
  Bytes take() && { return std::move(out_); }

 private:
  Bytes out_;
};

class Reader {
 public:
  explicit Reader(BytesView in) : in_(in) {}

  Result<std::uint8_t, DecodeError> u8();
  Result<std::uint16_t, DecodeError> u16();
  Result<std::uint32_t, DecodeError> u32();
  Result<std::uint64_t, DecodeError> u64();
  Result<std::size_t, DecodeError> varint();
  Result<Bytes, DecodeError> raw(std::size_t n);
  Result<Bytes, DecodeError> bytes();  // opaque<V>
  Result<bool, DecodeError> boolean();
  // The body of a vector<V> as a reader of its own.
  Result<Reader, DecodeError> vector();

  bool empty() const { return pos_ == in_.size(); }
  std::size_t position() const { return pos_; }
  BytesView rest() const { return in_.subspan(pos_); }
  // Fails when bytes are left over.
  Result<void, DecodeError> finish() const;

 private:
  Result<BytesView, DecodeError> take(std::size_t n);
  BytesView in_;
  std::size_t pos_ = 0;
};

// Reads vector<T> with `item(reader)` for each element until the vector's body ends.
template <class T, class F>
Result<std::vector<T>, DecodeError> read_list(Reader& r, F&& item) {
  auto body = r.vector();
  if (!body) return fail(body.error());
  std::vector<T> out;
  while (!body->empty()) {
    auto v = item(*body);
    if (!v) return fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// The item reader of a type that reads itself: T::read(reader).
template <class T>
auto reader_of() {
  return [](Reader& x) { return T::read(x); };
}

// optional<T>: a presence byte 0 or 1.
template <class T, class F>
Result<std::optional<T>, DecodeError> read_optional(Reader& r, F&& item) {
  auto present = r.u8();
  if (!present) return fail(present.error());
  if (*present == 0) return std::optional<T>{};
  if (*present != 1) return fail(DecodeError{"invalid optional marker"});
  auto v = item(r);
  if (!v) return fail(v.error());
  return std::optional<T>(std::move(*v));
}

// Decodes a whole value with `read(reader)`, refusing trailing bytes.
template <class F>
auto decode_all(BytesView in, F&& read) -> decltype(read(std::declval<Reader&>())) {
  Reader r(in);
  auto v = read(r);
  if (!v) return v;
  if (auto done = r.finish(); !done) return fail(done.error());
  return v;
}

#define NIMBREL_MLS_TRY(var, expr)                     \
  auto var##_result = (expr);                          \
  if (!var##_result) return fail(var##_result.error()); \
  auto var = std::move(*var##_result)

}  // namespace nimbrel::mls
