#include "app/calendar/event_record.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "libs/contracts/given_value.h"
#include "libs/ical/event_record.h"
#include "libs/ical/event_time.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::calendar {
namespace {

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
  // Strings are not checked on the way to a value, so this cannot fail.
  return *json::to_value(ical::occurrence_record(vault, calendar, path, occurrence));
}

nlohmann::json event_to_json(const codec::Ulid& vault, std::string_view calendar, std::string_view path,
                             const ical::Occurrence& occurrence) {
  return event_to_json(vault.to_string(), calendar, path, occurrence);
}

namespace {

Result<ical::Alarm, ShellError> alarm_fields(const ical::AlarmRecord& alarm) {
  if (!alarm.trigger_minutes) return fail(ShellError::bad_request("an alarm needs an integer triggerMinutes"));
  return ical::Alarm{.action = alarm.action.value_or("DISPLAY"), .trigger_minutes = *alarm.trigger_minutes};
}

}  // namespace

Result<ical::EventFields, ShellError> event_from_json(const nlohmann::json& value) {
  return event_fields(contracts::read_given<ical::EventRecord>(value));
}

Result<ical::EventFields, ShellError> event_fields(const ical::EventRecord& event) {
  ical::EventFields fields;
  auto start = ical::parse_event_time(event.start.value_or(""), event.all_day);
  if (!start) return fail(from_calendar_error(start.error()));
  auto end = ical::parse_event_time(event.end.value_or(""), event.all_day);
  if (!end) return fail(from_calendar_error(end.error()));
  fields.start = *start;
  fields.end = *end;
  fields.summary = event.summary.value_or("");
  fields.rrule = event.rrule;
  fields.location = event.location;
  fields.description = event.description;
  if (event.recurrence_id) {
    auto replaced = ical::parse_event_time(*event.recurrence_id, false);
    if (!replaced) return fail(ShellError::bad_request("recurrenceId: " + replaced.error().message()));
    fields.recurrence_id = replaced->time;
  }
  if (event.time_zone && !unicode::trim(*event.time_zone).empty()) {
    fields.zone = ical::windows_zone_to_iana(*event.time_zone);
    if (!fields.zone) return fail(ShellError::bad_request("timeZone: no time zone is named \u201c" + *event.time_zone + "\u201d"));
  }
  if (event.alarms.not_a_list) return fail(ShellError::bad_request("alarms must be a list"));
  if (event.alarms.alarms) {
    std::vector<ical::Alarm> list;
    for (const auto& given : *event.alarms.alarms) {
      auto alarm = alarm_fields(given);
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
  // The row of ical::occurrence_record, written without building it: a listing writes one row
  // per occurrence. The keys in ascending order, as the record's value keeps them; a test holds
  // the two equal.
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
  if (occurrence.recurrence_id) {
    ical::TimeText replaced;
    w.key("recurrenceId");
    w.string(ical::format_event_time(ical::EventTime::date_time(*occurrence.recurrence_id), replaced));
  }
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
