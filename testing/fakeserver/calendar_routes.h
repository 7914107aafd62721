#pragma once
// The calendar and contact API of a vault reached through its server:
//   GET    /api/v1/vaults/{V}/calendar/events?from&to[&calendars]  → [EventRecord]
//   PUT    /api/v1/vaults/{V}/calendar/events/{id}   body stored and answered
//   DELETE /api/v1/vaults/{V}/calendar/events/{id}   204, 404 when none is stored
//   GET    /api/v1/vaults/{V}/contacts[?q]           → [ContactRecord]
//   PUT    /api/v1/vaults/{V}/contacts/{id}          body stored unchecked and answered
//   DELETE /api/v1/vaults/{V}/contacts/{id}          204, 404
//   POST   /api/v1/vaults/{V}/addressbooks/{book}/import  text/vcard → {"imported","skipped","unreadable"}
// {id} and {book} are one percent-encoded segment (an id holding "/" arrives as %2F). The
// GET routes answer the stored items, or the raw body a test set for the vault; the import
// counts the cards. Every route needs a member of the vault (404 otherwise, 403 for a viewer's
// writes). Faults (FakeServer::inject) switch status and body per route.
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

struct CalendarData {
  std::map<std::string, std::map<std::string, nlohmann::json>> events;    // vault → id → body
  std::map<std::string, std::map<std::string, nlohmann::json>> contacts;  // vault → id → body
  std::map<std::string, std::string> event_answers;    // vault → raw GET body, in place of the stored
  std::map<std::string, std::string> contact_answers;  // vault → raw GET body
  std::map<std::string, std::map<std::string, std::size_t>> imported;  // vault → book → cards
};

// Changes, or reads, the data under the model's lock.
void change_calendar_data(FakeServer& server, const std::function<void(CalendarData&)>& change);
CalendarData calendar_data(FakeServer& server);

}  // namespace nimbrel::fakeserver
