/*
 * Turns a request into a configured curl handle and carries what curl reports back to the caller.
 * build_transfer() validates the request, then sets the options and registers callbacks that pass
 * header lines and body bytes to the Transfer. header_line() gathers heads until a final one ends,
 * and body_bytes() then collects the body whole or feeds it to a stream's reader. succeed() or
 * fail() delivers the outcome. The stream's mutex guards the state shared with the consumer, and
 * completions are called after it is released.
 */
#include "platform/http/transfer.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/http/curl_api.h"
#include "platform/http/curl_error.h"
#include "platform/http/policy_socket.h"
#include "platform/http/tls_profile.h"

namespace nimbrel::http::detail {

namespace {

// Line ends are stripped only at the back. The result points into the caller's text and must not
// outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// "HTTP/1.1 200 OK", "HTTP/2 404"
int parse_status(std::string_view line) {
  // Reads exactly three digits after the first space: "HTTP/2 404" gives 404, while a line without
  // a space or with "2x0" gives 0, meaning no status.
  auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  auto rest = line.substr(space + 1);
  int status = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), status);
  if (ec != std::errc() || end != rest.data() + 3) return 0;
  return status;
}

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->header_line(std::string_view(data, size * count));
  // curl takes any other count as a failure and ends the transfer, so even ignored lines are
  // reported as consumed.
  return size * count;
}

// A connection's socket is closed on exec, so that no program this process starts (a web
// view's helpers, an opener) holds it.
int close_on_exec_callback(void*, curl_socket_t fd, curlsocktype) {
  // The present flags are read first so that adding close-on-exec keeps the others. A failure
  // makes curl give up this connection.
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) return CURL_SOCKOPT_ERROR;
  return CURL_SOCKOPT_OK;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  return static_cast<Transfer*>(user)->body_bytes(data, size * count);
}

long to_curl_ms(std::chrono::milliseconds ms) {
  // The lower bound is 1 because curl reads 0 as "no limit" or "use the default"; a timeout of 0
  // ms therefore becomes 1 ms.
  auto n = std::clamp<std::chrono::milliseconds::rep>(ms.count(), 1, std::numeric_limits<long>::max());
  return static_cast<long>(n);
}

Error invalid(std::string_view what) {
  return Error{ErrorKind::invalid_request, Stage::build, "invalid request: " + std::string(what)};
}

// Scheme http or https and a host; the URL is kept out of every text.
Result<std::string, Error> check_url(const std::string& url) {
  CURLU* u = curl().url();
  if (u == nullptr) return fail(Error{ErrorKind::other, Stage::build, "out of memory"});
  std::string query;
  // Every exit after the handle exists goes through here, so it is freed on success and failure
  // alike.
  auto done = [&](Result<std::string, Error> r) {
    curl().url_cleanup(u);
    return r;
  };
  // With no flags curl does not guess a scheme, so a bare "host/path" is rejected.
  if (curl().url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return done(fail(invalid("URL not acceptable")));
  char* part = nullptr;
  if (curl().url_get(u, CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return done(fail(invalid("URL not acceptable")));
  std::string scheme(part);
  curl().free(part);
  if (scheme != "http" && scheme != "https") return done(fail(invalid("URL scheme is not http or https")));
  part = nullptr;
  if (curl().url_get(u, CURLUPART_HOST, &part, 0) != CURLUE_OK || part == nullptr || *part == '\0') {
    curl().free(part);
    return done(fail(invalid("URL has no host")));
  }
  curl().free(part);
  part = nullptr;
  // A URL without a query is fine and leaves the result empty. Strings from url_get belong to the
  // caller and go back through curl's own free.
  if (curl().url_get(u, CURLUPART_QUERY, &part, 0) == CURLUE_OK && part != nullptr) query = part;
  curl().free(part);
  return done(query);
}

}  // namespace

Transfer::~Transfer() { release_curl(); }

void Transfer::release_curl() noexcept {
  // The handle goes first: curl does not copy the two lists, so they must live as long as the
  // handle may use them. Nulling each pointer makes a second call, such as the destructor's, do
  // nothing.
  if (easy != nullptr) curl().easy_cleanup(easy);
  easy = nullptr;
  if (header_list != nullptr) curl().slist_free_all(header_list);
  header_list = nullptr;
  if (connect_to != nullptr) curl().slist_free_all(connect_to);
  connect_to = nullptr;
}

void Transfer::header_line(std::string_view line) {
  if (head_done) return;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new answer: an interim 1xx, a redirect that curl follows, or the final one.
    head.headers.clear();
    // Dropping the earlier headers keeps one answer's fields out of the next: after a 100 and then
    // a 200, only the 200's remain.
    head.status = parse_status(trim(line));
    return;
  }
  std::string_view content = trim(line);
  if (content.empty()) {
    // A blank line ends a head, but not always the final one. With follow set, a 302 with Location
    // "/b" is passed over and the next status line starts afresh, while a 304 without Location is
    // final.
    if (head.status >= 100 && head.status < 200) return;
    // curl follows every 3xx that names a non-empty Location; its head is not ours.
    if (follow && head.status >= 300 && head.status < 400) {
      auto location = head.header("Location");
      if (location && !trim(*location).empty()) return;
    }
    finish_head();
    return;
  }
  // This tests the raw line, because content has already lost its leading blanks. "X: a" followed
  // by "  b" becomes the value "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
    auto& last = head.headers.back().value;  // obsolete line folding
    last += ' ';
    last += content;
    return;
  }
  auto colon = content.find(':');
  if (colon == std::string_view::npos) return;
  // Only the first colon splits, so a value such as a URL keeps its own colons.
  head.headers.push_back({std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1)))});
}

