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
#include "libs/ical/event_writer.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"

namespace nimbrel::app::calendar {

nlohmann::json event_to_json(const codec::Ulid& vault, std::string_view calendar, std::string_view path,
                             const ical::Occurrence& occurrence);
// The same with the vault's id as text, for a listing that writes many rows of one vault.
nlohmann::json event_to_json(std::string_view vault, std::string_view calendar, std::string_view path,
                             const ical::Occurrence& occurrence);

// allDay, start, end, summary, rrule, location, description, alarms; the first failure is
// the answer (bad_request).
Result<ical::EventFields, ShellError> event_from_json(const nlohmann::json& event);
Result<ical::Alarm, ShellError> alarm_from_json(const nlohmann::json& alarm);

// Stable, by the "start" text byte for byte; a row without a text "start" counts as "".
void sort_event_records(std::vector<nlohmann::json>& rows);

// The rows of one listing, sorted as sort_event_records sorts them. Each start text is looked
// up as its row comes in, while the row is still in the processor's cache: looked up at sorting
// time, in rows spread over the heap, it costs more than the sort. A start's first bytes are
// kept beside it, so that most comparisons never reach into the rows.
class EventRows {
 public:
  void add(nlohmann::json row);
  std::size_t size() const { return rows_.size(); }
  std::vector<nlohmann::json> sorted() &&;

 private:
  struct Key {
    std::array<char, 24> head{};
    std::string_view text;  // into the row's own string, which stays put while the row moves
    std::size_t row = 0;
  };
  std::vector<Key> keys_;
  std::vector<nlohmann::json> rows_;
};

// "#" and six hexadecimal digits of either case.
bool is_hex_color(std::string_view text);

// bad_request "calendar object: {}" with the error's text.
ShellError from_calendar_error(const ical::LineError& error);

}  // namespace nimbrel::app::calendar
