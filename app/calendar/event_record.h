#pragma once
// The event record the front end and the assistant exchange with the back end: written from
// one occurrence, read into the fields of an event to write.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "libs/ical/calendar_object.h"
#include "libs/ical/event_record.h"
#include "libs/ical/event_writer.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/json/answer.h"

namespace nimbrel::app::calendar {

nlohmann::json event_to_json(const codec::Ulid& vault, std::string_view calendar, std::string_view path,
                             const ical::Occurrence& occurrence);
// The same with the vault's id as text, for a listing that writes many rows of one vault.
nlohmann::json event_to_json(std::string_view vault, std::string_view calendar, std::string_view path,
                             const ical::Occurrence& occurrence);

// allDay, start, end, summary, rrule, location, description, alarms, timeZone, recurrenceId; the first
// failure is the answer (bad_request).
Result<ical::EventFields, ShellError> event_fields(const ical::EventRecord& event);
// The same, read from the event object as given.
Result<ical::EventFields, ShellError> event_from_json(const nlohmann::json& event);

// Stable, by the "start" text byte for byte; a row without a text "start" counts as "".
void sort_event_records(std::vector<nlohmann::json>& rows);

// The rows of one listing, written as text as they come and answered as one array sorted as
// sort_event_records sorts them. A row costs its text in one shared buffer and a key; a start's
// first bytes are kept in the key, so that most comparisons never reach into the buffer.
class EventRows {
 public:
  // A row of the local calendars: the text event_to_json's value writes.
  void add(std::string_view vault, std::string_view calendar, std::string_view path, const ical::Occurrence& occurrence);
  // A row as a value (a server's).
  void add(const nlohmann::json& row);
  std::size_t size() const { return rows_.size(); }
  // The array's text (or the failure of a row that is not UTF-8) as the command's answer.
  nlohmann::json sorted_answer() &&;

 private:
  struct Row {
    std::size_t at = 0, size = 0;  // the row's text in text_
  };
  struct Key {
    std::array<char, 24> head{};
    std::size_t start_at = 0, start_size = 0;  // the start's text in starts_
    std::size_t row = 0;
  };
  void keep(std::string_view start, std::size_t row_at);

  json::TextWriter text_;
  std::string starts_;
  std::vector<Key> keys_;
  std::vector<Row> rows_;
};

// "#" and six hexadecimal digits of either case.
bool is_hex_color(std::string_view text);

// bad_request "calendar object: {}" with the error's text.
ShellError from_calendar_error(const ical::LineError& error);

}  // namespace nimbrel::app::calendar
