/*
 * Lists, writes and deletes calendar events, for vaults open on this device as well as those
 * reached through their server. A command first resolves its vault; a server vault's request is
 * passed on, while an open copy is served from its .ics files. Listing expands those files into
 * occurrences within a time window and merges them with the servers' rows into one sorted answer.
 * Writing edits the file found for the event's id or creates one under a free name, then reads the
 * written text back to build the answer. Deletion and the search for a free name are written
 * without regard to the item kind, which the caller supplies.
 */
#include "app/calendar/calendar_area.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/calendar/calendar_routes.h"
#include "app/calendar/event_record.h"
#include "app/errors/store_errors.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_files.h"
#include "libs/contracts/vault_path.h"
#include "libs/ical/calendar_object.h"
#include "libs/ical/event_record.h"
#include "libs/ical/event_writer.h"
#include "libs/ical/time_zone.h"
#include "platform/codec/rfc3339.h"

namespace nimbrel::app::calendar {
namespace {

using Json = nlohmann::json;

// Gives seconds since 1970 in UTC. Full instants are tried first and lose their fraction by
// rounding down, also before 1970; a plain date becomes its midnight.
Result<std::int64_t, ShellError> window_seconds(std::string_view text) {
  if (auto instant = codec::parse_rfc3339(text))
    return std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count();
  // The date form: the first ten bytes when a character starts at the eleventh.
  std::string_view date = text;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so cutting there would split it; the
  // text then stays whole and fails the length check. Otherwise whatever follows the date is
  // ignored: "2024-05-01 noon" counts as 2024-05-01.
  if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80) date = text.substr(0, 10);
  // Reads without a bounds check, so the length has to be tested before it is called. Signs and
  // spaces are refused, unlike with most library parsers.
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (date[i] < '0' || date[i] > '9') return false;
      out = out * 10 + (date[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0;
  // The order of the tests matters: length before any index, and the month's range before
  // days_in_month is asked about it. 2023-02-29 passes the digit tests and fails on the day;
  // 1970-01-02 gives one day's worth of seconds, 86400.
  if (date.size() == 10 && date[4] == '-' && date[7] == '-' && digits(0, 4, year) && digits(5, 2, month) &&
      digits(8, 2, day) && month >= 1 && month <= 12 && day >= 1 &&
      static_cast<unsigned>(day) <= ical::days_in_month(year, static_cast<unsigned>(month)))
    return ical::days_from_ymd(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * ical::seconds_per_day;
  return fail(ShellError::bad_request("bad time " + std::string(text) + ": RFC 3339, or YYYY-MM-DD for all-day"));
}

ical::DateTime utc_from_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / ical::seconds_per_day;
  std::int64_t rest = seconds % ical::seconds_per_day;
  // Division rounds towards zero, so times before 1970 need a step down to keep the second of the
  // day in range: -1 gives day 0 and rest -1, corrected to day -1 and second 86399.
  if (rest < 0) {
    rest += ical::seconds_per_day;
    --days;
  }
  return {days, static_cast<std::int32_t>(rest), 0};
}

ical::DateTime utc_now() {
  return utc_from_seconds(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count());
}

std::string parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  // "a/b/c.ics" gives "a/b"; a path without a slash gives the empty string.
  return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

runtime::asio::awaitable<std::optional<ical::Zone>> calendar_zone(SharedState state, codec::Ulid vault,
                                                                  std::string folder) {
  const yaml::Mapping settings = co_await read_calendar_settings(std::move(state), vault, std::move(folder));
  const auto name = yaml_string(settings, "timezone");
  // Empty both when the folder names no time zone and when the name can't be resolved; callers
  // then fall back on another zone or do without.
  co_return name ? ical::windows_zone_to_iana(*name) : std::nullopt;
}

// Adds the occurrences of the vault's calendars within the window to `rows`.
Task<void> local_events(SharedState state, codec::Ulid vault, const EventWindow& window, ical::DateTime from,
                        ical::DateTime to, EventRows& rows) {
  // The window and the rows are references into the caller's frame, which is sound because
  // list_events awaits this call on the spot.
  auto listing = co_await list_collections(state, vault, calendar_kind, true);
  if (!listing) co_return fail(std::move(listing.error()));
  const std::string vault_text = vault.to_string();
  const auto& calendars = window.calendars;
  for (const CollectionFolder& folder : listing->folders) {
    // No filter lets every calendar through; a filter that is present but empty lets none through.
    if (calendars && std::find(calendars->begin(), calendars->end(), folder.id) == calendars->end()) continue;
    const auto zone = co_await calendar_zone(state, vault, folder.path);
    const auto files = collection_items(*listing, folder.path, ".ics");
    ItemReader reader(state, vault, files);
    // Texts come in batches, in the order of the files, and `first` is the index of the batch's
    // first file. If the first batch held 8 texts, the third text of the next belongs to files[8 +
    // 2].
    for (std::size_t first = 0;;) {
      const auto texts = co_await reader.next();
      if (texts.empty()) break;
      for (std::size_t n = 0; n < texts.size(); ++n) {
        // A file that can't be read or parsed is skipped, so one bad file doesn't cost the whole
        // listing. Its place in the batch still counts, which keeps later texts matched to their
        // paths.
        if (!texts[n]) continue;
        const auto object = ical::parse_calendar_object(*texts[n]);
        if (!object) continue;
        for (const ical::Occurrence& o : ical::expand_occurrences(object->calendar.components, from, to, zone))
          rows.add(vault_text, folder.id, files[first + n]->path, o);
      }
      first += texts.size();
    }
  }
  co_return Result<void, ShellError>();
}

// The event written on the copy: the file found for the id edited in place, else a new file
// in the calendar the event names.
Task<Json> put_local_event(SharedState state, CommandVault vault, std::string vault_text, std::string id, Json event) {
  const auto record = contracts::read_given<ical::EventRecord>(event);
  // Checked before anything is looked up or written, so a malformed event leaves the vault
  // untouched.
  auto fields = event_fields(record);
  if (!fields) co_return fail(std::move(fields.error()));
  const std::string calendar_id = record.calendar.value_or("");
  const ical::DateTime now = utc_now();
  auto found = co_await find_event_file(state, vault.id, id);
  if (!found) co_return fail(std::move(found.error()));

  std::string path, text;
  std::optional<ical::Zone> zone;
  // The wall clock a repeating event is written on: the one its times were read in, else
  // the calendar's, else this device's.
  const auto wall_clock = [&](std::optional<ical::Zone> calendar) {
    // Fills only an empty zone, so calling this can't override the one the event's own times
    // carried.
    if (!fields->zone) fields->zone = calendar;
    if (!fields->zone)
      if (const auto local = ical::local_time_zone_name()) fields->zone = ical::find_zone(*local);
  };
  if (*found) {
    // The zone comes from the folder the file is in, not from the calendar named in the event. An
    // edit stays at the found path even when that name differs.
    zone = co_await calendar_zone(state, vault.id, parent_folder((*found)->path));
    wall_clock(zone);
    auto edited = ical::edit_calendar_object(*fields, (*found)->text, now, zone);
    if (!edited) co_return fail(from_calendar_error(edited.error()));
    path = (*found)->path;
    text = std::move(*edited);
    auto written = co_await write_vault_file(state, vault, path, std::vector<std::uint8_t>(text.begin(), text.end()),
                                             std::nullopt);
    if (!written) co_return fail(std::move(written.error()));
  } else if (fields->recurrence_id) {
    // A change to a single instance needs a series to belong to, so it can't start a new file.
    co_return fail(ShellError::not_found("no event " + id));
  } else {
    // No lookup finds an item of a free/busy calendar, and publishing would trash it.
    if (is_free_busy_calendar(calendar_id))
      co_return fail(ShellError::bad_request("\u201cBusy\u201d is the name of the free/busy calendar; choose another name"));
    auto folder = collection_folder_path(calendar_kind, calendar_id);
    if (!folder) co_return fail(std::move(folder.error()));
    zone = co_await calendar_zone(state, vault.id, *folder);
    wall_clock(zone);
    auto created = ical::new_calendar_object(*fields, id, now);
    if (!created) co_return fail(from_calendar_error(created.error()));
    text = std::move(*created);
    // The name may get a number if it is taken, so the path is the one returned, not one built
    // from the id.
    auto written = co_await write_new_item(state, std::move(vault_text), *folder, item_file_stem(id), ".ics", text);
    if (!written) co_return fail(std::move(written.error()));
    path = std::move(*written);
  }

  // The answer is built from the text as written, so it shows what a later listing would read, not
  // merely what was asked for.
  const auto object = ical::parse_calendar_object(text);
  if (!object) co_return fail(from_calendar_error(object.error()));
  // The full range of days, so that an instance far from today is still found.
  const auto occurrences = ical::expand_occurrences(object->calendar.components, ical::DateTime::midnight(ical::min_days),
                                                    ical::DateTime{ical::max_days, ical::seconds_per_day - 1, 0}, zone);
  // The row of what was written: the instance changed, else the event's first occurrence.
  const auto written = std::find_if(occurrences.begin(), occurrences.end(), [&](const ical::Occurrence& o) {
    // Two empty ids are equal as well, which is how an event that doesn't repeat finds its own
    // row.
    return o.recurrence_id == fields->recurrence_id;
  });
  if (written != occurrences.end()) co_return event_to_json(vault.id, calendar_id, path, *written);
  if (!occurrences.empty() && !fields->recurrence_id) co_return event_to_json(vault.id, calendar_id, path, occurrences.front());
  // Reached when no row fits, for example when nothing occurs. The event is echoed with its id,
  // vault and path; an input that isn't an object is replaced first, because setting a key on a
  // string or array would throw.
  Json answer = event.is_object() ? event : Json::object();
  answer["id"] = id;
  answer["vault"] = vault.id.to_string();
  answer["path"] = path;
  co_return answer;
}

}  // namespace

// Open copies the registry doesn't list come last, in the order they were in. With C, A, B open
// and the registry holding B, A, the result is B, A, C.
std::vector<std::shared_ptr<OpenCopy>> copies_in_registry_order(AppState& state) {
  std::vector<std::shared_ptr<OpenCopy>> copies = state.open_copies();
  std::vector<std::shared_ptr<OpenCopy>> out;
  for (const VaultRecord& record : vault_records(state.registry)) {
    const auto it = std::find_if(copies.begin(), copies.end(), [&](const auto& c) { return c && c->vault == record.id; });
    if (it == copies.end()) continue;
    out.push_back(*it);
    // Taken out once placed, so the loop below appends just the leftovers and no copy appears
    // twice.
    copies.erase(it);
  }
  for (auto& copy : copies)
    if (copy) out.push_back(std::move(copy));
  return out;
}

Task<std::vector<CalendarInfo>> all_calendars(SharedState state) {
  std::vector<CalendarInfo> rows;
  for (const auto& copy : copies_in_registry_order(*state)) {
    auto calendars = co_await vault_calendars(state, copy->vault);
    // One failing vault fails the whole list, and the rows gathered so far are dropped.
    if (!calendars) co_return fail(std::move(calendars.error()));
    for (CalendarInfo& row : *calendars) rows.push_back(std::move(row));
  }
  co_return rows;
}

Task<Json> list_events(SharedState state, std::optional<std::vector<std::string>> vaults, EventWindow window) {
  // Both bounds are parsed before any vault is visited, so a bad time is reported even if no vault
  // is selected. Servers are sent the original text, not the parsed seconds.
  auto from = window_seconds(window.from);
  if (!from) co_return fail(std::move(from.error()));
  auto to = window_seconds(window.to);
  if (!to) co_return fail(std::move(to.error()));
  EventRows rows;
  for (const codec::Ulid& vault : selected_vaults(*state, vaults)) {
    // An open copy is read from its files without asking its server. A failure there ends the
    // listing, whereas a vault without a record or a server without an answer is left out and the
    // rest still shows.
    if (state->vault(vault)) {
      auto local = co_await local_events(state, vault, window, utc_from_seconds(*from), utc_from_seconds(*to), rows);
      if (!local) co_return fail(std::move(local.error()));
      continue;
    }
    auto record = vault_record(*state, vault);
    if (!record) continue;
    ServerVault target{std::move(record->server), vault};
    auto answer = co_await server_events(state, std::move(target), window.from, window.to, window.calendars);
    if (!answer) continue;
    for (const Json& row : server_rows(*answer, vault)) rows.add(row);
  }
  co_return std::move(rows).sorted_answer();
}

Task<Json> put_event(SharedState state, std::string vault_text, std::string id, Json event) {
  auto vault = command_vault(*state, vault_text);
  if (!vault) co_return fail(std::move(vault.error()));
  if (const auto* remote = std::get_if<ServerCopy>(&vault->target)) {
    ServerVault target{remote->server, vault->id};
    co_return co_await put_server_event(state, std::move(target), std::move(id), std::move(event));
  }
  // The vault's text goes along with the resolved vault because write_new_item resolves it anew.
  co_return co_await put_local_event(state, std::move(*vault), std::move(vault_text), std::move(id), std::move(event));
}

Task<void> delete_event(SharedState state, std::string vault, std::string id) {
  co_return co_await delete_item(std::move(state), std::move(vault), std::move(id), &find_event_file,
                                 &delete_server_event, "event");
}

// The lookup, the server call and the word used in the "not found" message are what differs
// between item kinds. The lookup runs only for a copy on this device; a server gets the id and
// finds the item itself.
Task<void> delete_item(SharedState state, std::string vault_text, std::string id, ItemLookup find, ServerDelete on_server,
                       std::string_view what) {
  auto vault = command_vault(*state, vault_text);
  if (!vault) co_return fail(std::move(vault.error()));
  if (const auto* remote = std::get_if<ServerCopy>(&vault->target)) {
    ServerVault target{remote->server, vault->id};
    co_return co_await on_server(state, std::move(target), std::move(id));
  }
  auto found = co_await find(state, vault->id, id);
  if (!found) co_return fail(std::move(found.error()));
  // Two different outcomes: the lookup itself failing, handled above, and a lookup that worked but
  // found nothing.
  if (!*found) co_return fail(ShellError::not_found("no " + std::string(what) + " " + id));
  auto path = checked_path((*found)->path);
  if (!path) co_return fail(std::move(path.error()));
  auto removed = co_await delete_vault_file(state, std::move(*vault), std::move(*path), std::nullopt);
  if (!removed) co_return fail(std::move(removed.error()));
  co_return Result<void, ShellError>();
}

Task<std::string> write_new_item(SharedState state, std::string vault_text, std::string folder, std::string stem,
                                 std::string extension, std::string text) {
  auto vault = command_vault(*state, vault_text);
  if (!vault) co_return fail(std::move(vault.error()));
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  constexpr int max_tries = 100;
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? stem + extension : stem + "-" + std::to_string(n) + extension;
    auto path = contracts::join_path(folder, name);
    if (!path) co_return fail(from_path_error(path.error()));
    // The 0 asks for a file that doesn't exist yet, so a taken name comes back as a conflict
    // instead of being overwritten. Vault and bytes are passed without moving them, since the next
    // round needs them again.
    auto written = co_await write_vault_file(state, *vault, *path, bytes, 0);
    if (written) co_return std::move(*path);
    // A conflict alone leads to the next name; any other error would recur under every name and is
    // returned at once. After the hundredth try the conflict itself is returned, which also bounds
    // the loop.
    if (written.error().code != ErrorCode::conflict || n == max_tries) co_return fail(std::move(written.error()));
  }
}

}  // namespace nimbrel::app::calendar
