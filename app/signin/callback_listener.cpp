/*
 * Waits on the loopback addresses for the browser to return from a sign-in and passes the query it
 * brings to the sign-in tool. callback_listener takes sockets that bind_callback_sockets has
 * already opened and runs one accept_loop for each. Every accepted connection within the limit
 * gets a task that reads the request head, checks it, delivers the query and answers with an HTML
 * page. The tasks share one Listening, whose `once` flag lets a single callback through and whose
 * `stop` channel ends the listener after it.
 */
#include "app/signin/callback_listener.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/json/record.h"
#include "platform/codec/percent.h"
#include "platform/crypto/compare.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::signin {

namespace {

// The "signin" event of a callback that came, with the provider's status when it gave one.
struct CallbackEvent {
  std::string type = "signin";
  std::string session;
  std::string kind = "callback";
  bool ok = false;
  std::optional<std::uint64_t> status{};
};
constexpr auto json_record(json::tag_t<CallbackEvent>) {
  return json::record("CallbackEvent", json::required("type", &CallbackEvent::type),
                      json::required("session", &CallbackEvent::session),
                      json::required("kind", &CallbackEvent::kind), json::required("ok", &CallbackEvent::ok),
                      json::optional("status", &CallbackEvent::status));
}

namespace asio = runtime::asio;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;
// Awaited operations return their error code in a tuple instead of throwing it.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t read_size = 2048;
constexpr std::size_t head_limit = 16384;
// Covers the whole head and not each read, so a client that sends a byte now and then is cut off
// as well.
constexpr auto head_time = 10s;
// A browser opens a few connections; more at once are someone holding the port's room.
constexpr std::size_t connection_limit = 32;
// After a failed accept (descriptors run out), before the next one.
constexpr auto accept_pause = 50ms;

// Apostrophes stay as they are, so the result suits element text and double-quoted attributes but
// not single-quoted ones.
std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The first `count` characters of valid UTF-8.
std::string_view first_characters(std::string_view text, std::size_t count) {
  // Counts characters but advances by their length in bytes, so the cut never falls inside a
  // multi-byte sequence. A shorter text comes back whole.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += unicode::decode_utf8_char(text, pos).length;
  return text.substr(0, pos);
}

// What one listener and its connection tasks share.
struct Listening {
  Listening(std::string session, SigninSender sender, SharedState state, std::string expected_state,
            runtime::ChannelSender<int> stop)
      : session(std::move(session)), sender(std::move(sender)), state(std::move(state)),
        expected_state(std::move(expected_state)), stop(std::move(stop)) {}

  const std::string session;
  SigninSender sender;
  const SharedState state;
  const std::string expected_state;
  runtime::ChannelSender<int> stop;
  std::atomic<bool> once{false};
  // Served and closed on the listener's strand only.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;

  void add(runtime::TaskHandle<void> task) {
    std::lock_guard lock(mutex);
    // Dropping finished tasks here keeps the list from growing with every connection the listener
    // has ever had.
    std::erase_if(tasks, [](const runtime::TaskHandle<void>& t) { return t.is_finished(); });
    tasks.push_back(std::move(task));
  }
  std::size_t being_served() {
    std::lock_guard lock(mutex);
    // Finished tasks must go before counting, or they would use up the connection limit.
    std::erase_if(tasks, [](const runtime::TaskHandle<void>& t) { return t.is_finished(); });
    return tasks.size();
  }
  void abort_all() {
    std::vector<runtime::TaskHandle<void>> running;
    {
      std::lock_guard lock(mutex);
      // The handles are taken out under the lock and aborted after it is released, so nothing an
      // abort sets off can block on this mutex.
      running.swap(tasks);
    }
    for (auto& task : running) task.abort();
  }

