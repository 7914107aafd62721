/*
 * Serves web pages set by a test, or fixture files from a folder, and can make the transfer
 * misbehave on request. The state sits in a server extension that is read and changed under the
 * model's lock. Each handler copies the page out first and builds the answer after the lock is
 * released. Both oEmbed paths share one handler, so they give the same answer.
 */
#include "testing/fakeserver/web_routes.h"

#include <fstream>
#include <sstream>

namespace nimbrel::fakeserver {

void change_web_data(FakeServer& server, const std::function<void(WebData&)>& change) {
  server.with_model([&](Model&) { change(server.extension<WebData>()); });
}

namespace {

// A fixture's name is one plain file name below the root: no folder steps, nothing hidden.
std::optional<std::string> read_fixture(const std::filesystem::path& root, const std::string& name) {
  // An unset root turns fixtures off.
  if (root.empty() || name.empty() || name.front() == '.' || name.find('/') != std::string::npos) return std::nullopt;
  std::ifstream in(root / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

void answer_page(const WebPage& page, Response& res) {
  res.status = page.status;
  res.content_type = page.content_type;
  res.headers = page.headers;
  if (page.location) res.headers.emplace("Location", *page.location);
  // These cases go out as a stream, without the declared length; the others are sent as a plain
  // body.
  if (page.chunked || page.stall_after || (page.cut_after && !page.declared_length)) {
    auto script = std::make_shared<StreamScript>();
    std::string_view body = page.body;
    // A limit beyond the body is clamped: stalling after 10 bytes of a 4-byte body sends 4 and
    // then hangs.
    if (page.stall_after) body = body.substr(0, std::min(*page.stall_after, body.size()));
    // A 150000-byte body becomes pieces of 65536, 65536 and 18928 bytes.
    for (std::size_t at = 0; at < body.size(); at += 65536) script->pieces.emplace_back(body.substr(at, 65536));
    if (page.cut_after) script->cut_after = page.cut_after;
    script->hang = page.stall_after.has_value();
    res.stream = std::move(script);
    return;
  }
  res.body = page.body;
  if (page.declared_length) res.content_length = page.declared_length;
  if (page.cut_after) {
    // The true length announced, fewer bytes sent: the connection ends early.
    res.content_length = page.declared_length.value_or(page.body.size());
    res.body.resize(std::min(*page.cut_after, res.body.size()));
  }
}

}  // namespace

void install_web_routes(FakeServer& server) {
  server.on("GET", "/web/(.+)", [&server](const Request& req, Response& res) {
    auto page = server.with_model([&](Model&) -> std::optional<WebPage> {
      auto& web = server.extension<WebData>();
      if (auto found = web.pages.find(req.captures[0]); found != web.pages.end()) return found->second;
      auto bytes = read_fixture(web.root, req.captures[0]);
      if (!bytes) return std::nullopt;
      WebPage fixture;
      fixture.body = std::move(*bytes);
      // Other fixtures keep the page's default HTML type, whatever their extension.
      if (req.captures[0].ends_with(".pdf")) fixture.content_type = "application/pdf";
      return fixture;
    });
    if (!page) return write_error(res, 404, "not_found", "no such page");
    answer_page(*page, res);
  });
  auto oembed = [&server](const Request&, Response& res) {
    auto answer = server.with_model([&](Model&) { return server.extension<WebData>().oembed; });
    if (!answer) return write_error(res, 404, "not_found", "no oEmbed answer set");
    answer_page(*answer, res);
  };
  server.on("GET", "/oembed", oembed);
  server.on("GET", "/api/oembed.json", oembed);
}

}  // namespace nimbrel::fakeserver
