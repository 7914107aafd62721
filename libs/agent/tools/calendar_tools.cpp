/*
 * Holds the two calendar tools and the helpers they share. The query lists the .ics files below a
 * Calendar folder, expands each into occurrences within a time window, and answers with the rows
 * sorted by start. The write tool turns its arguments into event fields, checks the target path
 * against the write scope and stores one new .ics file. Both work on day counts and DateTime
 * values. Only the query consults the calendar.yaml beside an event file, to place dates and local
 * times in that calendar's zone.
 */
#include <algorithm>
#include <chrono>

#include "libs/agent/tools/collection_tools.h"
#include "libs/agent/tools/tool_args.h"
#include "libs/agent/tools/tool_set.h"
#include "libs/contracts/vault_path.h"
#include "libs/ical/calendar_object.h"
#include "libs/ical/date_value.h"
#include "libs/ical/event_record.h"
#include "libs/ical/event_time.h"
#include "libs/ical/event_writer.h"
#include "libs/ical/time_zone.h"
#include "platform/yaml/reader.h"

namespace nimbrel::agent {

// Lists the whole vault recursively and picks files by path shape, so the folder may sit at any
// depth. The first path part equal to the folder name counts, and the part after it becomes the
// item's name.
runtime::asio::awaitable<Result<std::vector<CollectionItem>, ToolError>> readable_collection_items(
    ToolContext& context, codec::Ulid vault, std::string_view folder, std::string_view extension) {
  auto entries = co_await list_readable(context, vault, "", true);
  if (!entries) co_return fail(std::move(entries.error()));
  std::vector<CollectionItem> items;
  for (const auto& entry : *entries) {
    if (entry.is_dir || !entry.path.ends_with(extension)) continue;
    std::vector<std::string_view> parts;
    std::string_view rest = entry.path;
    for (;;) {
      const std::size_t slash = rest.find('/');
      parts.push_back(rest.substr(0, slash));
      // Without a slash, substr has already taken the whole remainder as the last part, so the
      // loop must end before remove_prefix.
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    const auto it = std::find(parts.begin(), parts.end(), folder);
    // At least folder, name and file must remain from the match on. "Work/Calendar/Team/a.ics"
    // leaves three and gives the name "Team"; "Calendar/a.ics" leaves two and is passed over, as
    // the file belongs to no named calendar.
    if (it == parts.end() || parts.end() - it < 3) continue;
    items.push_back({std::string(*(it + 1)), entry.path});
  }
  co_return items;
}

nlohmann::json record_view(nlohmann::json record, std::initializer_list<const char*> left_out,
                           std::initializer_list<const char*> or_null) {
  for (const char* key : left_out) record.erase(key);
  // emplace adds a key only where it is absent, so a value already present is kept and a missing
  // one shows as null.
  for (const char* key : or_null) record.emplace(key, nullptr);
  return record;
}

nlohmann::json calendar_tool_row(const ical::EventRecord& event) {
  // Strings are not checked on the way to a value, so this cannot fail.
  return record_view(*json::to_value(event), {"alarms", "vault"}, {"description", "location"});
}

namespace {

// The first 10 bytes as a YYYY-MM-DD day count, the rest ignored.
std::optional<std::int64_t> date_prefix(const std::string& text) {
  if (text.size() < 10) return std::nullopt;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so a cut after ten bytes would fall
  // inside it.
  if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) return std::nullopt;
  const std::string_view d = std::string_view(text).substr(0, 10);
  if (d[4] != '-' || d[7] != '-') return std::nullopt;
  int y = 0;
  unsigned m = 0, day = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) continue;
    if (d[i] < '0' || d[i] > '9') return std::nullopt;
    const int digit = d[i] - '0';
    if (i < 4) y = y * 10 + digit;
    else if (i < 7) m = m * 10 + static_cast<unsigned>(digit);
    else day = day * 10 + static_cast<unsigned>(digit);
  }
  // The month is checked first because days_in_month is given it next. "2024-02-29T10:00" passes
  // as 29 February, while "2024-02-30" is refused.
  if (m < 1 || m > 12 || day < 1 || day > ical::days_in_month(y, m)) return std::nullopt;
  return ical::days_from_ymd(y, m, day);
}

