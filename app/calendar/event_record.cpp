#include "app/calendar/event_record.h"

#include <algorithm>

namespace nimbrel::app::calendar {
namespace {

std::string text_or_empty(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> text_or_none(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string_view start_of(const nlohmann::json& row) {
  if (!row.is_object()) return "";
  const auto it = row.find("start");
  return it != row.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

}  // namespace

ShellError from_calendar_error(const ical::LineError& error) {
  return ShellError::bad_request("calendar object: " + error.message());
}

nlohmann::json event_to_json(const codec::Ulid& vault, std::string_view calendar, std::string_view path,
                             const ical::Occurrence& occurrence) {
  nlohmann::json alarms = nlohmann::json::array();
  for (const ical::Alarm& alarm : occurrence.alarms)
    alarms.push_back({{"triggerMinutes", alarm.trigger_minutes}, {"action", alarm.action}});
  nlohmann::json row = {{"id", occurrence.uid},
                        {"vault", vault.to_string()},
                        {"calendar", calendar},
                        {"path", path},
                        {"summary", occurrence.summary},
                        {"start", ical::format_event_time(occurrence.display_start)},
                        {"end", ical::format_event_time(occurrence.display_end)},
                        {"allDay", occurrence.all_day},
                        {"rrule", occurrence.rrule ? nlohmann::json(*occurrence.rrule) : nlohmann::json(nullptr)},
                        {"alarms", std::move(alarms)}};
  if (occurrence.location) row["location"] = *occurrence.location;
  if (occurrence.description) row["description"] = *occurrence.description;
  return row;
}

Result<ical::Alarm, ShellError> alarm_from_json(const nlohmann::json& alarm) {
  const auto trigger = alarm.is_object() ? alarm.find("triggerMinutes") : alarm.end();
  if (!alarm.is_object() || trigger == alarm.end() || !trigger->is_number_integer() ||
      (trigger->is_number_unsigned() && trigger->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
    return fail(ShellError::bad_request("an alarm needs an integer triggerMinutes"));
  ical::Alarm out;
  out.trigger_minutes = trigger->get<std::int64_t>();
  out.action = text_or_none(alarm, "action").value_or("DISPLAY");
  return out;
}

Result<ical::EventFields, ShellError> event_from_json(const nlohmann::json& value) {
  static const nlohmann::json no_keys = nlohmann::json::object();
  const nlohmann::json& event = value.is_object() ? value : no_keys;
  const auto all_day_key = event.find("allDay");
  const bool all_day = all_day_key != event.end() && all_day_key->is_boolean() && all_day_key->get<bool>();
  ical::EventFields fields;
  auto start = ical::parse_event_time(text_or_empty(event, "start"), all_day);
  if (!start) return fail(from_calendar_error(start.error()));
  auto end = ical::parse_event_time(text_or_empty(event, "end"), all_day);
  if (!end) return fail(from_calendar_error(end.error()));
  fields.start = *start;
  fields.end = *end;
  fields.summary = text_or_empty(event, "summary");
  fields.rrule = text_or_none(event, "rrule");
  fields.location = text_or_none(event, "location");
  fields.description = text_or_none(event, "description");
  const auto alarms = event.find("alarms");
  if (alarms != event.end() && !alarms->is_null()) {
    if (!alarms->is_array()) return fail(ShellError::bad_request("alarms must be a list"));
    std::vector<ical::Alarm> list;
    for (const auto& element : *alarms) {
      auto alarm = alarm_from_json(element);
      if (!alarm) return fail(std::move(alarm.error()));
      list.push_back(std::move(*alarm));
    }
    fields.alarms = std::move(list);
  }
  return fields;
}

void sort_event_records(std::vector<nlohmann::json>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const nlohmann::json& a, const nlohmann::json& b) { return start_of(a) < start_of(b); });
}

bool is_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace nimbrel::app::calendar
