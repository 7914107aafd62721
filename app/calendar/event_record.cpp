#include "app/calendar/event_record.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "libs/ical/event_time.h"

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

void EventRows::keep(std::string_view start, std::size_t row_at) {
  Key key;
  if (!start.empty()) std::memcpy(key.head.data(), start.data(), std::min(start.size(), key.head.size()));
  key.start_at = starts_.size();
  key.start_size = start.size();
  starts_ += start;
  key.row = rows_.size();
  keys_.push_back(key);
  rows_.push_back({row_at, text_.size() - row_at});
}

void EventRows::add(std::string_view vault, std::string_view calendar, std::string_view path,
                    const ical::Occurrence& occurrence) {
  text_.next_value();
  const std::size_t at = text_.size();
  ical::TimeText start_text, end_text;
  const std::string_view start = ical::format_event_time(occurrence.display_start, start_text);
  // The keys in ascending order, as the value's object keeps them.
  json::TextWriter& w = text_;
  w.begin_object();
  w.key("alarms");
  w.begin_array();
  for (const ical::Alarm& alarm : occurrence.alarms) {
    w.begin_object();
    w.key("action");
    w.string(alarm.action);
    w.key("triggerMinutes");
    w.integer(alarm.trigger_minutes);
    w.end_object();
  }
  w.end_array();
  w.key("allDay");
  w.boolean(occurrence.all_day);
  w.key("calendar");
  w.string(calendar);
  if (occurrence.description) {
    w.key("description");
    w.string(*occurrence.description);
  }
  w.key("end");
  w.string(ical::format_event_time(occurrence.display_end, end_text));
  w.key("id");
  w.string(occurrence.uid);
  if (occurrence.location) {
    w.key("location");
    w.string(*occurrence.location);
  }
  w.key("path");
  w.string(path);
  w.key("rrule");
  if (occurrence.rrule) {
    w.string(*occurrence.rrule);
  } else {
    w.null();
  }
  w.key("start");
  w.string(start);
  w.key("summary");
  w.string(occurrence.summary);
  w.key("vault");
  w.string(vault);
  w.end_object();
  keep(start, at);
}

void EventRows::add(const nlohmann::json& row) {
  text_.next_value();
  const std::size_t at = text_.size();
  text_.value(row);
  keep(start_of(row), at);
}

nlohmann::json EventRows::sorted_answer() && {
  const auto start = [&](const Key& k) { return std::string_view(starts_).substr(k.start_at, k.start_size); };
  const auto before = [&](const Key& a, const Key& b) {
    const std::size_t kept = a.head.size();
    const std::size_t n = std::min({a.start_size, b.start_size, kept});
    if (const int c = std::memcmp(a.head.data(), b.head.data(), n); c != 0) return c < 0;
    if (a.start_size <= kept || b.start_size <= kept) return a.start_size < b.start_size;
    return start(a).substr(kept) < start(b).substr(kept);
  };
  std::stable_sort(keys_.begin(), keys_.end(), before);
  if (text_.failed()) return std::move(text_).answer();
  const std::string_view written = text_.view();
  json::AnswerBytes out;
  out.reserve(written.size() + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (i) out.push_back(',');
    const Row& row = rows_[keys_[i].row];
    const auto* first = reinterpret_cast<const std::uint8_t*>(written.data()) + row.at;
    out.insert(out.end(), first, first + row.size);
  }
  out.push_back(']');
  return json::written_answer(std::move(out));
}

void sort_event_records(std::vector<nlohmann::json>& rows) {
  // Sorted by the same keys as a listing, without writing any text.
  struct Key {
    std::string_view start;
    std::size_t row;
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.push_back({start_of(rows[i]), i});
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.start < b.start; });
  std::vector<nlohmann::json> out;
  out.reserve(rows.size());
  for (const Key& key : keys) out.push_back(std::move(rows[key.row]));
  rows = std::move(out);
}

bool is_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace nimbrel::app::calendar