 private:
  std::mutex mutex;
  std::vector<runtime::TaskHandle<void>> tasks;
};

// The request head: complete once CR LF CR LF is in the buffer; none at the end of the
// stream, a read error or more than 16384 bytes without it.
asio::awaitable<std::optional<std::string>> read_head(tcp::socket& socket) {
  std::string buffer;
  std::array<char, read_size> area{};
  for (;;) {
    auto read = socket.async_read_some(asio::buffer(area), use_tuple);
    auto [ec, n] = co_await std::move(read);
    if (ec || n == 0) co_return std::nullopt;
    // The blank line may be split between reads, so the search starts three bytes before the new
    // data. If the buffer ends in CR LF CR and the next read starts with LF, the match is still
    // found, and older bytes are not searched again.
    const std::size_t from = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    buffer.append(area.data(), n);
    // Bytes that arrived after the blank line in the same read are returned too. parse_head takes
    // its fields from the first line, but its UTF-8 check covers them all.
    if (buffer.size() >= 4 && buffer.find("\r\n\r\n", from) != std::string::npos) co_return buffer;
    // Checked after appending, so the buffer can pass the limit by up to one read, and a head
    // completed by that read is still accepted.
    if (buffer.size() > head_limit) co_return std::nullopt;
  }
}

struct RequestLine {
  std::string method;
  std::string path;
  std::string query;
};

std::optional<RequestLine> parse_head(std::string_view head) {
  if (!unicode::is_valid_utf8(head)) return std::nullopt;
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view target = line.substr(first + 1);
  // What follows the second space is dropped unchecked: "GET /callback?state=a HTTP/1.1" gives the
  // method GET, the path "/callback" and the query "state=a".
  target = target.substr(0, target.find(' '));
  RequestLine request{std::string(line.substr(0, first)), std::string(target), {}};
  if (const auto q = target.find('?'); q != std::string_view::npos) {
    request.path = std::string(target.substr(0, q));
    request.query = std::string(target.substr(q + 1));
  }
  return request;
}

asio::awaitable<void> write_response(tcp::socket& socket, std::uint16_t status, std::string_view reason,
                                     std::string body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  head += "Content-Type: text/html; charset=utf-8\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  // asio::buffer does not own its bytes; head and body live in this coroutine's frame and so
  // outlast both writes. Write errors are ignored, so the caller goes on to report the sign-in
  // even if the browser has left.
  auto write_head = asio::async_write(socket, asio::buffer(head), use_tuple);
  (void)co_await std::move(write_head);
  auto write_body = asio::async_write(socket, asio::buffer(body), use_tuple);
  (void)co_await std::move(write_body);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

bool state_matches(std::string_view query, const std::string& expected) {
  const auto given = query_value(query, "state");
  // A state that is missing or cannot be decoded counts as a mismatch.
  if (!given) return false;
  const auto* a = reinterpret_cast<const std::uint8_t*>(given->data());
  const auto* b = reinterpret_cast<const std::uint8_t*>(expected.data());
  // The comparison takes the same time wherever the first difference is, so its duration does not
  // tell how much of a wrong state was right.
  return crypto::constant_time_equal({a, given->size()}, {b, expected.size()});
}

// An answer in the form result_page reads, for when the tool's own is not available. It has no
// status, so answer_ok is false and the page shows the text as the error.
nlohmann::json made_up(std::string text) { return nlohmann::json{{"error", std::move(text)}}; }

asio::awaitable<void> handle_callback_connection(tcp::socket socket, std::shared_ptr<Listening> listening) {
  auto reading = read_head(socket);
  auto bounded = runtime::with_timeout(head_time, std::move(reading));
  auto head = co_await std::move(bounded);
  // The outer check covers the time limit, the inner one read_head giving up. Either way the
  // connection closes without a response.
  if (!head || !*head) co_return;
  const auto request = parse_head(**head);
  if (!request) co_return;
  // A wrong state gets the same 404 as an unknown path. This comes before the `once` check, so
  // stray requests do not use up the one callback.
  if (request->method != "GET" || request->path != "/callback" || request->query.empty() ||
      !state_matches(request->query, listening->expected_state)) {
    auto answer = write_response(socket, 404, "Not Found", "Not found");
    co_await std::move(answer);
    co_return;
  }
  // exchange sets the flag and returns its old value in one step, so of two callbacks arriving
  // together just one goes on. The flag is not reset, so a failed delivery uses it up too.
  if (listening->once.exchange(true)) {
    auto page = result_page(made_up("this sign-in already came back once"));
    auto answer = write_response(socket, 409, "Conflict", std::move(page.html));
    co_await std::move(answer);
    co_return;
  }
  auto delivery = deliver_callback(listening->sender, request->query);
  auto delivered = co_await std::move(delivery);
  nlohmann::json answer;
  if (delivered) {
    answer = std::move(*delivered);
  } else if (delivered.error() == DeliveryFailure::queue_closed) {
    answer = made_up("the sign-in pane has closed");
  } else {
    // Stands for both timed_out and reply_closed.
    answer = made_up("the sign-in tool did not answer in time");
  }
  const bool ok = answer_ok(answer);
  auto page = result_page(answer);
  // The phrase follows `ok`, the same test by which result_page sets 502, so the number and the
  // phrase agree.
  auto respond = write_response(socket, page.status, ok ? "OK" : "Bad Gateway", std::move(page.html));
  co_await std::move(respond);
  // The event goes out once the browser has been answered. Its status is the tool's own and is
  // absent for a made-up answer.
  listening->state->events->emit(*json::to_value(CallbackEvent{
      .session = listening->session, .ok = ok, .status = answer_status(answer)}));
  boost::system::error_code ignored;
  socket.close(ignored);
  // This has to come last: the listener then ends and aborts the connection tasks, this one
  // included, so a step placed after it might not run.
  auto stopping = listening->stop.send(0);
  (void)co_await std::move(stopping);
}

// `listening` owns the acceptor behind the reference, so the loop's share in it keeps the
// reference valid after callback_listener has returned.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<Listening> listening) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Catches a close that came while the loop was not waiting in async_accept; operation_aborted
    // below reports one that came during the wait.
    if (!acceptor.is_open()) co_return;
    auto accepting = acceptor.async_accept(use_tuple);
    auto [ec, socket] = co_await std::move(accepting);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Without the pause, a lasting error would make the loop spin.
      auto nap = runtime::sleep_for(accept_pause);
      if (!co_await std::move(nap)) co_return;
      continue;
    }
    // The count is shared by both accept loops. With 32 connections being served, the next is
    // accepted and closed at once instead of being left waiting.
    if (listening->being_served() >= connection_limit) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto serve = handle_callback_connection(std::move(socket), listening);
    listening->add(runtime::spawn_task(executor, std::move(serve)));
  }
}

}  // namespace