void Transfer::finish_head() {
  head_done = true;
  if (mode == Mode::streamed && on_head) {
    // The callback is moved out and cleared before the call, so it cannot run twice even if the
    // call leads back here. In whole mode the head waits for succeed().
    auto done = std::move(on_head);
    on_head = nullptr;
    done(head);
  }
}

std::size_t Transfer::body_bytes(const char* data, std::size_t size) {
  if (size == 0) return 0;
  // Body bytes mean that the head is over, even if header_line() was still holding it back.
  if (!head_done) finish_head();
  if (mode == Mode::whole) {
    whole_body.append(data, size);
    return size;
  }
  Completion<ChunkResult> reader;
  std::string chunk;
  {
    std::lock_guard lock(stream.mutex);
    if (stream.finished) return 0;  // the consumer gave up: curl ends the transfer
    // The limit is checked before appending, and a block is never split, so pending can pass it by
    // up to one block: with a limit of 65536, 65535 pending bytes plus 16384 new ones make 81919.
    if (stream.pending.size() >= buffer_limit) {
      stream.paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes and offers them again on resume
    }
    stream.pending.append(data, size);
    if (stream.reader) {
      reader = std::move(stream.reader);
      stream.reader = nullptr;
      // A waiting reader takes everything pending at once, which leaves the buffer empty for the
      // next block.
      chunk.swap(stream.pending);
    }
  }
  // Called without the lock, since a reader that asks for more straight away would otherwise block
  // on the same mutex.
  if (reader) reader(std::optional<std::string>(std::move(chunk)));
  return size;
}

void Transfer::succeed(long status) {
  // Covers a transfer that ended without a final head being recognised. curl's own status fills in
  // only when no status line was parsed.
  if (!head_done) {
    if (head.status == 0) head.status = static_cast<int>(status);
    finish_head();
  }
  if (mode == Mode::whole) {
    Response response;
    // Moves the head into the base part of the response; head must not be used after this.
    static_cast<ResponseHead&>(response) = std::move(head);
    response.body = std::move(whole_body);
    auto done = std::move(on_response);
    on_response = nullptr;
    if (done) done(std::move(response));
    return;
  }
  Completion<ChunkResult> reader;
  {
    std::lock_guard lock(stream.mutex);
    stream.finished = true;
    reader = std::move(stream.reader);
    stream.reader = nullptr;
  }
  // An empty optional tells the reader that the body ended normally.
  if (reader) reader(std::optional<std::string>());
}

