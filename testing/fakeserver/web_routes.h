#pragma once
// The web side, for captures of pages, PDFs and videos:
//   GET /web/{file}                     → the page a test set for that path, else the file of
//                                         that name below the web root (404 when none)
//   GET /oembed?format=json&url={u}     → the oEmbed answer a test set (404 when none)
//   GET /api/oembed.json?url={u}        → the same answer
// A page can lie about its length, leave it out (chunked), be cut or stall after N bytes, or
// redirect anywhere (a Location of any text: loopback, file:, a loop back to itself). The
// raw query of every request stays in the request log.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

struct WebPage {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";  // empty: no Content-Type
  std::string body;
  std::optional<std::string> location;          // sent as Location (with a 3xx status)
  std::optional<std::uint64_t> declared_length; // Content-Length in place of the true one
  bool chunked = false;                         // no Content-Length at all
  std::optional<std::size_t> cut_after;         // the connection ends after N body bytes
  std::optional<std::size_t> stall_after;       // N body bytes, then silence until the server stops
  std::multimap<std::string, std::string> headers;  // more headers, e.g. Content-Encoding
};

struct WebData {
  std::filesystem::path root;               // fixtures served by file name
  std::map<std::string, WebPage> pages;     // path below /web/ → page
  std::optional<WebPage> oembed;            // the answer of both oEmbed routes
};

void change_web_data(FakeServer& server, const std::function<void(WebData&)>& change);
inline void set_web_page(FakeServer& server, std::string path, WebPage page) {
  change_web_data(server, [&](WebData& w) { w.pages[path] = std::move(page); });
}
inline void set_oembed_answer(FakeServer& server, WebPage answer) {
  change_web_data(server, [&](WebData& w) { w.oembed = std::move(answer); });
}

}  // namespace nimbrel::fakeserver
