#pragma once
// The event as JSON: one record for what the calendar commands answer, what calendar_put
// reads, and what a server's rows hold. Reading is loose, as callers have always filled it: a
// value of the wrong type reads as absent, and the command judges what is missing. Writing
// gives the occurrence's row, its keys in ascending byte order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/contracts/given_value.h"
#include "libs/ical/calendar_object.h"
#include "platform/json/record.h"

namespace nimbrel::ical {

// An integer that fits 64 signed bits; any other value is none.
struct MinutesIfGiven {
  Result<std::optional<std::int64_t>, json::Error> decode(json::Reader& reader) const;
  void encode(const std::optional<std::int64_t>& value, json::Output& out) const;
  nlohmann::json json_schema() const { return {{"type", "number"}}; }
};
inline constexpr MinutesIfGiven minutes_if_given{};

// A string, or null, as a repeat rule is written; any other value reads as null.
struct TextOrNull {
  Result<std::optional<std::string>, json::Error> decode(json::Reader& reader) const {
    return contracts::text_if_given.decode(reader);
  }
  void encode(const std::optional<std::string>& value, json::Output& out) const {
    contracts::text_if_given.encode(value, out);
  }
  nlohmann::json json_schema() const {
    return {{"anyOf", nlohmann::json::array({{{"type", "string"}}, {{"type", "null"}}})}};
  }
};
inline constexpr TextOrNull text_or_null{};

// A reminder of an event.
struct AlarmRecord {
  std::optional<std::string> action{};
  std::optional<std::int64_t> trigger_minutes{};  // none: not an integer
  std::map<std::string, nlohmann::json> other{};
  friend bool operator==(const AlarmRecord&, const AlarmRecord&) = default;
};
constexpr auto json_record(json::tag_t<AlarmRecord>) {
  using A = AlarmRecord;
  return json::record("EventAlarm",
                      json::defaulted("action", &A::action, contracts::text_if_given)
                          .describe("What the reminder does (\"DISPLAY\", \"AUDIO\", \"EMAIL\")"),
                      json::defaulted("triggerMinutes", &A::trigger_minutes, minutes_if_given)
                          .describe("Whole minutes before the start (negative: after it)"))
      .keep_unknown(&A::other);
}

// The alarms of an event as given: none when absent or null, and marked when the value is
// not a list at all.
struct AlarmList {
  std::optional<std::vector<AlarmRecord>> alarms{};
  bool not_a_list = false;
  friend bool operator==(const AlarmList&, const AlarmList&) = default;
};
struct AlarmListDecoder {
  Result<AlarmList, json::Error> decode(json::Reader& reader) const;
  // None is written as [] (an occurrence always lists its reminders).
  void encode(const AlarmList& value, json::Output& out) const;
  nlohmann::json json_schema(json::SchemaForm form) const;
};
inline constexpr AlarmListDecoder alarm_list{};

// One occurrence of an event, or the fields of an event to write.
struct EventRecord {
  AlarmList alarms{};
  bool all_day = false;
  std::optional<std::string> calendar{};
  std::optional<std::string> description{};
  std::optional<std::string> end{};
  std::optional<std::string> id{};
  std::optional<std::string> location{};
  std::optional<std::string> path{};
  std::optional<std::string> recurrence_id{};
  std::optional<std::string> rrule{};
  std::optional<std::string> start{};
  std::optional<std::string> summary{};
  std::optional<std::string> time_zone{};
  std::optional<std::string> vault{};
  std::map<std::string, nlohmann::json> other{};
};
constexpr auto json_record(json::tag_t<EventRecord>) {
  using E = EventRecord;
  using contracts::text_if_given;
  return json::record(
             "CalendarEvent", json::defaulted("alarms", &E::alarms, alarm_list).describe("Its reminders ([] for none)"),
             json::defaulted("allDay", &E::all_day, contracts::true_if_given)
                 .describe("Whether it takes whole days; `start` and `end` are then dates"),
             json::defaulted("calendar", &E::calendar, text_if_given).describe("The id of the calendar it is in"),
             json::defaulted("description", &E::description, text_if_given)
                 .omit_if_default()
                 .describe("Its description; absent when it has none"),
             json::defaulted("end", &E::end, text_if_given)
                 .describe("When this occurrence ends: an RFC 3339 time, or a date for a whole day"),
             json::defaulted("id", &E::id, text_if_given).describe("The event's id (its UID)"),
             json::defaulted("location", &E::location, text_if_given)
                 .omit_if_default()
                 .describe("Where it takes place; absent when not set"),
             json::defaulted("path", &E::path, text_if_given).describe("The vault-relative path of its file"),
             json::defaulted("recurrenceId", &E::recurrence_id, text_if_given)
                 .omit_if_default()
                 .describe("For an instance changed on its own (an override), the start it replaces, as an RFC "
                           "3339 UTC time; absent for the series' own occurrences. Given to calendar_put, the "
                           "change is written into that instance alone"),
             json::defaulted("rrule", &E::rrule, text_or_null)
                 .describe("Its repeat rule (RFC 5545 RRULE); null for a single event"),
             json::defaulted("start", &E::start, text_if_given)
                 .describe("When this occurrence starts: an RFC 3339 time, or a date for a whole day"),
             json::defaulted("summary", &E::summary, text_if_given).describe("Its title"),
             json::defaulted("timeZone", &E::time_zone, text_if_given)
                 .omit_if_default()
                 .describe("The zone (an IANA name) its times were read in; a new repeating event is written "
                           "on its wall clock, by default the calendar's zone, else this device's. Given to "
                           "calendar_put only"),
             json::defaulted("vault", &E::vault, text_if_given).describe("The id of the vault it is in"))
      .keep_unknown(&E::other);
}

// The row of one occurrence.
EventRecord occurrence_record(std::string_view vault, std::string_view calendar, std::string_view path,
                              const Occurrence& occurrence);

}  // namespace nimbrel::ical
