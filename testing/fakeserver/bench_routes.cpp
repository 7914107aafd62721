// A blob route for transfer baselines: PUT /bench/blob/{name} hashes and keeps the bytes,
// GET gives them back. No token: it stands for a plain file server.
#include <map>

#include "libs/contracts/content_hash.h"
#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

namespace {
struct Blobs {
  std::map<std::string, std::shared_ptr<const std::string>> bytes;
};
}  // namespace

void install_bench_routes(FakeServer& s) {
  s.on("PUT", "/bench/blob/([^/]+)", [&s](const Request& req, Response& res) {
    auto hash = contracts::hash_bytes(req.body);
    auto bytes = std::make_shared<const std::string>(req.body);
    s.with_model([&](Model&) { s.extension<Blobs>().bytes[req.captures[0]] = std::move(bytes); });
    res.json(200, "{\"hash\":\"" + hash.as_str() + "\"}");
  });
  s.on("GET", "/bench/blob/([^/]+)", [&s](const Request& req, Response& res) {
    auto bytes = s.with_model([&](Model&) -> std::shared_ptr<const std::string> {
      auto& blobs = s.extension<Blobs>().bytes;
      auto found = blobs.find(req.captures[0]);
      return found == blobs.end() ? nullptr : found->second;
    });
    if (!bytes) return write_error(res, 404, "not_found", "no such blob");
    res.status = 200;
    res.content_type = "application/octet-stream";
    res.body = *bytes;
  });
}

}  // namespace nimbrel::fakeserver
