#pragma once
// What a captured link brings in: a PDF, a Markdown copy of the page's article, or a video's
// details from its service's oEmbed endpoint. Every request goes through the shared client
// under the capture's address policy, with its own time-out and body cap; none of these steps
// fails a capture, they answer a notice instead.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/http/address_policy.h"
#include "platform/http/client.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::app::capture {

namespace asio = runtime::asio;

// Where capture requests may go and which oEmbed endpoints answer. The commands use the
// defaults; tests point them at their own server.
struct WebOptions {
  std::shared_ptr<const http::AddressPolicy> policy = http::AddressPolicy::public_internet();
  std::string youtube_oembed = "https://www.youtube.com/oembed?format=json";
  std::string vimeo_oembed = "https://vimeo.com/api/oembed.json?";
};

struct WebContext {
  http::Client client;
  std::shared_ptr<runtime::BlockingPool> blocking;
  WebOptions options;
};

inline constexpr std::size_t page_cap = 10'485'760;
inline constexpr std::size_t pdf_cap = 52'428'800;
inline constexpr std::size_t oembed_cap = 1'048'576;

// unavailable errors; "HTTP {code} {reason}" for a status outside 2xx.
asio::awaitable<Result<http::ResponseStream, ShellError>> fetch_page(const WebContext& web, std::string address,
                                                                     int timeout_seconds);
// "larger than {} MB" past the cap, declared or read.
asio::awaitable<Result<std::string, ShellError>> read_page_body(http::ResponseStream& response, std::size_t cap);
// Reads on into `body` until the body ends (true) or `body` holds `enough` bytes (false),
// refused as read_page_body refuses.
asio::awaitable<Result<bool, ShellError>> read_body_into(http::ResponseStream& response, std::string& body,
                                                         std::size_t cap, std::size_t enough = SIZE_MAX);

bool is_pdf_link(std::string_view link);
bool is_pdf_response(const http::ResponseStream& response);

struct PageTitleAndMarkdown {
  std::string title;
  std::string markdown;
};
// Errors: "the article could not be read (…)", "the page has no readable article".
Result<PageTitleAndMarkdown, std::string> page_markdown(std::string_view html, std::string_view address);
// The same for an HTML answer's bytes, read in the encoding page_charset.h decides (again, in
// the one a later <meta> names, when the first was a guess).
Result<PageTitleAndMarkdown, std::string> captured_page_markdown(std::string_view bytes,
                                                                 std::optional<std::string_view> transport_label,
                                                                 std::string_view address);
// A plain-text answer's copy: its lines as one code block. Error: "the page has no readable
// article" for a text of white space alone.
Result<std::string, std::string> text_markdown(std::string_view text);

struct Gathered {
  std::optional<std::string> title;
  std::optional<std::string> copy;
  std::optional<std::string> pdf;
  std::optional<std::string> channel;
  std::optional<std::string> thumbnail;
  std::optional<std::string> notice;
};

asio::awaitable<Gathered> download_pdf(const WebContext& web, std::string link);
// An HTML page is decoded as page_charset.h decides and its article copied; plain text is
// kept as text; any other type keeps the link alone, with a notice naming the type. An answer
// of no known type is first judged by its first bytes (sniffed_type): a PDF is kept as one,
// any other signature keeps the link alone.
asio::awaitable<Gathered> copy_page(const WebContext& web, std::string link);

bool is_video_link(std::string_view link);
std::optional<std::string> video_oembed_url(std::string_view link, const WebOptions& options);
asio::awaitable<Gathered> fetch_video_details(const WebContext& web, std::string link);

}  // namespace nimbrel::app::capture
