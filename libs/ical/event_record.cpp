/*
 * Converts between JSON, event records and calendar occurrences. The decoders turn a value of an
 * unexpected type into an absent value or a mark, so the errors they return come from the reader
 * itself. occurrence_record fills a row from an occurrence, ready for the encoders to write.
 */
#include "libs/ical/event_record.h"

#include "libs/ical/event_time.h"

namespace nimbrel::ical {

Result<std::optional<std::int64_t>, json::Error> MinutesIfGiven::decode(json::Reader& reader) const {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind == json::Kind::signed_integer) return std::optional<std::int64_t>(reader.read_signed());
  if (*kind == json::Kind::unsigned_integer) {
    const std::uint64_t value = reader.read_unsigned();
    // The bound keeps the cast below exact: 9223372036854775808 is one too large and reads as
    // none.
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(static_cast<std::int64_t>(value));
  }
  // The value must still be consumed, or the reader would stand before it when the next field is
  // due.
  if (auto skipped = reader.skip(); !skipped) return fail(skipped.error());
  return std::optional<std::int64_t>();
}

void MinutesIfGiven::encode(const std::optional<std::int64_t>& value, json::Output& out) const {
  if (value) {
    out.signed_integer(*value);
  } else {
    out.null();
  }
}

Result<AlarmList, json::Error> AlarmListDecoder::decode(json::Reader& reader) const {
  auto value = reader.read_value();
  if (!value) return fail(value.error());
  AlarmList out;
  // Null leaves alarms unset, any other non-list sets the mark, and [] yields a present but empty
  // list, so a caller can tell the three apart.
  if (value->is_null()) return out;
  if (!value->is_array()) {
    out.not_a_list = true;
    return out;
  }
  std::vector<AlarmRecord> alarms;
  for (const auto& element : *value) alarms.push_back(contracts::read_given<AlarmRecord>(element));
  out.alarms = std::move(alarms);
  return out;
}

void AlarmListDecoder::encode(const AlarmList& value, json::Output& out) const {
  // A named empty list makes both branches below lvalues, so the choice copies no list. A decoded
  // value marked not_a_list is also written as [].
  static const std::vector<AlarmRecord> none;
  json::encode_with(json::list_of(json::as_record<AlarmRecord>), value.alarms ? *value.alarms : none, out);
}

nlohmann::json AlarmListDecoder::json_schema(json::SchemaForm form) const {
  return {{"items", json::decoder_schema(json::as_record<AlarmRecord>, 1, form)}, {"type", "array"}};
}

EventRecord occurrence_record(std::string_view vault, std::string_view calendar, std::string_view path,
                              const Occurrence& occurrence) {
  std::vector<AlarmRecord> alarms;
  alarms.reserve(occurrence.alarms.size());
  for (const Alarm& alarm : occurrence.alarms) alarms.push_back({.action = alarm.action, .trigger_minutes = alarm.trigger_minutes});
  // The initialisers must follow the declaration order of EventRecord. time_zone stays unset, so
  // the written row omits it; an occurrence without alarms still gets a present, empty list.
  return {.alarms = {.alarms = std::move(alarms)},
          .all_day = occurrence.all_day,
          .calendar = std::string(calendar),
          .description = occurrence.description,
          .end = format_event_time(occurrence.display_end),
          .id = occurrence.uid,
          .location = occurrence.location,
          .path = std::string(path),
          .recurrence_id = occurrence.recurrence_id
                               ? std::optional(format_event_time(EventTime::date_time(*occurrence.recurrence_id)))
                               : std::nullopt,
          .rrule = occurrence.rrule,
          .start = format_event_time(occurrence.display_start),
          .summary = occurrence.summary,
          .vault = std::string(vault)};
}

}  // namespace nimbrel::ical
