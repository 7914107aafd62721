/*
 * Converts rendezvous messages to and from datagrams. Each starts with a 6-byte header of four
 * magic bytes, a version and a type, followed by fields in a fixed order with big-endian numbers.
 * encode() visits the message variant and fills a Writer; decode() checks the header and the
 * type's minimum size, then lets read_body() pull the fields through a Reader and asks once for
 * its error. A layout change has to be made in Encode, read_body and minimum_size together.
 */
#include "libs/rendezvous_client/rendezvous_message.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace nimbrel::rendezvous_client {
namespace {

constexpr std::string_view magic = "NMRV";
constexpr std::uint8_t protocol_version = 1;

enum : std::uint8_t {
  type_hello = 0x01, type_challenge = 0x02, type_register = 0x03, type_registered = 0x04, type_lookup = 0x05,
  type_lookup_reply = 0x06, type_peer_addresses = 0x07, type_punch = 0x08, type_relay_to = 0x10,
  type_relay_from = 0x11, type_error = 0x20, type_list_store = 0x30, type_list_read = 0x31, type_list_chunk = 0x32,
};

// The shortest datagram of each type; 0 for a byte outside the table.
std::size_t minimum_size(std::uint8_t type) {
  switch (type) {
    case type_hello: return hello_size;
    case type_challenge:
    // 54 is header 6, key 32 and cookie 16. The parts after that vary in size, so the Reader finds
    // a shortfall in them.
    case type_register: return 54;
    case type_registered: return header_size;
    case type_lookup:
    case type_lookup_reply:
    case type_peer_addresses:
    case type_punch:
    case type_relay_to:
    // 38 is header 6 and key 32; a relay message with an empty datagram therefore passes.
    case type_relay_from: return 38;
    case type_error: return error_size;
    case type_list_store: return list_store_min;
    case type_list_read: return list_read_size;
    case type_list_chunk: return list_chunk_min;
    default: return 0;
  }
}

// Builds one datagram front to back, with the header written on construction. Fields land in call
// order, so the calls in Encode are the wire layout.
class Writer {
 public:
  explicit Writer(std::uint8_t type, std::size_t size_hint)
      : out_{std::uint8_t(magic[0]), std::uint8_t(magic[1]), std::uint8_t(magic[2]), std::uint8_t(magic[3]),
             protocol_version, type} {
    // The hint only saves reallocations; a wrong one does not change the bytes.
    out_.reserve(size_hint);
  }
  template <class Int>
  void number(Int value) {
    // Sends the highest byte first: the 16-bit port 51821 goes out as 0xCA, 0x6D.
    for (int shift = (sizeof(Int) - 1) * 8; shift >= 0; shift -= 8) {
      out_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  void bytes(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
  // Takes 7 bytes for v4 (family, 4 address bytes, port) and 19 for v6. The 19 is what the size
  // hints below count per address.
  void address(const SocketAddress& a) {
    out_.push_back(static_cast<std::uint8_t>(a.family));
    bytes(std::span(a.address).first(a.family == SocketAddress::Family::v4 ? 4 : 16));
    number(a.port);
  }
  void addresses(const std::vector<SocketAddress>& list) {
    // Addresses beyond max_addresses are left out without an error, and the count byte states the
    // number actually written.
    const std::size_t count = std::min(list.size(), max_addresses);
    out_.push_back(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) address(list[i]);
  }
  void zeros_up_to(std::size_t size) {
    // Only grows the buffer, so a longer datagram is never cut.
    if (out_.size() < size) out_.resize(size, 0);
  }
  // Moves the buffer out, so it is the last call on a Writer.
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

// Reads fields in order; the first shortfall or bad value is kept and every later read
// yields zeros, so a decoder reads its whole layout and asks once at the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  template <class Int>
  Int number() {
    Int value = 0;
    if (!need(sizeof(Int))) return value;
    // Shifts earlier bytes up as each new one arrives: 0x01 then 0x02 gives 258.
    for (std::size_t i = 0; i < sizeof(Int); ++i) value = static_cast<Int>((value << 8) | in_[at_ + i]);
    at_ += sizeof(Int);
    return value;
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> array() {
    std::array<std::uint8_t, N> out{};
    if (!need(N)) return out;
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(at_), N, out.begin());
    at_ += N;
    return out;
  }
  SocketAddress address() {
    SocketAddress a;
    const std::uint8_t family = number<std::uint8_t>();
    // Without this return the zero from a failed read would look like a bad family, and malformed
    // would replace the truncated error already kept.
    if (error_) return a;
    if (family != 4 && family != 6) {
      error_ = RendezvousDecodeError::malformed;
      return a;
    }
    a.family = static_cast<SocketAddress::Family>(family);
    const std::size_t size = family == 4 ? 4 : 16;
    // Asks for address and port together, so the port read below cannot fall short. A v4 address
    // fills the first 4 bytes of the array.
    if (!need(size + 2)) return a;
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(at_), size, a.address.begin());
    at_ += size;
    a.port = number<std::uint16_t>();
    return a;
  }
  std::vector<SocketAddress> addresses() {
    std::vector<SocketAddress> out;
    const std::uint8_t count = number<std::uint8_t>();
    if (error_) return out;
    // Refused here, whereas the Writer shortens its own list, so a count above the limit cannot
    // have come from this encoder.
    if (count > max_addresses) {
      error_ = RendezvousDecodeError::malformed;
      return out;
    }
    // Stops at the first bad address, so a count larger than the data costs at most one failed
    // read.
    for (std::uint8_t i = 0; i < count && !error_; ++i) out.push_back(address());
    return out;
  }
  // Takes whatever is left, which may be nothing, and so has to be the last field read.
  Bytes rest() {
    Bytes out(in_.begin() + static_cast<std::ptrdiff_t>(at_), in_.end());
    at_ = in_.size();
    return out;
  }
  Bytes chunk() {
    // Measures the remainder before copying it, so an oversized chunk is refused and not
    // shortened.
    if (in_.size() - at_ > max_chunk) {
      error_ = RendezvousDecodeError::malformed;
      return {};
    }
    return rest();
  }
  const std::optional<RendezvousDecodeError>& error() const { return error_; }

 private:
  bool need(std::size_t n) {
    if (error_) return false;
    // at_ never passes the size, so the subtraction cannot wrap. decode() makes this true at the
    // start by refusing datagrams shorter than the header.
    if (in_.size() - at_ < n) {
      error_ = RendezvousDecodeError::truncated;
      return false;
    }
    return true;
  }
  std::span<const std::uint8_t> in_;
  // Starts behind the header, which decode() has checked by then.
  std::size_t at_ = header_size;
  std::optional<RendezvousDecodeError> error_;
};

// One overload per message type, as std::visit requires; a new type in the variant does not
// compile until it has one.
struct Encode {
  Bytes operator()(const Hello& m) const {
    Writer w(type_hello, hello_size);
    w.bytes(m.key);
    // Zeros fill the hello up to its fixed size, which decode() demands as its minimum.
    w.zeros_up_to(hello_size);
    return w.take();
  }
  Bytes operator()(const Challenge& m) const {
    // 73 is header 6, key 32, cookie 16 and a v6 address of 19.
    Writer w(type_challenge, 73);
    w.bytes(m.key);
    w.bytes(m.cookie);
    w.address(m.seen_as);
    return w.take();
  }
  Bytes operator()(const Register& m) const {
    // 55 is header, key, cookie and the count byte; a full list of v6 addresses and the 16-byte
    // tag follow.
    Writer w(type_register, 55 + 19 * max_addresses + 16);
    w.bytes(m.key);
    w.bytes(m.cookie);
    w.addresses(m.addresses);
    w.bytes(m.tag);
    return w.take();
  }
  Bytes operator()(const Registered& m) const {
    Writer w(type_registered, 27);
    w.address(m.seen_as);
    w.number(m.lifetime);
    return w.take();
  }
  Bytes operator()(const Lookup& m) const { return keyed(type_lookup, m.key); }
  Bytes operator()(const LookupReply& m) const { return listed(type_lookup_reply, m.key, m.addresses); }
  Bytes operator()(const PeerAddresses& m) const { return listed(type_peer_addresses, m.key, m.addresses); }
  Bytes operator()(const Punch& m) const { return keyed(type_punch, m.key); }
  Bytes operator()(const RelayTo& m) const { return relayed(type_relay_to, m.key, m.datagram); }
  Bytes operator()(const RelayFrom& m) const { return relayed(type_relay_from, m.key, m.datagram); }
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

 private:
  // The messages below share three layouts: a key alone, a key with addresses, and a key with an
  // opaque datagram.
  static Bytes keyed(std::uint8_t type, const Key& key) {
    Writer w(type, 38);
    w.bytes(key);
    return w.take();
  }
  static Bytes listed(std::uint8_t type, const Key& key, const std::vector<SocketAddress>& list) {
    Writer w(type, 39 + 19 * max_addresses);
    w.bytes(key);
    w.addresses(list);
    return w.take();
  }
  static Bytes relayed(std::uint8_t type, const Key& key, const Bytes& datagram) {
    Writer w(type, 38 + datagram.size());
    w.bytes(key);
    w.bytes(datagram);
    return w.take();
  }
};

// Reads fields without checking for errors in between. After a shortfall the message holds zeros,
// so the caller must ask r.error() before using it.
RendezvousMessage read_body(std::uint8_t type, Reader& r) {
  switch (type) {
    case type_hello: return Hello{r.array<32>()};
    case type_challenge: {
      Challenge m;
      m.key = r.array<32>();
      m.cookie = r.array<16>();
      m.seen_as = r.address();
      return m;
    }
    case type_register: {
      Register m;
      m.key = r.array<32>();
      m.cookie = r.array<16>();
      m.addresses = r.addresses();
      m.tag = r.array<16>();
      return m;
    }
    case type_registered: {
      Registered m;
      m.seen_as = r.address();
      m.lifetime = r.number<std::uint16_t>();
      return m;
    }
    case type_lookup: return Lookup{r.array<32>()};
    case type_lookup_reply: {
      LookupReply m{r.array<32>(), {}};
      m.addresses = r.addresses();
      return m;
    }
    case type_peer_addresses: {
      PeerAddresses m{r.array<32>(), {}};
      m.addresses = r.addresses();
      return m;
    }
    case type_punch: return Punch{r.array<32>()};
    case type_relay_to: {
      RelayTo m{r.array<32>(), {}};
      m.datagram = r.rest();
      return m;
    }
    case type_relay_from: {
      RelayFrom m{r.array<32>(), {}};
      m.datagram = r.rest();
      return m;
    }
    // The byte is cast unchecked, so a code with no enumerator survives decoding and to_text
    // prints it by number.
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
      // The signature has to be read before the chunk, which takes all the remaining bytes.
      m.signature = r.array<64>();
      m.chunk = r.chunk();
      return m;
    }
    // Stands for type_list_chunk alone: decode() has already refused unknown types. A new type
    // needs its own case here, or it would be read as a list chunk.
    default: {
      ListChunk m;
      m.id = r.array<32>();
      m.version = r.number<std::uint64_t>();
      m.total = r.number<std::uint32_t>();
      m.offset = r.number<std::uint32_t>();
      m.data = r.chunk();
      return m;
    }
  }
}

}  // namespace

// Sets the address and port only; the family stays what a new SocketAddress starts with.
SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> a, std::uint16_t port) {
  SocketAddress out;
  std::copy(a.begin(), a.end(), out.address.begin());
  out.port = port;
  return out;
}

