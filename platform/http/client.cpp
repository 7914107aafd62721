/*
 * Runs HTTP exchanges on a worker engine and hands their results to awaiting coroutines on the
 * coroutines' own executors. send() and open() take the same path: start the engine, build a
 * transfer, store a completion in it, then add it to the engine. open() completes at the head and
 * passes the transfer to a ResponseStream, whose next() takes body bytes from the stream state
 * shared with the worker, under that state's mutex. Cancellation slots and a dropped, unfinished
 * stream both end in a cancel request to the engine.
 */
#include "platform/http/client.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <mutex>

#include "platform/http/curl_api.h"
#include "platform/http/curl_error.h"
#include "platform/http/engine.h"
#include "platform/http/tls_trust.h"
#include "platform/http/transfer.h"

namespace nimbrel::http {

namespace asio = boost::asio;
using detail::ChunkResult;
using detail::Completion;
using detail::Engine;
using detail::Transfer;

namespace {

// Wraps an Asio completion handler so that the worker can complete it: the
// handler runs on its own executor, its cancellation slot emptied first.
// The completion counts as outstanding work of that executor until it has
// been posted: otherwise its io_context could finish and be destroyed while
// the worker is still inside the post.
template <class T, class Handler>
Completion<T> make_completion(Handler handler) {
  // The executor is read before the handler is moved into the lambda below. The result is good for
  // one call, since that call moves the handler out.
  auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
  return [work, h = std::move(handler)](T value) mutable {
    asio::post(work, [h = std::move(h), v = std::move(value)]() mutable {
      auto slot = asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::move(h)(std::move(v));
    });
  };
}

// A signal may combine several bits, so the test is for an overlap: partial with total stops the
// operation, none does not.
bool stops(asio::cancellation_type type) {
  using ct = asio::cancellation_type;
  return (type & (ct::terminal | ct::partial | ct::total)) != ct::none;
}

// If the engine is already gone there is nobody to tell, and setting the flag is all that happens.
void request_cancel(const std::weak_ptr<Engine>& engine, const std::shared_ptr<Transfer>& t) {
  t->cancel_requested = true;  // seen by the worker even if the cancel overtakes the add
  if (auto e = engine.lock()) e->cancel(t->id);
}

// Sits in the caller's cancellation slot while send() or open() waits. Both pointers are weak, so
// the slot keeps neither the engine nor the transfer alive, and a late signal finds nothing to
// cancel.
struct CancelTransfer {
  std::weak_ptr<Engine> engine;
  std::weak_ptr<Transfer> transfer;

  void operator()(asio::cancellation_type type) {
    if (!stops(type)) return;
    if (auto t = transfer.lock()) request_cancel(engine, t);
  }
};

// Ends a streamed body from the consumer's side: the waiting reader, if any,
// gets the failure at once, and the worker drops the transfer.
void cancel_stream(const std::weak_ptr<Engine>& engine, const std::shared_ptr<Transfer>& t) {
  Completion<ChunkResult> reader;
  std::optional<Error> failure;
  {
    std::lock_guard lock(t->stream.mutex);
    // Bytes dropped unread make the body incomplete, even if it had all arrived.
    if (!t->stream.failure && (!t->stream.finished || !t->stream.pending.empty())) {
      t->stream.failure = detail::canceled_error(Stage::body);
    }
    t->stream.finished = true;
    t->stream.pending.clear();
    failure = t->stream.failure;
    // Taking the reader out under the lock leaves none behind to be completed a second time. It is
    // called after the lock is released.
    reader = std::move(t->stream.reader);
    t->stream.reader = nullptr;
  }
  if (reader) {
    if (failure) reader(fail(*failure));
    else reader(std::optional<std::string>());
  }
  request_cancel(engine, t);
}

// Unlike CancelTransfer, this goes through cancel_stream, so the waiting next() is answered at
// once and the stream stays ended for later calls.
struct CancelRead {
  std::weak_ptr<Engine> engine;
  std::weak_ptr<Transfer> transfer;