// The error goes to whoever is waiting: the response callback in whole mode, the head callback if
// the head is not out yet, otherwise the stream's reader.
void Transfer::fail(Error error) {
  if (mode == Mode::whole) {
    auto done = std::move(on_response);
    on_response = nullptr;
    // The qualified name is needed because the member fail() hides the free function.
    if (done) done(nimbrel::fail(std::move(error)));
    return;
  }
  if (!head_done) {
    head_done = true;
    {
      std::lock_guard lock(stream.mutex);
      stream.finished = true;
      // A copy, because the error itself is moved into the head callback below.
      stream.failure = error;
    }
    auto done = std::move(on_head);
    on_head = nullptr;
    if (done) done(nimbrel::fail(std::move(error)));
    return;
  }
  Completion<ChunkResult> reader;
  std::optional<Error> failure;
  {
    std::lock_guard lock(stream.mutex);
    if (!stream.failure) stream.failure = std::move(error);  // a cancel by the consumer came first
    stream.finished = true;
    // Copied rather than moved, so the stream still holds the failure for later reads, even when
    // no reader is waiting now.
    failure = stream.failure;
    reader = std::move(stream.reader);
    stream.reader = nullptr;
  }
  if (reader) reader(nimbrel::fail(std::move(*failure)));
}

Result<std::shared_ptr<Transfer>, Error> build_transfer(const Settings& settings, Request request, Mode mode,
                                                        std::uint64_t id) {
  const ClientOptions& o = settings.options;
  // Method, URL and headers are checked before any curl handle is made, so a bad request fails
  // early.
  if (!is_token(request.method)) return fail(invalid("method not acceptable"));
  auto query = check_url(request.url);
  if (!query) return fail(query.error());
  for (const auto& h : request.headers) {
    if (!is_token(h.name)) return fail(invalid("header name not acceptable"));
    if (!is_valid_header_value(h.value)) return fail(invalid("header value holds a control character"));
  }

  auto t = std::make_shared<Transfer>();
  t->id = id;
  t->mode = mode;
  // With a limit of 0 even an empty buffer would count as full and the stream would pause for
  // good.
  t->buffer_limit = std::max<std::size_t>(o.stream_buffer_bytes, 1);
  t->follow = request.follow_redirects.value_or(o.follow_redirects);
  // The body must live in the Transfer, because curl is given a pointer to its bytes and reads
  // them during the transfer.
  t->body = std::move(request.body);
  t->trust = settings.trust;
  t->policy = std::move(request.address_policy);
  // A request with an address policy never follows redirects, even if the caller asked for it; a
  // 3xx is then reported as the answer.
  if (t->policy) t->follow = false;
  t->url = std::move(request.url);
  t->query = std::move(*query);
  t->easy = curl().easy_init();
  if (t->easy == nullptr) return fail(Error{ErrorKind::other, Stage::build, "out of memory"});

  CURL* e = t->easy;
  bool ok = true;
  // After one failure ok stays false and later options are skipped, so a single check at the end
  // suffices. The value keeps its type through a variadic call, which is why numbers are passed as
  // long.
  auto set = [&](CURLoption opt, auto value) { ok = ok && curl().easy_setopt(e, opt, value) == CURLE_OK; };

  // A request to a mapped loopback authority is sent as to the origin it stands for, over a
  // connection to the loopback address: the certificate and Host checked are the origin's.
  if (t->url.starts_with("https://")) {
    const std::size_t start = 8;
    const std::size_t end = std::min(t->url.find_first_of("/?#", start), t->url.size());
    const std::string authority = t->url.substr(start, end - start);
    std::optional<std::string> origin;
    {
      std::lock_guard lock(settings.connect_map->mutex);
      if (auto at = settings.connect_map->origins.find(authority); at != settings.connect_map->origins.end()) {
        origin = at->second;
      }
    }
    if (origin) {
      std::string host_port = origin->substr(8);
      if (host_port.rfind(':') == std::string::npos || host_port.back() == ']') host_port += ":443";
      t->url = *origin + t->url.substr(end);
      t->connect_to = curl().slist_append(nullptr, (host_port + ":" + authority).c_str());
      if (t->connect_to == nullptr) return fail(Error{ErrorKind::other, Stage::build, "out of memory"});
      set(CURLOPT_CONNECT_TO, t->connect_to);
    }
  }
  set(CURLOPT_URL, t->url.c_str());
  set(CURLOPT_PRIVATE, static_cast<void*>(t.get()));
  set(CURLOPT_ERRORBUFFER, t->error_buffer);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &header_callback);
  set(CURLOPT_HEADERDATA, static_cast<void*>(t.get()));
  set(CURLOPT_WRITEFUNCTION, &write_callback);
  set(CURLOPT_WRITEDATA, static_cast<void*>(t.get()));
  set(CURLOPT_SOCKOPTFUNCTION, &close_on_exec_callback);

  if (o.version == HttpVersion::http1_only) {
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  } else {
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_PIPEWAIT, 1L);  // share one HTTP/2 connection rather than open another
  }

  set(CURLOPT_FOLLOWLOCATION, t->follow ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, o.max_redirects);
  // The request's own value wins over the client's; if neither is set, curl's default stays.
  if (auto ct = request.connect_timeout ? request.connect_timeout : o.connect_timeout) {
    set(CURLOPT_CONNECTTIMEOUT_MS, to_curl_ms(*ct));
  }
  if (auto total = request.timeout ? request.timeout : o.timeout) set(CURLOPT_TIMEOUT_MS, to_curl_ms(*total));
  // curl gives up when the speed stays below the limit for this many seconds. Both values are kept
  // at 1 or more, since 0 would turn the check off.
  if (auto stall = request.stall_timeout ? request.stall_timeout : o.stall_timeout) {
    set(CURLOPT_LOW_SPEED_LIMIT, std::max(1L, request.min_bytes_per_second.value_or(o.min_bytes_per_second)));
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::chrono::seconds::rep>(1, stall->count())));
  }

  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_CIPHER_LIST, kTls12Ciphers);
  set(CURLOPT_TLS13_CIPHERS, kTls13Ciphers);
  set(CURLOPT_SSL_EC_CURVES, kGroups);
  set(CURLOPT_SSL_VERIFYPEER, o.insecure ? 0L : 1L);
  set(CURLOPT_SSL_VERIFYHOST, o.insecure ? 0L : 2L);
  // curl gets a bare pointer; the shared pointer in the Transfer keeps the certificates alive.
  if (t->trust) {
    set(CURLOPT_SSL_CTX_FUNCTION, &add_trust_callback);
    set(CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(t->trust.get())));
  }

  const std::string& method = request.method;
  // A POST without a body still sends an empty one, and a HEAD drops any body it was given.
  const bool posts_fields = method != "HEAD" && (t->body || method == "POST");
  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !t->body) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    // Other methods only replace the word in the request line. PUT with a body is sent as posted
    // fields under the name PUT; DELETE without one sends no body.
    if (method == "POST") {
      set(CURLOPT_POST, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, method.c_str());  // curl copies it
    }
    if (posts_fields) {
      // Static, because curl keeps the pointer after this function returns.
      static const std::string empty;
      const std::string& bytes = t->body ? *t->body : empty;
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
      set(CURLOPT_POSTFIELDS, bytes.data());
    }
  }

  auto append = [&](const std::string& line) {
    // A failed append leaves the old list intact, so header_list is replaced only on success and
    // can still be freed.
    curl_slist* next = curl().slist_append(t->header_list, line.c_str());
    if (next == nullptr) ok = false;
    else t->header_list = next;
  };
  for (const auto& h : request.headers) {
    append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);  // "Name;" sends an empty value
  }
  // curl would otherwise add a form content type to bodies and "Expect:
  // 100-continue" to large ones; the caller's headers are all that is sent.
  if (posts_fields && !find_header(request.headers, "Content-Type")) append("Content-Type:");
  if (!find_header(request.headers, "Expect")) append("Expect:");
  set(CURLOPT_HTTPHEADER, t->header_list);
  if (t->policy) ok = ok && apply_address_policy(*t);

  // Returning here drops the last reference to the Transfer, whose destructor frees the handle and
  // lists.
  if (!ok) return fail(Error{ErrorKind::setup, Stage::build, "the HTTP library refused a setting"});
  return t;
}

}  // namespace nimbrel::http::detail
