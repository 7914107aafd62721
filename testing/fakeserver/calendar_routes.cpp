/*
 * Serves calendar and contact requests out of CalendarData, an extension of the model that
 * handlers and tests reach under the model's lock. A handler authorizes the caller, takes the
 * lock, checks the vault role and only then touches the data, so a caller without the role changes
 * nothing. Events and contacts share one PUT and DELETE implementation, told apart by a pointer to
 * member.
 */
#include "testing/fakeserver/calendar_routes.h"

#include "platform/codec/percent.h"

namespace nimbrel::fakeserver {
namespace {

using nlohmann::json;

// The one raw segment after `prefix` in the path as sent, decoded; none when the rest holds
// more than one segment.
std::optional<std::string> last_segment(const Request& req, std::string_view marker) {
  // Works on the path as sent, because decoding first would turn %2F into a separator:
  // "/contacts/a%2Fb" gives "a/b", while "/contacts/a/b" gives none.
  const auto at = req.raw_path.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(req.raw_path).substr(at + marker.size());
  if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
  return codec::percent_decode(rest);
}

std::string as_array(const std::map<std::string, json>& items) {
  // Starts as an array so that an empty map gives "[]" and not "null". The bodies come in id
  // order, without the ids.
  json out = json::array();
  for (const auto& [id, body] : items) out.push_back(body);
  return out.dump();
}

// `items` picks the map in CalendarData that both routes work on. The lambdas keep it and the
// marker by value, since they outlive this call.
void item_routes(FakeServer& server, const std::string& collection, std::map<std::string, std::map<std::string, json>> CalendarData::*items) {
  const std::string marker = collection == "contacts" ? "/contacts/" : "/calendar/events/";
  const std::string pattern = "/api/v1/vaults/([^/]+)" + std::string(marker) + "(.+)";
  server.on("PUT", pattern, [&server, marker, items](const Request& req, Response& res) {
    auto caller = server.authorize(req, res);
    if (!caller) return;
    server.with_model([&](Model& m) {
      if (!member_vault(m, *caller, req.captures[0], Role::edit, res)) return;
      const auto id = last_segment(req, marker);
      if (!id) return write_error(res, 404, "not_found", "no such route");
      // Parsing without exceptions marks bad text as discarded, so it ends in a 400 and nothing is
      // stored.
      json body = json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return write_error(res, 400, "bad_request", "the body is not JSON");
      (server.extension<CalendarData>().*items)[req.captures[0]][*id] = body;
      res.json(200, body.dump());
    });
  });
  server.on("DELETE", pattern, [&server, marker, items](const Request& req, Response& res) {
    auto caller = server.authorize(req, res);
    if (!caller) return;
    server.with_model([&](Model& m) {
      if (!member_vault(m, *caller, req.captures[0], Role::edit, res)) return;
      const auto id = last_segment(req, marker);
      auto& stored = (server.extension<CalendarData>().*items)[req.captures[0]];
      // erase gives 0 for an id that is not stored, so a second DELETE of the same item answers
      // 404.
      if (!id || stored.erase(*id) == 0) return write_error(res, 404, "not_found", "no such item");
      res.status = 204;
    });
  });
}

std::size_t count_cards(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("BEGIN:VCARD"); at != std::string_view::npos; at = text.find("BEGIN:VCARD", at + 1)) ++n;
  return n;
}

}  // namespace

void change_calendar_data(FakeServer& server, const std::function<void(CalendarData&)>& change) {
  server.with_model([&](Model&) { change(server.extension<CalendarData>()); });
}

CalendarData calendar_data(FakeServer& server) {
  // The copy is made while the lock is held, so later requests do not alter what the test looks
  // at.
  return server.with_model([&](Model&) { return server.extension<CalendarData>(); });
}

void install_calendar_routes(FakeServer& server) {
  server.on("GET", "/api/v1/vaults/([^/]+)/calendar/events", [&server](const Request& req, Response& res) {
    auto caller = server.authorize(req, res);
    if (!caller) return;
    server.with_model([&](Model& m) {
      if (!member_vault(m, *caller, req.captures[0], Role::view, res)) return;
      CalendarData& data = server.extension<CalendarData>();
      // Looked up by presence, so a raw answer set to an empty string still replaces the stored
      // items.
      const auto set = data.event_answers.find(req.captures[0]);
      res.json(200, set != data.event_answers.end() ? set->second : as_array(data.events[req.captures[0]]));
    });
  });
  server.on("GET", "/api/v1/vaults/([^/]+)/contacts", [&server](const Request& req, Response& res) {
    auto caller = server.authorize(req, res);
    if (!caller) return;
    server.with_model([&](Model& m) {
      if (!member_vault(m, *caller, req.captures[0], Role::view, res)) return;
      CalendarData& data = server.extension<CalendarData>();
      const auto set = data.contact_answers.find(req.captures[0]);
      res.json(200, set != data.contact_answers.end() ? set->second : as_array(data.contacts[req.captures[0]]));
    });
  });
  item_routes(server, "events", &CalendarData::events);
  item_routes(server, "contacts", &CalendarData::contacts);
  server.on("POST", "/api/v1/vaults/([^/]+)/addressbooks/(.+)/import", [&server](const Request& req, Response& res) {
    auto caller = server.authorize(req, res);
    if (!caller) return;
    server.with_model([&](Model& m) {
      if (!member_vault(m, *caller, req.captures[0], Role::edit, res)) return;
      // The prefix test lets parameters through, as in "text/vcard; charset=utf-8".
      if (!req.header("content-type").starts_with("text/vcard"))
        return write_error(res, 415, "bad_request", "a vCard text is expected");
      const std::size_t cards = count_cards(req.body);
      // Adds up over imports: 2 cards and then 3 leave 5 here, while the second answer says 3.
      server.extension<CalendarData>().imported[req.captures[0]][req.captures[1]] += cards;
      res.json(200, json{{"imported", cards}, {"skipped", 0}, {"unreadable", 0}}.dump());
    });
  });
}

}  // namespace nimbrel::fakeserver
