#pragma once
// GET {base}/api/v1/vaults/{vault}/search?q&limit&kind: answers {"hits": [...]} with the hits
// the test set for the vault (none set: an empty list), to a member with at least view.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbrel::fakeserver {

class FakeServer;

inline constexpr std::string_view SEARCH_ROUTE = "/api/v1/vaults/([^/]+)/search";

// Per server; reach it as s.with_model([&](Model&) { auto& h = s.extension<SearchHits>(); ... }).
struct SearchHits {
  std::map<std::string, nlohmann::json> hits;  // vault id -> the array answered as "hits"
  // The query of each search asked, in order: q, limit, kind as received (absent: none).
  struct Asked {
    std::string vault;
    std::multimap<std::string, std::string> query;
  };
  std::vector<Asked> asked;
};

// Sets the hits answered for the vault.
void set_search_hits(FakeServer& s, const std::string& vault_id, nlohmann::json hits);
std::vector<SearchHits::Asked> searches_asked(FakeServer& s);

}  // namespace nimbrel::fakeserver
