/*
 * Gathers the events of shared vaults into a map from path to text, then brings the owner's busy
 * folder in line with it, removing entries the map lacks before writing texts that differ.
 * vault_roles picks target and sources, busy_event_text reduces each object to its times, and
 * strip_dtstamp_lines keeps the fresh stamp out of the comparison. FreeBusyPublisher puts a lock
 * and run numbers around this so that waiting callers can share one run.
 */
#include "app/freebusy/free_busy.h"

#include <chrono>
#include <map>
#include <vector>

#include "app/calendar/collections.h"
#include "app/vaults/vault_files.h"
#include "libs/contracts/vault_path.h"
#include "libs/ical/calendar_object.h"
#include "libs/vaultstore/byte_stream.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/base/ascii.h"

namespace nimbrel::app::freebusy {

namespace asio = runtime::asio;

namespace {

// The summary is loose JSON, so a non-object, a missing or non-string field and an id that does
// not parse all give none instead of throwing.
std::optional<codec::Ulid> summary_device(const nlohmann::json& summary) {
  if (!summary.is_object()) return std::nullopt;
  const auto it = summary.find("device");
  if (it == summary.end() || !it->is_string()) return std::nullopt;
  auto id = codec::Ulid::parse(it->get<std::string>());
  return id ? std::optional(*id) : std::nullopt;
}

std::string shared_vault_name(const nlohmann::json& summary) {
  if (summary.is_object())
    if (const auto it = summary.find("name"); it != summary.end() && it->is_string()) return it->get<std::string>();
  return "shared vault";
}

// A new property from the source's parameters and value, generated afresh.
ical::Property time_property(std::string_view name, const ical::Property& source) {
  ical::Property p = ical::Property::create(name, source.value);
  p.parameters = source.parameters;
  return p;
}

// Splits the current time into whole days since 1970-01-01 and seconds within the day: 1970-01-02
// 00:01:40 UTC gives day 1 and second 100.
std::string utc_now_stamp() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto days = std::chrono::floor<std::chrono::days>(now);
  const ical::DateTime t{days.time_since_epoch().count(), static_cast<std::int32_t>((now - days).count()), 0};
  return ical::format_basic_date_time(t) + "Z";
}

// Points into the vector given to vault_roles, which must outlive this struct and must not be
// resized meanwhile.
struct Roles {
  const VaultRecord* owner = nullptr;
  std::vector<const VaultRecord*> shared;
};

Roles vault_roles(AppState& state, const std::vector<VaultRecord>& records) {
  Roles roles;
  for (const VaultRecord& record : records) {
    if (!record.local_path) continue;
    const auto access = vault_access(*state.access, record.id);
    if (!access) continue;
    if (access->via == VaultVia::owner) {
      // The first owned vault becomes the target; further owned ones are neither target nor
      // source.
      if (!roles.owner) roles.owner = &record;
    } else {
      roles.shared.push_back(&record);
    }
  }
  // No record with the target's id stays a source, so the busy folder is not read back as input.
  if (roles.owner) std::erase_if(roles.shared, [&](const VaultRecord* r) { return r->id == roles.owner->id; });
  return roles;
}

}  // namespace

// Builds a new event from the master and copies over just the named properties, so a title, place
// or alarm in the source cannot slip through. Changed single occurrences, which are separate
// components, are not carried over.
std::optional<std::pair<std::string, std::string>> busy_event_text(const codec::Ulid& shared_vault,
                                                                   std::string_view shared_name,
                                                                   std::span<const ical::Component> components) {
  const ical::Component* master = ical::master_component(components);
  if (!master) return std::nullopt;
  const ical::Property* start = ical::find_property(master->properties, "DTSTART");
  if (!start) return std::nullopt;
  const ical::Property* end = ical::find_property(master->properties, "DTEND");
  if (!end) end = ical::find_property(master->properties, "DUE");
  if (!end) end = start;
  const std::string uid = ical::component_uid(components);
  const std::string vault_text = shared_vault.to_string();

  ical::Component calendar = ical::Component::create("VCALENDAR");
  calendar.properties.push_back(ical::Property::create("VERSION", "2.0"));
  calendar.properties.push_back(ical::Property::create("PRODID", "-//Nimbrel//busy//EN"));
  ical::Component event = ical::Component::create("VEVENT");
  // Vault id and source UID together keep equal UIDs from two shared vaults apart, and give the
  // same item the same UID on the next run.
  event.properties.push_back(ical::Property::create("UID", ical::escape_text("busy-" + vault_text + "-" + uid)));
  event.properties.push_back(ical::Property::create("DTSTAMP", utc_now_stamp()));
  event.properties.push_back(time_property("DTSTART", *start));
  event.properties.push_back(time_property("DTEND", *end));
  event.properties.push_back(
      ical::Property::create("SUMMARY", ical::escape_text("Busy (" + std::string(shared_name) + ")")));
  // The outer loop fixes the order RRULE, RDATE, EXDATE whatever the source's order, and repeated
  // properties are all kept with their parameters.
  for (const char* name : {"RRULE", "RDATE", "EXDATE"})
    for (const ical::Property& p : master->properties)
      if (equals_ignore_ascii_case(p.name, name)) event.properties.push_back(p);
  event.properties.push_back(ical::Property::create("X-NIMBREL-SOURCE", vault_text));
  calendar.components.push_back(std::move(event));
  return std::pair(std::string(busy_folder) + "/" + vault_text + "-" + uid + ".ics", ical::write_calendar(calendar));
}

