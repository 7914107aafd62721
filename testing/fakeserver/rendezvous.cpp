/*
 * Runs a UDP service on loopback that stores signed lists and hands them out in chunks. The
 * constructor binds the socket and starts a thread, in which serve decodes each datagram and lets
 * the hook, answer or tunnel_answer choose the reply. store gathers chunks in uploads_ and moves a
 * list to lists_ once it is whole and its signature holds; read serves slices from there. The
 * mutex covers this state, as the test's own calls come from other threads.
 */
#include "testing/fakeserver/rendezvous.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "libs/rendezvous_client/list_store.h"
#include "platform/crypto/ed25519.h"
#include "platform/crypto/random.h"

namespace nimbrel::fakeserver {
namespace rc = rendezvous_client;

// Port 0 lets the system pick a free one, which getsockname then reads back. The thread starts
// last because it uses fd_ at once. The destructor does not run when a constructor throws, hence
// the close before the throw.
FakeRendezvous::FakeRendezvous() {
  crypto::random_bytes(service_secret_.writable());
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("fake rendezvous: socket");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::close(fd_);
    throw std::runtime_error("fake rendezvous: bind");
  }
  port_ = ntohs(local.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The flag comes first, then the joins, then the closes, so no thread is left using a closed
// descriptor.
FakeRendezvous::~FakeRendezvous() {
  stopping_ = true;
  thread_.join();
  if (relay_thread_.joinable()) relay_thread_.join();
  if (relay_fd_ >= 0) ::close(relay_fd_);
  ::close(fd_);
}

std::string FakeRendezvous::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::optional<FakeRendezvous::StoredList> FakeRendezvous::list(const ListId& id) const {
  std::lock_guard lock(mutex_);
  const auto found = lists_.find(id);
  if (found == lists_.end()) return std::nullopt;
  return found->second;
}

// Skips the version and signature checks of store, so a test can place a list that store would
// refuse.
void FakeRendezvous::plant(const ListId& id, StoredList list) {
  std::lock_guard lock(mutex_);
  lists_[id] = std::move(list);
}

void FakeRendezvous::set_chunk_size(std::size_t size) {
  std::lock_guard lock(mutex_);
  chunk_size_ = std::min(size, rc::max_chunk);
}

// Sets the number still to be dropped; it does not add to it.
void FakeRendezvous::drop_next(int count) {
  std::lock_guard lock(mutex_);
  drop_ = count;
}

void FakeRendezvous::set_hook(Hook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void FakeRendezvous::serve() {
  std::array<std::uint8_t, 4096> buffer{};
  while (!stopping_) {
    pollfd wait{fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long an idle loop takes to notice stopping_.
    if (::poll(&wait, 1, 50) <= 0) continue;
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const ssize_t size = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (size < 0) continue;
    // Counted before decoding and dropping, so unreadable and dropped datagrams are included.
    // Unreadable ones do not use up drop_.
    ++datagrams_;
    auto request = rc::decode(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)));
    if (!request) continue;
    std::optional<Bytes> reply;
    {
      std::lock_guard lock(mutex_);
      if (drop_ > 0) {
        --drop_;
        continue;
      }
      // A hook replaces the normal answers entirely: when it returns nothing, the client hears
      // nothing and tunnel_answer is not tried. It runs with mutex_ held.
      reply = hook_ ? hook_(*request) : answer(*request);
      if (!hook_ && !reply && from.ss_family == AF_INET) {
        reply = tunnel_answer(*request, reinterpret_cast<const sockaddr_in&>(from));
      }
    }
    if (reply) ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
  }
}

std::optional<FakeRendezvous::Bytes> FakeRendezvous::answer(const rc::RendezvousMessage& request) {
  if (const auto* put = std::get_if<rc::ListStore>(&request)) return store(*put);
  if (const auto* get = std::get_if<rc::ListRead>(&request)) return read(*get);
  return std::nullopt;
}

FakeRendezvous::Bytes FakeRendezvous::store(const rc::ListStore& request) {
  const auto refuse = rc::encode(rc::Error{rc::RendezvousErrorCode::bad_request});
  // The chunk must end within the total: with a total of 1000, offset 900 takes 100 bytes but not
  // 101.
  if (request.total == 0 || request.total > rc::max_list_size ||
      std::size_t{request.offset} + request.chunk.size() > request.total) {
    return refuse;
  }
  const auto held = lists_.find(request.id);
  const std::uint64_t held_version = held == lists_.end() ? 0 : held->second.version;
  if (held != lists_.end() && held_version > request.version) return refuse;
  // A version already held is reported as complete without comparing content, so a client that
  // lost the final reply can resend and get the same answer.
  if (held != lists_.end() && held_version == request.version) {
    return rc::encode(rc::ListChunk{request.id, held_version, request.total, request.total, {}});
  }
  Upload& upload = uploads_[request.id];
  // A change of version, total or signature starts the upload afresh, so chunks of different lists
  // never mix.
  if (upload.version != request.version || upload.total != request.total || upload.signature != request.signature) {
    upload = Upload{request.version, request.total, request.signature, {}};
  }
  // Only the chunk that continues the held bytes is added. With 500 bytes held, a repeat at offset
  // 0 changes nothing, and the reply's offset of 500 tells the client where to go on.
  if (request.offset == upload.bytes.size()) {
    upload.bytes.insert(upload.bytes.end(), request.chunk.begin(), request.chunk.end());
  }
  if (upload.bytes.size() < upload.total) {
    return rc::encode(rc::ListChunk{request.id, held_version, upload.total,
                                    static_cast<std::uint32_t>(upload.bytes.size()), {}});
  }
  // Taken out of uploads_ before the check, so after a bad signature the client starts again from
  // offset 0. The list id doubles as the Ed25519 public key.
  Upload done = std::move(upload);
  uploads_.erase(request.id);
  const Bytes signed_bytes = rc::account_list_signed_bytes(request.id, done.version, done.bytes);
  if (!crypto::ed25519_verify(request.id, signed_bytes, done.signature)) return refuse;
  lists_[request.id] = StoredList{done.version, std::move(done.bytes)};
  return rc::encode(rc::ListChunk{request.id, done.version, done.total, done.total, {}});
}

FakeRendezvous::Bytes FakeRendezvous::read(const rc::ListRead& request) {
  const auto held = lists_.find(request.id);
  // Version 0 with total 0 stands for a list that is not held.
  if (held == lists_.end()) return rc::encode(rc::ListChunk{request.id, 0, 0, 0, {}});
  const Bytes& blob = held->second.blob;
  // Both ends are clamped to the blob. With 2500 bytes and a chunk size of 1000, offset 2000 gives
  // the last 500, and offset 9000 gives an empty chunk at 2500.
  const std::size_t from = std::min<std::size_t>(request.offset, blob.size());
  const std::size_t to = std::min(blob.size(), from + chunk_size_);
  return rc::encode(rc::ListChunk{request.id, held->second.version, static_cast<std::uint32_t>(blob.size()),
                                  static_cast<std::uint32_t>(from), Bytes(blob.begin() + from, blob.begin() + to)});
}

}  // namespace nimbrel::fakeserver
