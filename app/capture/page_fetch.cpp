/*
 * Turns a link into what a capture stores, by way of one HTTP response whose body is read in
 * pieces under a cap. The coroutines that answer Gathered open the response with fetch_page,
 * choose a branch by type or first bytes, then read on from that same stream, so bytes already
 * taken must stay in the buffer. Failures become a notice there, while the helpers below them pass
 * errors up. Converting HTML to Markdown is plain synchronous code, and copy_page hands it to the
 * blocking pool.
 */
#include "app/capture/page_fetch.h"

#include <nlohmann/json.hpp>

#include "app/capture/content_type.h"
#include "app/capture/page_charset.h"
#include "app/capture/text_rules.h"
#include "platform/html/markdown.h"
#include "platform/html/readability.h"
#include "platform/http/follow.h"
#include "platform/http/reason_phrase.h"
#include "platform/json/reader.h"
#include "platform/unicode/charset.h"
#include "platform/url/form_urlencoded.h"
#include "platform/url/parse.h"

namespace nimbrel::app::capture {

namespace {

// Whole-number division: the page cap of 10,485,760 gives "larger than 10 MB". A cap that is not a
// multiple of 1,048,576 would be rounded down in the message.
std::string too_large(std::size_t cap) { return "larger than " + std::to_string(cap / 1'048'576) + " MB"; }

// Lower-cases the host so that host_is can compare bytes. A link that does not parse, or has no
// host, gives nothing, which the callers take as "not a video".
std::optional<std::string> lower_host(std::string_view link) {
  auto parsed = url::parse(link);
  if (!parsed || !parsed->host) return std::nullopt;
  std::string host = parsed->hostname();
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return host;
}

bool host_is(std::string_view host, std::string_view name) {
  return host == name || (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.');
}

}  // namespace

asio::awaitable<Result<http::ResponseStream, ShellError>> fetch_page(const WebContext& web, std::string address,
                                                                     int timeout_seconds) {
  http::Request request = http::Request::make("GET", std::move(address));
  request.header("User-Agent", "Nimbrel");
  request.timeout = std::chrono::seconds(timeout_seconds);
  request.address_policy = web.options.policy;
  auto opened = co_await http::open_following(web.client, std::move(request));
  if (!opened) co_return fail(ShellError::unavailable(opened.error().message()));
  const int status = opened->status();
  // A redirect status that open_following still hands back is an error here too, as only 2xx leads
  // on to a body.
  if (status < 200 || status > 299) {
    co_return fail(ShellError::unavailable("HTTP " + std::to_string(status) + " " +
                                           std::string(http::reason_phrase(status).value_or("<unknown status code>"))));
  }
  co_return std::move(*opened);
}

// Leaves `enough` at its default, so the read stops only at the body's end or on an error, and the
// true or false answer carries nothing worth keeping.
asio::awaitable<Result<std::string, ShellError>> read_page_body(http::ResponseStream& response, std::size_t cap) {
  std::string body;
  auto read = co_await read_body_into(response, body, cap);
  if (!read) co_return fail(std::move(read.error()));
  co_return body;
}

// Can be called again on the same response and buffer to carry on where the last call stopped. The
// cap counts everything in `body`, not just what this call adds. After an error the buffer keeps
// what had been read.
asio::awaitable<Result<bool, ShellError>> read_body_into(http::ResponseStream& response, std::string& body,
                                                         std::size_t cap, std::size_t enough) {
  // A declared length past the cap is refused before this call reads a byte. An answer that
  // declares none is caught by the running count below.
  if (auto declared = response.head().content_length(); declared && *declared > cap) {
    co_return fail(ShellError::unavailable(too_large(cap)));
  }
  // An earlier call may have filled the buffer under a larger cap, as copy_page does when it reads
  // the first bytes under pdf_cap and the rest under page_cap.
  if (body.size() > cap) co_return fail(ShellError::unavailable(too_large(cap)));
  // Pieces are appended whole, so `body` may end up longer than `enough`. The false answer means
  // only that enough was read; the stream may have nothing left.
  while (body.size() < enough) {
    auto piece = co_await response.next();
    if (!piece) co_return fail(ShellError::unavailable(piece.error().message()));
    if (!*piece) co_return true;
    // Checked before appending, so the buffer does not grow past the cap by even one piece.
    if (body.size() + (*piece)->size() > cap) co_return fail(ShellError::unavailable(too_large(cap)));
    body += **piece;
  }
  co_return false;
}

// Looks at the path alone: "/a.PDF?x=1" is a PDF link, "/view?file=a.pdf" is not.
bool is_pdf_link(std::string_view link) {
  auto parsed = url::parse(link);
  if (!parsed) return false;
  std::string path = parsed->pathname();
  for (char& c : path) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return path.ends_with(".pdf");
}

bool is_pdf_response(const http::ResponseStream& response) {
  const auto type = response.head().header("Content-Type");
  if (!type) return false;
  for (char c : *type) {
    const auto b = static_cast<unsigned char>(c);
    // A header value with control or non-ASCII bytes is treated as no PDF before any of it is
    // compared.
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  std::string value(*type);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // A prefix test, so parameters after the type make no difference.
  return value.starts_with("application/pdf");
}

namespace {

// Takes the document over, as the extraction consumes it. Trimming serves only to detect an
// article without text; the Markdown itself is returned untrimmed.
Result<PageTitleAndMarkdown, std::string> article_markdown(std::unique_ptr<html::Node> document,
                                                           std::string_view address) {
  auto article = html::extract_article(std::move(document), address);
  if (!article) return fail("the article could not be read (" + article.error() + ")");
  std::string markdown = html::to_markdown(*article->content);
  if (trim_text(markdown).empty()) return fail(std::string("the page has no readable article"));
  return PageTitleAndMarkdown{trim_text(article->title), std::move(markdown)};
}

Result<std::unique_ptr<html::Node>, std::string> parsed(std::string_view html) {
  auto document = html::parse_document(html);
  if (!document) return fail("the article could not be read (" + document.error() + ")");
  return std::move(*document);
}

}  // namespace

// Starts from text already decoded to UTF-8, so no encoding is guessed and a <meta> charset has no
// effect here.
Result<PageTitleAndMarkdown, std::string> page_markdown(std::string_view html, std::string_view address) {
  auto document = parsed(html);
  if (!document) return fail(std::move(document.error()));
  return article_markdown(std::move(*document), address);
}

Result<PageTitleAndMarkdown, std::string> captured_page_markdown(std::string_view bytes,
                                                                 std::optional<std::string_view> transport_label,
                                                                 std::string_view address) {
  const FirstEncoding first = html_first_encoding(bytes, transport_label);
  auto document = parsed(unicode::decode_to_utf8(bytes, first.encoding));
  if (!document) return fail(std::move(document.error()));
  // A guess that a declaration further in contradicts gives way to it: the page is read again.
  if (first.tentative) {
    const auto declared = parsed_meta_encoding(**document);
    // Served as windows-1251 with a late <meta>, a page is first guessed as windows-1252; the
    // names differ, so it is parsed again. Decoding starts over from the original bytes, since the
    // first text was made under the wrong encoding. The second tree is not searched again, which
    // limits this to two parses.
    if (declared && *declared != first.encoding) {
      document = parsed(unicode::decode_to_utf8(bytes, *declared));
      if (!document) return fail(std::move(document.error()));
    }
  }
  return article_markdown(std::move(*document), address);
}

Result<std::string, std::string> text_markdown(std::string_view text) {
  if (trim_text(text).empty()) return fail(std::string("the page has no readable article"));
  // Line ends and NUL as the HTML parser leaves them in a page.
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR and the LF after it count as one line end: "a\r\nb\rc" becomes "a\nb\nc".
    if (text[i] == '\r') {
      lines += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\0') {
      // These are the three UTF-8 bytes of U+FFFD, so the result can outgrow the space reserved.
      lines += "\xEF\xBF\xBD";
    } else {
      lines += text[i];
    }
  }
  return html::code_block(lines, "");
}

asio::awaitable<Gathered> download_pdf(const WebContext& web, std::string link) {
  Gathered out;
  auto notice = [](const ShellError& e) { return "Saved the link only: the PDF could not be downloaded (" + e.message() + ")"; };
  auto response = co_await fetch_page(web, std::move(link), 120);
  if (!response) {
    out.notice = notice(response.error());
    co_return out;
  }
  auto body = co_await read_page_body(*response, pdf_cap);
  if (!body) out.notice = notice(body.error());
  else out.pdf = std::move(*body);
  co_return out;
}

asio::awaitable<Gathered> copy_page(const WebContext& web, std::string link) {
  Gathered out;
  auto fetched = [](const ShellError& e) { return "Saved the link only: the page could not be fetched (" + e.message() + ")"; };
  // The link is copied, not moved, because the conversion further down needs it as the page's
  // address.
  auto response = co_await fetch_page(web, link, 15);
  if (!response) {
    out.notice = fetched(response.error());
    co_return out;
  }
  // Comes before the general sorting by type, which would count a PDF as "other" and keep the link
  // alone.
  if (is_pdf_response(*response)) {
    auto body = co_await read_page_body(*response, pdf_cap);
    if (!body) out.notice = "Saved the link only: the PDF could not be downloaded (" + body.error().message() + ")";
    else out.pdf = std::move(*body);
    co_return out;
  }
  const auto header = response->head().header("Content-Type");
  const auto type = header ? parse_content_type(*header) : std::nullopt;
  const AnswerKind kind = answer_kind(type);
  const auto no_page = [&](std::string_view essence) {
    out.notice = "Saved the link only: the address gives " + std::string(essence) + ", not a web page";
  };
  // Reading type->essence relies on answer_kind giving "other" only for a type that parsed; a
  // missing one counts as a page.
  if (kind == AnswerKind::other) {
    no_page(type->essence);
    co_return out;
  }
  std::string body;
  // An answer that does not say what it is shows it in its first bytes, as a browser reads
  // them: a picture or an archive is no article, and an untyped PDF is kept as a PDF.
  if (kind == AnswerKind::page && type_unknown(type)) {
    // The answer may yet prove to be a PDF, so the larger cap applies: under page_cap, an untyped
    // PDF declaring 30 MB would be refused before its first bytes were seen.
    auto head = co_await read_body_into(*response, body, pdf_cap, sniffed_bytes);
    if (!head) {
      out.notice = fetched(head.error());
      co_return out;
    }
    if (const auto sniffed = sniffed_type(body)) {
      if (*sniffed != "application/pdf") {
        no_page(*sniffed);
        co_return out;
      }
      // The first bytes are already in `body` and cannot be read from the stream twice, so the
      // rest is added behind them.
      auto rest = co_await read_body_into(*response, body, pdf_cap);
      if (!rest) out.notice = "Saved the link only: the PDF could not be downloaded (" + rest.error().message() + ")";
      else out.pdf = std::move(body);
      co_return out;
    }
  }
  // From here the answer is a page or text, and the smaller cap holds, also for bytes read while
  // sniffing. An untyped page declaring 30 MB passes the first read and is refused here.
  if (auto read = co_await read_body_into(*response, body, page_cap); !read) {
    out.notice = fetched(read.error());
    co_return out;
  }
  const std::optional<std::string> charset = type ? type->charset : std::nullopt;
  if (kind == AnswerKind::text) {
    auto text = text_markdown(unicode::decode_to_utf8(body, text_answer_encoding(body, charset)));
    if (!text) out.notice = "Saved the link only: " + text.error();
    else out.copy = std::move(*text);
    co_return out;
  }
  // Decoding and parsing a large page take a while: off the runtime's threads.
  auto job = [bytes = std::move(body), charset, link] { return captured_page_markdown(bytes, charset, link); };
  // The job owns the bytes, the charset and the link, so it borrows nothing from this coroutine's
  // frame. The result has two layers: the outer error is the pool's, the inner one the
  // conversion's own.
  auto converted = co_await web.blocking->run(std::move(job));
  if (!converted) {
    out.notice = "Saved the link only: the article could not be converted (" + converted.error().message() + ")";
    co_return out;
  }
  if (!*converted) {
    out.notice = "Saved the link only: " + converted->error();
    co_return out;
  }
  // An empty title stays unset, so the caller can tell that the page gave none.
  if (!(*converted)->title.empty()) out.title = std::move((*converted)->title);
  out.copy = std::move((*converted)->markdown);
  co_return out;
}

bool is_video_link(std::string_view link) {
  const auto host = lower_host(link);
  if (!host) return false;
  for (std::string_view name : {"youtube.com", "youtu.be", "vimeo.com", "dailymotion.com"}) {
    if (host_is(*host, name)) return true;
  }
  return false;
}

// Covers fewer hosts than is_video_link: a dailymotion.com link is a video but has no endpoint
// here, and fetch_video_details then answers nothing at all, not even a notice.
std::optional<std::string> video_oembed_url(std::string_view link, const WebOptions& options) {
  const auto host = lower_host(link);
  if (!host) return std::nullopt;
  std::string base;
  if (host_is(*host, "youtube.com") || host_is(*host, "youtu.be")) base = options.youtube_oembed;
  else if (host_is(*host, "vimeo.com")) base = options.vimeo_oembed;
  else return std::nullopt;
  // The default YouTube endpoint already has a query, so "&url=" follows; the Vimeo one ends in
  // "?" and takes "url=" directly; an endpoint without a query gets "?" first.
  if (!base.ends_with("?")) base += base.find('?') == std::string::npos ? "?" : "&";
  base += "url=";
  // Encoding keeps the link's own "&" and "=" inside the one url value.
  url::form_urlencode(base, link);
  return base;
}

asio::awaitable<Gathered> fetch_video_details(const WebContext& web, std::string link) {
  Gathered out;
  const auto address = video_oembed_url(link, web.options);
  if (!address) co_return out;
  auto failed = [&](const std::string& message) {
    out.notice = "Saved without the video's details: the lookup failed (" + message + ")";
  };
  auto response = co_await fetch_page(web, *address, 15);
  if (!response) {
    failed(response.error().message());
    co_return out;
  }
  auto body = co_await read_page_body(*response, oembed_cap);
  if (!body) {
    failed(body.error().message());
    co_return out;
  }
  nlohmann::json answer = json::parse_or_discard(*body);
  if (answer.is_discarded()) {
    failed("not oEmbed (the answer is not one JSON value)");
    co_return out;
  }
  // Valid JSON of another shape, such as an array, leaves every detail unset and gives no notice,
  // unlike an answer that does not parse.
  if (!answer.is_object()) co_return out;
  // A key that is missing, not a string or blank after trimming gives nothing, so one odd field
  // does not cost the others.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    std::string v = trim_text(it->get<std::string>());
    if (v.empty()) return std::nullopt;
    return v;
  };
  out.title = text("title");
  out.channel = text("author_name");
  out.thumbnail = text("thumbnail_url");
  co_return out;
}

}  // namespace nimbrel::app::capture
