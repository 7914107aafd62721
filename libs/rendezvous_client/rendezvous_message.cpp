#include "libs/rendezvous_client/rendezvous_message.h"

#include <algorithm>
#include <string_view>

namespace nimbrel::rendezvous_client {
namespace {

constexpr std::string_view magic = "NMRV";
constexpr std::uint8_t protocol_version = 1;

enum : std::uint8_t { type_error = 0x20, type_list_store = 0x30, type_list_read = 0x31, type_list_chunk = 0x32 };

bool is_tunnel_type(std::uint8_t type) { return (type >= 0x01 && type <= 0x08) || type == 0x10 || type == 0x11; }

class Writer {
 public:
  explicit Writer(std::uint8_t type, std::size_t size_hint)
      : out_{std::uint8_t(magic[0]), std::uint8_t(magic[1]), std::uint8_t(magic[2]), std::uint8_t(magic[3]),
             protocol_version, type} {
    out_.reserve(size_hint);
  }
  template <class Int>
  void number(Int value) {
    for (int shift = (sizeof(Int) - 1) * 8; shift >= 0; shift -= 8) {
      out_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  void bytes(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
  void zeros_up_to(std::size_t size) {
    if (out_.size() < size) out_.resize(size, 0);
  }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  template <class Int>
  Int number() {
    Int value = 0;
    for (std::size_t i = 0; i < sizeof(Int); ++i) value = static_cast<Int>((value << 8) | in_[at_ + i]);
    at_ += sizeof(Int);
    return value;
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> array() {
    std::array<std::uint8_t, N> out{};
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(at_), N, out.begin());
    at_ += N;
    return out;
  }
  std::span<const std::uint8_t> rest() const { return in_.subspan(at_); }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = header_size;
};

}  // namespace

std::string to_text(RendezvousErrorCode code) {
  switch (code) {
    case RendezvousErrorCode::not_registered: return "NotRegistered";
    case RendezvousErrorCode::rate_limited: return "RateLimited";
    case RendezvousErrorCode::bad_request: return "BadRequest";
    case RendezvousErrorCode::unknown_peer: return "UnknownPeer";
  }
  return "Other(" + std::to_string(static_cast<unsigned>(code)) + ")";
}

Bytes encode(const RendezvousMessage& message) {
  struct Encode {
    Bytes operator()(const Error& m) const {
      Writer w(type_error, error_size);
      w.number(static_cast<std::uint8_t>(m.code));
      return w.take();
    }
    Bytes operator()(const ListStore& m) const {
      Writer w(type_list_store, list_store_min + m.chunk.size());
      w.bytes(m.id);
      w.number(m.version);
      w.number(m.total);
      w.number(m.offset);
      w.bytes(m.signature);
      w.bytes(m.chunk);
      return w.take();
    }
    Bytes operator()(const ListRead& m) const {
      Writer w(type_list_read, list_read_size);
      w.bytes(m.id);
      w.number(m.offset);
      w.zeros_up_to(list_read_size);
      return w.take();
    }
    Bytes operator()(const ListChunk& m) const {
      Writer w(type_list_chunk, list_chunk_min + m.data.size());
      w.bytes(m.id);
      w.number(m.version);
      w.number(m.total);
      w.number(m.offset);
      w.bytes(m.data);
      return w.take();
    }
  };
  return std::visit(Encode{}, message);
}

Result<RendezvousMessage, RendezvousDecodeError> decode(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < header_size || !std::equal(magic.begin(), magic.end(), datagram.begin()) ||
      datagram[4] != protocol_version) {
    return fail(RendezvousDecodeError::not_rendezvous);
  }
  const std::uint8_t type = datagram[5];
  std::size_t minimum = 0;
  switch (type) {
    case type_error: minimum = error_size; break;
    case type_list_store: minimum = list_store_min; break;
    case type_list_read: minimum = list_read_size; break;
    case type_list_chunk: minimum = list_chunk_min; break;
    default:
      return fail(is_tunnel_type(type) ? RendezvousDecodeError::unsupported : RendezvousDecodeError::malformed);
  }
  if (datagram.size() < minimum) return fail(RendezvousDecodeError::truncated);
  Reader r(datagram);
  switch (type) {
    case type_error: return Error{static_cast<RendezvousErrorCode>(r.number<std::uint8_t>())};
    case type_list_read: {
      ListRead m;
      m.id = r.array<32>();
      m.offset = r.number<std::uint32_t>();
      return m;
    }
    case type_list_store: {
      ListStore m;
      m.id = r.array<32>();
      m.version = r.number<std::uint64_t>();
      m.total = r.number<std::uint32_t>();
      m.offset = r.number<std::uint32_t>();
      m.signature = r.array<64>();
      if (r.rest().size() > max_chunk) return fail(RendezvousDecodeError::malformed);
      m.chunk.assign(r.rest().begin(), r.rest().end());
      return m;
    }
    default: {
      ListChunk m;
      m.id = r.array<32>();
      m.version = r.number<std::uint64_t>();
      m.total = r.number<std::uint32_t>();
      m.offset = r.number<std::uint32_t>();
      if (r.rest().size() > max_chunk) return fail(RendezvousDecodeError::malformed);
      m.data.assign(r.rest().begin(), r.rest().end());
      return m;
    }
  }
}

}  // namespace nimbrel::rendezvous_client