std::string strip_dtstamp_lines(std::string_view text) {
  std::string out;
  bool first = true;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // A last line without LF is taken whole and leaves the text empty, which ends the loop; a
    // final LF adds no empty line.
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.substr(0, 7) == "DTSTAMP") continue;
    // A flag is needed because out is still empty after a leading blank line: "\nB" must stay
    // "\nB", not become "B".
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

asio::awaitable<void> publish_free_busy(std::shared_ptr<AppState> state) {
  if (!state->prefs().free_busy || !state->stores) co_return;
  // Must stay alive to the end of the coroutine, since roles points into it across the awaits.
  const std::vector<VaultRecord> records = vault_records(state->registry);
  const Roles roles = vault_roles(*state, records);
  if (!roles.owner) co_return;
  const codec::Ulid owner = roles.owner->id;
  vaultstore::WriteIntent intent;
  // Changes are credited to the device in the owner vault's summary; without a usable one, each
  // run makes up a new id.
  intent.origin = contracts::ChangeOrigin::device(summary_device(roles.owner->summary).value_or(codec::Ulid::generate()));

  std::map<std::string, std::string> wanted;  // path → text
  // A shared vault that cannot be listed now keeps its items until a run can read it.
  std::vector<std::string> unread_prefixes;
  for (const VaultRecord* shared : roles.shared) {
    const std::string name = shared_vault_name(shared->summary);
    auto files = co_await calendar::list_event_files(state, shared->id);
    if (!files) {
      // Has the same form as the start of the paths from busy_event_text, which is how the removal
      // step recognises this vault's items.
      unread_prefixes.push_back(std::string(busy_folder) + "/" + shared->id.to_string() + "-");
      continue;
    }
    for (const calendar::EventFile& file : *files) {
      auto text = co_await read_vault_text(state, shared->id, file.path);
      if (!text || !*text) continue;
      const auto object = ical::parse_calendar_object(**text);
      if (!object) continue;
      auto item = busy_event_text(shared->id, name, object->calendar.components);
      if (!item) continue;
      // Compared with the listing's paths, which are normalised; a path the rules refuse is skipped.
      auto normal = contracts::normalize_path(item->first);
      if (!normal) continue;
      // Two sources with one UID: the later one is the item, written once.
      wanted[std::move(*normal)] = std::move(item->second);
    }
  }

  // If the listing fails, nothing is removed but the writes below still go ahead. A removal that
  // fails is ignored here and comes up again in a later run's listing.
  if (auto listed = co_await state->stores->list(owner, std::string(busy_folder), true)) {
    for (const contracts::Entry& entry : *listed) {
      if (entry.is_dir || wanted.contains(entry.path)) continue;
      bool kept = false;
      for (const std::string& prefix : unread_prefixes) kept = kept || entry.path.starts_with(prefix);
      if (!kept) (void)co_await state->stores->remove(owner, entry.path, intent);
    }
  }

  for (const auto& [path, text] : wanted) {
    // A missing or unreadable item counts as different and is written. Stripping both sides also
    // evens out CRLF and LF.
    auto existing = co_await read_vault_text(state, owner, path);
    if (existing && *existing && strip_dtstamp_lines(**existing) == strip_dtstamp_lines(text)) continue;
    (void)co_await state->stores->write(owner, path, vaultstore::bytes_stream(text), intent);
  }
}

// The number read before waiting is the one the next run will take. Say A runs as 1 and B and C
// arrive, both reading 2: B finds 1 finished and runs as 2, then C finds 2 finished and returns.
asio::awaitable<void> FreeBusyPublisher::run(std::shared_ptr<FreeBusyPublisher> self, std::shared_ptr<AppState> state) {
  const std::uint64_t arrival = self->next_run_.load();
  auto turn = co_await self->turn_.lock();
  if (!turn) co_return;
  // A run that began after this caller arrived has ended while it waited: it saw everything.
  if (self->last_finished_ >= arrival) co_return;
  const std::uint64_t run = self->next_run_.fetch_add(1);
  co_await publish_free_busy(std::move(state));
  // Set after the work and still under the lock; if publishing throws, the number is not recorded
  // and a waiting caller does its own run.
  self->last_finished_ = run;
}

// Copies of the returned callable share one publisher and thus one lock. A second call here makes
// a separate publisher whose runs could overlap with the first one's.
std::function<asio::awaitable<void>(std::shared_ptr<AppState>)> make_free_busy_publisher() {
  auto publisher = std::make_shared<FreeBusyPublisher>();
  return [publisher](std::shared_ptr<AppState> state) { return FreeBusyPublisher::run(publisher, std::move(state)); };
}

}  // namespace nimbrel::app::freebusy