std::optional<std::uint64_t> answer_status(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("status");
  if (it == answer.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A JSON number built from a signed integer is not stored as unsigned, so it needs this second
  // test. Negative numbers, fractions and texts give none.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

bool answer_ok(const nlohmann::json& answer) {
  const auto status = answer_status(answer);
  // Redirects count as success: 302 passes and 400 does not. An answer without a status is a
  // failure.
  return status && *status >= 200 && *status <= 399;
}

ResultPage result_page(const nlohmann::json& answer) {
  ResultPage page;
  std::string title;
  std::string message;
  if (answer_ok(answer)) {
    title = "Signed in";
    message = "Signed in \u2014 you can go back to Nimbrel.";
  } else {
    // The page is sent with 502 whatever failing status the tool gave.
    page.status = 502;
    title = "Sign-in failed";
    std::string_view detail;
    if (answer.is_object()) {
      const auto error = answer.find("error");
      const auto body = answer.find("body");
      if (error != answer.end() && error->is_string()) {
        detail = error->get_ref<const std::string&>();
      } else if (body != answer.end() && body->is_string()) {
        // Used when there is no error text, and cut short because a body can be a whole page.
        detail = first_characters(body->get_ref<const std::string&>(), 500);
      }
    }
    detail = unicode::trim(detail);
    message = "The sign-in tool did not accept the sign-in";
    // A detail that was missing or just white space leaves out the colon, and the sentence still
    // reads well.
    if (!detail.empty()) message += ": " + std::string(detail);
    message += ". Go back to Nimbrel and try again, or paste the code there.";
  }
  // The title is one of two fixed texts. The message may hold text from the tool's answer, so it
  // must be escaped.
  page.html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
              "</title><meta name=\"viewport\" content=\"width=device-width\"></head><body "
              "style=\"font:16px system-ui,sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem\"><h1>" +
              title + "</h1><p>" + escape_html(message) + "</p></body></html>";
  return page;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  // With "=" in the prefix, a search for "state" does not stop at "state2=x".
  const std::string prefix = std::string(key) + "=";
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.starts_with(prefix)) {
      std::string value(piece.substr(prefix.size()));
      // Must come before percent decoding, or a plus sign sent as %2B would turn into a space too:
      // "a+b%2Bc" gives "a b+c".
      std::ranges::replace(value, '+', ' ');
      auto decoded = codec::percent_decode_strict(value);
      // The first piece with the key decides; if it does not decode, later ones are not tried.
      if (!decoded || !unicode::is_valid_utf8(*decoded)) return std::nullopt;
      return decoded;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<CallbackSockets> bind_callback_sockets(const asio::any_io_executor& executor, std::uint16_t port) {
  auto bind = [&](const tcp::endpoint& at) -> std::optional<tcp::acceptor> {
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.open(at.protocol(), ec);
    // Keeps this socket to IPv6 whatever the system's default, apart from the IPv4 one on the same
    // port. Each step runs only while `ec` is clear, so the first failure skips the rest.
    if (!ec && at.protocol() == tcp::v6()) acceptor.set_option(boost::asio::ip::v6_only(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec) return std::nullopt;
    return acceptor;
  };
  auto v4 = bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  if (!v4) return std::nullopt;
  // IPv4 is required but IPv6 is not: if its bind fails, v6 is empty and the listener runs on one
  // socket.
  return CallbackSockets{std::move(*v4), bind(tcp::endpoint(boost::asio::ip::address_v6::loopback(), port))};
}

asio::awaitable<Result<nlohmann::json, DeliveryFailure>> deliver_callback(SigninSender& sender, std::string query,
                                                                         std::chrono::milliseconds limit) {
  // The reply end travels with the message while the other end stays here, which ties the tool's
  // answer to this call.
  auto [reply, answer] = runtime::make_oneshot<nlohmann::json>();
  SigninInput message(std::in_place_type<signin_input::Callback>, std::move(query), std::move(reply));
  auto sending = sender.send(std::move(message));
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(DeliveryFailure::queue_closed);
  auto waiting = answer.receive();
  // The limit covers the wait for the answer, not the send before it.
  auto bounded = runtime::with_timeout(limit, std::move(waiting));
  auto got = co_await std::move(bounded);
  if (!got) co_return fail(DeliveryFailure::timed_out);
  // The wait finished in time, but the reply end was dropped without an answer.
  if (!*got) co_return fail(DeliveryFailure::reply_closed);
  co_return std::move(**got);
}

asio::awaitable<void> callback_listener(CallbackSockets sockets, std::string session, SigninSender sender,
                                        SharedState state, std::string expected_state) {
  // Room for one value lets a connection leave its stop signal without waiting for the listener to
  // receive it.
  auto [stop, stopped] = runtime::make_channel<int>(1);
  auto listening = std::make_shared<Listening>(std::move(session), std::move(sender), std::move(state),
                                               std::move(expected_state), std::move(stop));
  // Whatever ends the listener (a delivery, an abort) closes the sockets and cuts the
  // connections still being served.
  struct Ending {
    std::shared_ptr<Listening> listening;
    ~Ending() {
      for (auto& acceptor : listening->acceptors) {
        boost::system::error_code ignored;
        // Closing makes a pending accept finish with operation_aborted, on which accept_loop
        // returns.
        acceptor->close(ignored);
      }
      listening->abort_all();
    }
  } ending{listening};
  // `ending` already exists here, so leaving at any later point closes these sockets. Each
  // acceptor sits behind a pointer, so its address does not change when the vector grows.
  listening->acceptors.push_back(std::make_unique<tcp::acceptor>(std::move(sockets.v4)));
  if (sockets.v6) listening->acceptors.push_back(std::make_unique<tcp::acceptor>(std::move(*sockets.v6)));
  const auto executor = co_await asio::this_coro::executor;
  for (auto& acceptor : listening->acceptors) {
    auto accepting = accept_loop(*acceptor, listening);
    // The loops are detached and hold their own share of `listening`, so they may finish after
    // this coroutine has.
    asio::co_spawn(executor, std::move(accepting), asio::detached);
  }
  // Waits for the value that handle_callback_connection sends after a delivery, successful or not.
  auto waiting = stopped.receive();
  (void)co_await std::move(waiting);
}

}  // namespace nimbrel::app::signin