std::string to_text(RendezvousErrorCode code) {
  switch (code) {
    case RendezvousErrorCode::not_registered: return "NotRegistered";
    case RendezvousErrorCode::rate_limited: return "RateLimited";
    case RendezvousErrorCode::bad_request: return "BadRequest";
    case RendezvousErrorCode::unknown_peer: return "UnknownPeer";
  }
  // Placed after the switch, with no default case, so a compiler can warn about an enumerator left
  // out above.
  return "Other(" + std::to_string(static_cast<unsigned>(code)) + ")";
}

Bytes encode(const RendezvousMessage& message) { return std::visit(Encode{}, message); }

Bytes encode_lookup(const Key& key) { return encode(Lookup{key}); }
Bytes encode_punch(const Key& key) { return encode(Punch{key}); }

Result<RendezvousMessage, RendezvousDecodeError> decode(std::span<const std::uint8_t> datagram) {
  // The size test comes first and guards the reads of the magic, the version and the type byte
  // below.
  if (datagram.size() < header_size || !std::equal(magic.begin(), magic.end(), datagram.begin()) ||
      datagram[4] != protocol_version) {
    return fail(RendezvousDecodeError::not_rendezvous);
  }
  const std::uint8_t type = datagram[5];
  const std::size_t minimum = minimum_size(type);
  // An unknown type is malformed whatever its length, while a known type that is too short is
  // truncated.
  if (minimum == 0) return fail(RendezvousDecodeError::malformed);
  if (datagram.size() < minimum) return fail(RendezvousDecodeError::truncated);
  Reader r(datagram);
  RendezvousMessage message = read_body(type, r);
  // Drops the partly zeroed message on an error. Bytes after a fixed layout are ignored: a lookup
  // of 40 bytes decodes like one of 38.
  if (r.error()) return fail(*r.error());
  return message;
}

}  // namespace nimbrel::rendezvous_client
