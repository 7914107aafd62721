/*
 * Keeps one versioned blob per user id and serves it over HTTP, while tests can read or plant the
 * same copy directly. The routes and the helpers share one AccountListCopies extension and touch
 * it inside with_model. A copy planted by a test is therefore what the next GET answers and what
 * the next PUT is compared with.
 */
#include "testing/fakeserver/account_list_routes.h"

#include <nlohmann/json.hpp>

namespace nimbrel::fakeserver {

std::optional<ServerListCopy> account_list_copy(FakeServer& server, const std::string& user_id) {
  return server.with_model([&](Model&) -> std::optional<ServerListCopy> {
    auto& copies = server.extension<AccountListCopies>().by_user;
    const auto found = copies.find(user_id);
    if (found == copies.end()) return std::nullopt;
    return found->second;
  });
}

void set_account_list_copy(FakeServer& server, const std::string& user_id, ServerListCopy copy) {
  server.with_model([&](Model&) { server.extension<AccountListCopies>().by_user[user_id] = std::move(copy); });
}

void install_account_list_routes(FakeServer& server) {
  server.on("GET", "/api/v1/account-list", [&server](const Request& req, Response& res) {
    const auto caller = server.authorize(req, res);
    if (!caller) return;
    const auto copy = account_list_copy(server, caller->user_id);
    if (!copy) return write_error(res, 404, "not_found", "no account list");
    res.json(200, nlohmann::json{{"version", copy->version}, {"blob", copy->blob}}.dump());
  });
  server.on("PUT", "/api/v1/account-list", [&server](const Request& req, Response& res) {
    const auto caller = server.authorize(req, res);
    if (!caller) return;
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    // Text that does not parse is no object and ends here too. A version of -1 or 1.5 is refused,
    // as neither is an unsigned number.
    if (!body.is_object() || !body.contains("version") || !body["version"].is_number_unsigned() ||
        !body.contains("blob") || !body["blob"].is_string()) {
      return write_error(res, 400, "bad_request", "an account list is {version, blob}");
    }
    // Comparing and storing share one with_model call, so no other PUT gets between them. With
    // version 3 held, 2 and 3 are refused and 4 replaces it; a first copy may have any version.
    const bool stored = server.with_model([&](Model&) {
      auto& copies = server.extension<AccountListCopies>().by_user;
      const auto held = copies.find(caller->user_id);
      if (held != copies.end() && held->second.version >= body["version"].get<std::uint64_t>()) return false;
      copies[caller->user_id] = {body["version"].get<std::uint64_t>(), body["blob"].get<std::string>()};
      return true;
    });
    if (!stored) return write_error(res, 409, "conflict", "the server holds this version or a newer one");
    res.json(200, "{}");
  });
}

}  // namespace nimbrel::fakeserver