// Demands exactly ten bytes, so a text with a time of day is not cut down to its date. The write
// tool relies on this to tell all-day events from timed ones.
std::optional<std::int64_t> whole_date(const std::string& text) {
  if (text.size() != 10) return std::nullopt;
  return date_prefix(text);
}

// Now in UTC, to the second, as a file's stamps are written.
ical::DateTime utc_now() {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Day 0 is the system clock's epoch, 1970-01-01, so seconds since the epoch can be added to its
  // midnight directly.
  return ical::add_seconds(ical::DateTime::midnight(0), seconds.time_since_epoch().count())
      .value_or(ical::DateTime::midnight(0));
}

runtime::asio::awaitable<std::optional<ical::Zone>> calendar_zone(ToolContext& ctx, codec::Ulid vault,
                                                                 const std::string& path) {
  // The settings lie in the event file's own folder: "Calendar/Team/a.ics" leads to
  // "Calendar/Team/calendar.yaml". A file that cannot be read or parsed, or has no timezone
  // string, yields no zone rather than an error.
  const std::size_t slash = path.rfind('/');
  auto settings = contracts::join_path(slash == std::string::npos ? "" : path.substr(0, slash), "calendar.yaml");
  if (!settings) co_return std::nullopt;
  auto text = co_await read_page_text(ctx, vault, *settings);
  if (!text) co_return std::nullopt;
  auto doc = yaml::parse_document(*text);
  if (!doc || !doc->as_mapping()) co_return std::nullopt;
  const yaml::Value* zone = doc->as_mapping()->find("timezone");
  if (!zone || !zone->as_string()) co_return std::nullopt;
  co_return ical::windows_zone_to_iana(*zone->as_string());
}

struct CalendarQueryArgs {
  std::optional<std::string> from{};
  std::optional<std::string> to{};
  std::optional<std::string> calendar{};
  std::optional<std::string> vault{};
};
constexpr auto json_record(json::tag_t<CalendarQueryArgs>) {
  using A = CalendarQueryArgs;
  return json::record("CalendarQueryArgs", json::optional("from", &A::from).describe("YYYY-MM-DD inclusive"),
                      json::optional("to", &A::to).describe("YYYY-MM-DD inclusive"),
                      json::optional("calendar", &A::calendar), json::optional("vault", &A::vault))
      .absent_when_refused();
}