  void operator()(asio::cancellation_type type) {
    if (!stops(type)) return;
    if (auto t = transfer.lock()) cancel_stream(engine, t);
  }
};

// What next() can answer without waiting; asks the worker to resume a
// paused transfer once its backlog is taken.
std::optional<ChunkResult> take_ready(Transfer& t, bool& resume) {
  auto& s = t.stream;
  if (!s.pending.empty()) {
    std::string chunk;
    chunk.swap(s.pending);
    // One pause leads to one resume request, however often the reader comes back before the worker
    // has acted. The caller sends it after releasing the lock.
    if (s.paused && !s.resume_requested) {
      s.resume_requested = true;
      resume = true;
    }
    return ChunkResult(std::move(chunk));
  }
  if (s.finished) {
    if (s.failure) return ChunkResult(fail(*s.failure));
    return ChunkResult(std::optional<std::string>());
  }
  return std::nullopt;
}

// Drops a transfer whose stream never reached the caller (the awaiting
// coroutine was destroyed in between).
struct AbortUnlessKept {
  std::weak_ptr<Engine> engine;
  std::shared_ptr<Transfer> transfer;
  ~AbortUnlessKept() {
    if (transfer) request_cancel(engine, transfer);
  }
};

Error setup_error(std::string text) { return Error{ErrorKind::setup, Stage::build, std::move(text)}; }

}  // namespace

Result<Client, Error> Client::create(ClientOptions options) {
  // Without an extra bundle the trust stays null, curl is not opened here and create() cannot
  // return an error.
  detail::Settings settings{std::move(options), nullptr};
  if (settings.options.extra_ca_file) {
    // Which TLS library curl uses decides whether the bundle can be added: curl is opened now.
    auto api = detail::load_curl();
    if (!api) return fail(setup_error(api.error()));
    if (!detail::curl_uses_openssl()) return fail(setup_error("an extra CA bundle needs curl built with OpenSSL"));
    auto trust = detail::TlsTrust::load(*settings.options.extra_ca_file);
    if (!trust) return fail(trust.error());
    settings.trust = std::move(*trust);
  }
  return Client(std::make_shared<detail::ClientHandle>(std::move(settings)));
}

asio::awaitable<Result<Response, Error>> Client::send(Request request) const {
  using R = Result<Response, Error>;
  // The coroutine holds its own references to the handle and the engine, so both last through the
  // wait even if the Client is destroyed meanwhile.
  auto handle = handle_;
  if (!handle) co_return fail(setup_error("the HTTP client was moved away"));
  auto started = handle->start();
  if (!started) co_return fail(std::move(started.error()));
  std::shared_ptr<Engine> running = std::move(*started);
  auto built = detail::build_transfer(handle->settings, std::move(request), detail::Mode::whole, running->next_id());
  if (!built) co_return fail(std::move(built.error()));
  std::shared_ptr<Transfer> t = std::move(*built);
  std::weak_ptr<Engine> engine = running;
  try {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [&](auto handler) {
          // The order matters: the slot is read before the handler is moved away, and the
          // completion is in place before add(), after which the worker may finish the transfer at
          // any moment.
          auto slot = asio::get_associated_cancellation_slot(handler);
          if (slot.is_connected()) slot.template emplace<CancelTransfer>(engine, t);
          t->on_response = make_completion<R>(std::move(handler));
          running->add(t);
        },
        asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    // Asio refuses to start an operation in a coroutine that is already cancelled.
    co_return fail(detail::canceled_error(Stage::send));
  }
}

asio::awaitable<Result<ResponseStream, Error>> Client::open(Request request) const {
  using R = Result<ResponseHead, Error>;
  auto handle = handle_;
  if (!handle) co_return fail(setup_error("the HTTP client was moved away"));
  auto started = handle->start();
  if (!started) co_return fail(std::move(started.error()));
  std::shared_ptr<Engine> running = std::move(*started);
  auto built = detail::build_transfer(handle->settings, std::move(request), detail::Mode::streamed, running->next_id());
  if (!built) co_return fail(std::move(built.error()));
  std::shared_ptr<Transfer> t = std::move(*built);
  std::weak_ptr<Engine> engine = running;
  // From here on, each early return and the destruction of the suspended coroutine cancel the
  // transfer through this guard.
  AbortUnlessKept guard{engine, t};
  R head = fail(detail::canceled_error(Stage::send));
  try {
    head = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [&](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          if (slot.is_connected()) slot.template emplace<CancelTransfer>(engine, t);
          t->on_head = make_completion<R>(std::move(handler));
          running->add(t);
        },
        asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    co_return fail(detail::canceled_error(Stage::send));
  }
  if (!head) co_return fail(std::move(head.error()));
  ResponseStream stream;
  stream.client_ = handle;
  stream.transfer_ = t;
  stream.head_ = std::move(*head);
  // The stream now owns the transfer and cancels it when dropped, so the guard must let go, or
  // returning would stop the body.
  guard.transfer.reset();
  co_return stream;
}

ResponseStream& ResponseStream::operator=(ResponseStream&& other) noexcept {
  if (this != &other) {
    // Moving over the old pointers would merely drop them, so the transfer this stream held is
    // stopped first. The self-assignment test keeps that from ending the very stream being
    // assigned.
    abort();
    client_ = std::move(other.client_);
    transfer_ = std::move(other.transfer_);
    head_ = std::move(other.head_);
  }
  return *this;
}

ResponseStream::~ResponseStream() { abort(); }

// Does nothing on a default-constructed or moved-from stream, and can be called again.
void ResponseStream::abort() noexcept {
  if (transfer_ && client_) {
    bool running = false;
    {
      std::lock_guard lock(transfer_->stream.mutex);
      // The flag is copied out so that the lock is released before cancel_stream takes the same
      // mutex. A finished transfer needs no cancel.
      running = !transfer_->stream.finished;
    }
    if (running) cancel_stream(client_->engine, transfer_);
  }
  transfer_.reset();
  client_.reset();
}

asio::awaitable<ChunkResult> ResponseStream::next() {
  if (!transfer_ || !client_) co_return fail(Error{ErrorKind::other, Stage::body, "no body to read"});
  // The wait below uses these copies and not the members, because dropping the stream in the
  // middle of a read resets the members while the reader still has to be answered.
  std::shared_ptr<Transfer> t = transfer_;
  std::weak_ptr<Engine> engine = client_->engine;
  bool resume = false;
  std::optional<ChunkResult> ready;
  {
    std::lock_guard lock(t->stream.mutex);
    ready = take_ready(*t, resume);
  }
  if (resume) client_->engine->resume(t->id);
  if (ready) co_return std::move(*ready);

  try {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(ChunkResult)>(
        [&](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          if (slot.is_connected()) slot.template emplace<CancelRead>(engine, t);
          auto done = make_completion<ChunkResult>(std::move(handler));
          bool wake = false;
          // Looking again and storing the reader happen under one lock. Otherwise a chunk that
          // arrived between the two would find no reader, and the coroutine would wait although
          // bytes were ready.
          std::optional<ChunkResult> now;
          {
            std::lock_guard lock(t->stream.mutex);
            now = take_ready(*t, wake);  // the worker may have delivered meanwhile
            if (!now) t->stream.reader = std::move(done);
          }
          if (wake) {
            if (auto e = engine.lock()) e->resume(t->id);
          }
          if (now) done(std::move(*now));
        },
        asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    // The operation never started, so no reader was stored. The stream is ended all the same, and
    // a later next() reports the cancellation too.
    cancel_stream(engine, t);
    co_return fail(detail::canceled_error(Stage::body));
  }
}

}  // namespace nimbrel::http

namespace nimbrel::http {

// A second call for the same authority replaces its origin.
void Client::connect_to(std::string loopback_authority, std::string origin) const {
  auto& map = *handle_->settings.connect_map;
  std::lock_guard lock(map.mutex);
  map.origins.insert_or_assign(std::move(loopback_authority), std::move(origin));
}

void Client::drop_connect_to(std::string_view loopback_authority) const {
  auto& map = *handle_->settings.connect_map;
  std::lock_guard lock(map.mutex);
  // An authority that was never registered is ignored.
  if (auto at = map.origins.find(loopback_authority); at != map.origins.end()) map.origins.erase(at);
}

}  // namespace nimbrel::http
