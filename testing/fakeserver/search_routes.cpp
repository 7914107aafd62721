/*
 * Answers vault searches with hits planted beforehand and keeps a log of what was asked. The
 * setter, the log reader and the route share one SearchHits extension of the server, reached
 * inside with_model.
 */
#include "testing/fakeserver/search_routes.h"

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

void set_search_hits(FakeServer& s, const std::string& vault_id, nlohmann::json hits) {
  s.with_model([&](Model&) { s.extension<SearchHits>().hits[vault_id] = std::move(hits); });
}

std::vector<SearchHits::Asked> searches_asked(FakeServer& s) {
  return s.with_model([&](Model&) { return s.extension<SearchHits>().asked; });
}

void install_search_routes(FakeServer& s) {
  s.on("GET", std::string(SEARCH_ROUTE), [&s](const Request& req, Response& res) {
    auto caller = s.authorize(req, res);
    if (!caller) return;
    s.with_model([&](Model& m) {
      if (!member_vault(m, *caller, req.captures[0], Role::view, res)) return;
      auto& state = s.extension<SearchHits>();
      // Logged after the membership check, so a refused search does not appear, while one without
      // planted hits does.
      state.asked.push_back({req.captures[0], req.query});
      const auto it = state.hits.find(req.captures[0]);
      nlohmann::json hits = it == state.hits.end() ? nlohmann::json::array() : it->second;
      res.json(200, nlohmann::json{{"hits", std::move(hits)}}.dump());
    });
  });
}

}  // namespace nimbrel::fakeserver