class CalendarQueryTool final : public ArgumentTool<CalendarQueryArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "calendar_query"; }
  std::string_view description() const override {
    return "Lists calendar events in the readable calendars, optionally within a date range and one calendar.";
  }
  // A bad date, an unreadable listing or an unreadable event file fails the whole query, whereas a
  // file that does not parse as a calendar object is left out and the rest still answer.
  ToolTask run_with(CalendarQueryArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_vault(ctx.scope, args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    std::optional<std::int64_t> from, to;
    for (auto [text, day] : {std::pair{&args.from, &from}, std::pair{&args.to, &to}}) {
      if (!*text) continue;
      auto days = date_prefix(**text);
      if (!days) co_return fail(invalid_argument(**text + " is not YYYY-MM-DD"));
      *day = days;
    }
    // Points into args, which the coroutine holds by value, so it stays valid across the awaits.
    // Null lets every calendar through.
    const std::string* filter = args.calendar ? &*args.calendar : nullptr;
    auto items = co_await readable_collection_items(ctx, *vault, "Calendar", ".ics");
    if (!items) co_return fail(std::move(items.error()));
    const std::string vault_text = vault->to_string();
    std::vector<nlohmann::json> records;
    for (const CollectionItem& item : *items) {
      if (filter && item.name != *filter) continue;
      auto text = co_await read_page_text(ctx, *vault, item.path);
      if (!text) co_return fail(std::move(text.error()));
      const std::optional<ical::Zone> zone = co_await calendar_zone(ctx, *vault, item.path);
      auto object = ical::parse_calendar_object(*text);
      if (!object) continue;
      const auto& components = object->calendar.components;
      // A day begins at midnight in the calendar's zone, turned into UTC; without a zone the local
      // midnight is used unchanged.
      const auto midnight = [&](std::int64_t days) {
        const auto local = ical::DateTime::midnight(days);
        return zone ? ical::local_to_utc(*zone, local) : local;
      };
      std::vector<ical::Occurrence> occurrences;
      if (from || to) {
        const ical::DateTime start = from ? midnight(*from) : ical::DateTime::midnight(ical::min_days);
        // The last day is included by ending the window where the next one begins: a "to" of
        // 2024-05-01 ends it at midnight of 2024-05-02. A missing bound falls back to the limit of
        // the supported days.
        const ical::DateTime end = to ? midnight(*to + 1) : ical::DateTime{ical::max_days, 86399, 0};
        occurrences = ical::expand_occurrences(components, start, end, zone);
      } else {
        // With no range given, a file contributes at most one row, found at its master component's
        // own start, so a repeating event is not expanded without bound.
        const ical::Component* master = ical::master_component(components);
        if (!master) continue;
        const ical::Property* dtstart = ical::find_property(master->properties, "DTSTART");
        if (!dtstart) continue;
        auto value = ical::property_time(*dtstart);
        if (!value) continue;
        ical::DateTime at = value->time;
        // The event's own zone comes first and a UTC time stays as it is. Anything else, all-day
        // dates included, is read in the calendar's zone if there is one: 2024-05-01 in Berlin
        // becomes 22:00 UTC on 30 April.
        if (value->kind == ical::DateValue::Kind::zoned && value->zone) {
          at = ical::local_to_utc(*value->zone, value->time);
        } else if (value->kind != ical::DateValue::Kind::utc && zone) {
          at = ical::local_to_utc(*zone, value->time);
        }
        // A one-second window from the start is enough to catch the first occurrence; if others
        // fall into it as well, only the first is kept.
        auto after = ical::add_seconds(at, 1);
        if (!after) continue;
        occurrences = ical::expand_occurrences(components, at, *after, zone);
        if (occurrences.size() > 1) occurrences.resize(1);
      }
      for (const auto& o : occurrences)
        records.push_back(calendar_tool_row(ical::occurrence_record(vault_text, item.name, item.path, o)));
    }
    // Compares the start texts byte by byte, so each row must hold "start" as a string. Rows with
    // equal starts keep the order in which they were found.
    std::stable_sort(records.begin(), records.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
      return a["start"].get_ref<const std::string&>() < b["start"].get_ref<const std::string&>();
    });
    co_return nlohmann::json{{"events", records}}.dump();
  }
};

// Every field is optional here, even the three the tool cannot do without; run_with checks those
// itself and names the missing one in its error.
struct CalendarWriteArgs {
  std::optional<std::string> calendar{};
  std::optional<std::string> summary{};
  std::optional<std::string> start{};
  std::optional<std::string> end{};
  std::optional<std::string> location{};
  std::optional<std::string> description{};
  std::optional<std::string> vault{};
};
constexpr auto json_record(json::tag_t<CalendarWriteArgs>) {
  using A = CalendarWriteArgs;
  return json::record(
             "CalendarWriteArgs",
             json::optional("calendar", &A::calendar).listed_required().describe("Calendar name, or the calendar folder's path"),
             json::optional("summary", &A::summary).listed_required(),
             json::optional("start", &A::start)
                 .listed_required()
                 .describe("RFC 3339 UTC, or YYYY-MM-DD for an all-day event"),
             json::optional("end", &A::end), json::optional("location", &A::location),
             json::optional("description", &A::description), json::optional("vault", &A::vault))
      .absent_when_refused();
}

