#include "app/calendar/event_record.h"

#include <algorithm>
#include <array>
#include <cstring>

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

nlohmann::json event_to_json(std::string_view vault, std::string_view calendar, std::string_view path,
                             const ical::Occurrence& occurrence) {
  // Built in place, keys in their sorted order, each at the end: a listing writes one row per
  // occurrence, and a braced list would build each member twice.
  nlohmann::json row(nlohmann::json::value_t::object);
  auto& members = row.get_ref<nlohmann::json::object_t&>();
  const auto add = [&](const char* key, nlohmann::json value) { members.emplace_hint(members.end(), key, std::move(value)); };
  nlohmann::json alarms(nlohmann::json::value_t::array);
  for (const ical::Alarm& alarm : occurrence.alarms) {
    nlohmann::json item(nlohmann::json::value_t::object);
    auto& fields = item.get_ref<nlohmann::json::object_t&>();
    fields.emplace_hint(fields.end(), "action", alarm.action);
    fields.emplace_hint(fields.end(), "triggerMinutes", alarm.trigger_minutes);
    alarms.get_ref<nlohmann::json::array_t&>().push_back(std::move(item));
  }
  add("alarms", std::move(alarms));
  add("allDay", occurrence.all_day);
  add("calendar", calendar);
  if (occurrence.description) add("description", *occurrence.description);
  add("end", ical::format_event_time(occurrence.display_end));
  add("id", occurrence.uid);
  if (occurrence.location) add("location", *occurrence.location);
  add("path", path);
  add("rrule", occurrence.rrule ? nlohmann::json(*occurrence.rrule) : nlohmann::json(nullptr));
  add("start", ical::format_event_time(occurrence.display_start));
  add("summary", occurrence.summary);
  add("vault", vault);
  return row;
}

nlohmann::json event_to_json(const codec::Ulid& vault, std::string_view calendar, std::string_view path,
                             const ical::Occurrence& occurrence) {
  return event_to_json(vault.to_string(), calendar, path, occurrence);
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

void EventRows::add(nlohmann::json row) {
  Key key;
  key.text = start_of(row);
  // A row without a start has no text to copy (and, as a view, maybe no pointer at all).
  if (!key.text.empty()) std::memcpy(key.head.data(), key.text.data(), std::min(key.text.size(), key.head.size()));
  key.row = rows_.size();
  keys_.push_back(key);
  rows_.push_back(std::move(row));
}

std::vector<nlohmann::json> EventRows::sorted() && {
  const auto before = [](const Key& a, const Key& b) {
    const std::size_t kept = a.head.size();
    const std::size_t n = std::min({a.text.size(), b.text.size(), kept});
    if (const int c = std::memcmp(a.head.data(), b.head.data(), n); c != 0) return c < 0;
    if (a.text.size() <= kept || b.text.size() <= kept) return a.text.size() < b.text.size();
    return a.text.substr(kept) < b.text.substr(kept);
  };
  std::stable_sort(keys_.begin(), keys_.end(), before);
  std::vector<nlohmann::json> out;
  out.reserve(rows_.size());
  for (const Key& key : keys_) out.push_back(std::move(rows_[key.row]));
  keys_.clear();
  rows_.clear();
  return out;
}

void sort_event_records(std::vector<nlohmann::json>& rows) {
  EventRows gathered;
  for (nlohmann::json& row : rows) gathered.add(std::move(row));
  rows = std::move(gathered).sorted();
}

bool is_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace nimbrel::app::calendar