class CalendarWriteTool final : public ArgumentTool<CalendarWriteArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "calendar_write"; }
  std::string_view description() const override {
    return "Creates a calendar event as an .ics file in a calendar folder in the write scope.";
  }
  ToolTask run_with(CalendarWriteArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_vault(ctx.scope, args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    for (auto [key, given] : {std::pair{"calendar", &args.calendar}, {"summary", &args.summary}, {"start", &args.start}}) {
      if (!*given) co_return fail(invalid_argument(std::string(key) + " is required"));
    }
    const std::string& calendar = *args.calendar;
    const std::string& summary = *args.summary;
    const std::string& start = *args.start;
    const std::string* end = args.end ? &*args.end : nullptr;
    const std::string id = codec::Ulid::generate().to_string();
    // A plain name such as "Team" goes to "Calendar/Team", while a value with a slash is taken as
    // the folder's path from the vault root.
    const std::string folder = calendar.find('/') != std::string::npos ? calendar : "Calendar/" + calendar;
    auto path = contracts::normalize_path(folder + "/" + id + ".ics");
    if (!path) co_return fail(invalid_argument(path.error().message()));
    // The check gets the normalized path, the same one that is written later, so scope is judged
    // on the real target. It also comes before any event text is built.
    if (auto ok = check_write(ctx.scope, *vault, *path); !ok) co_return fail(std::move(ok.error()));
    ical::EventFields fields{.summary = summary, .location = args.location, .description = args.description};
    if (auto day = whole_date(start)) {
      std::int64_t end_day = *day + 1;
      if (end) {
        auto e = whole_date(*end);
        if (!e) co_return fail(invalid_argument("end must be YYYY-MM-DD for an all-day event"));
        // An end on the start day is taken as the day itself: the exclusive end is the next.
        if (*e < *day) co_return fail(invalid_argument("the end is before the start"));
        // The stored end is exclusive. A start of 2024-05-01 with the same end, or none, is stored
        // as ending 2024-05-02; an end of 2024-05-03 is stored as given and covers two days.
        end_day = *e == *day ? *day + 1 : *e;
      }
      // Even a one-day event on the last supported day needs an end beyond it, so it is refused
      // here.
      if (end_day > ical::max_days) co_return fail(invalid_argument("start must be RFC 3339 or YYYY-MM-DD"));
      fields.start = ical::EventTime::date(*day);
      fields.end = ical::EventTime::date(end_day);
    } else {
      auto s = ical::parse_event_time(start, false);
      if (!s) co_return fail(invalid_argument("start must be RFC 3339 or YYYY-MM-DD"));
      // A timed event given no end ends as it starts, as a start without an end reads.
      fields.start = fields.end = *s;
      if (end) {
        auto e = ical::parse_event_time(*end, false);
        if (!e) co_return fail(invalid_argument("end must be RFC 3339"));
        // An end equal to the start passes and gives an event of no length.
        if (e->time < s->time) co_return fail(invalid_argument("the end is before the start"));
        fields.end = *e;
      }
    }
    // The one id names the file, goes into the calendar object and is returned to the caller, so
    // all three agree.
    auto text = ical::new_calendar_object(fields, id, utc_now());
    if (!text) co_return fail(invalid_argument(text.error().message()));
    auto written = co_await write_vault_file(ctx, *vault, *path, *text);
    if (!written) co_return fail(std::move(written.error()));
    co_return nlohmann::json{{"id", id}, {"path", *path}}.dump();
  }
};

}  // namespace

// The tool classes are local to this source, so other code obtains them through these two
// functions as SharedTool.
SharedTool make_calendar_query_tool(SharedToolContext context) {
  return std::make_shared<CalendarQueryTool>(std::move(context));
}
SharedTool make_calendar_write_tool(SharedToolContext context) {
  return std::make_shared<CalendarWriteTool>(std::move(context));
}

}  // namespace nimbrel::agent
