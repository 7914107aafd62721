/*
 * Builds what a model is told besides the conversation: uploads placed in the last user message, a
 * paragraph with today's date, and a description of the vaults. The vault text is drawn from path
 * lists alone: subfolder_names reads folder names off the paths, vault_section and folder_hints
 * turn them into lines, and vault_prompt joins the sections below its fixed guidance.
 * folder_samples works separately, thinning a path list to one readable path per folder. These
 * functions keep no state of their own between calls.
 */
#include "libs/agent/prompts.h"


#include <algorithm>
#include <ctime>
#include <iterator>
#include <set>

#include <date/tz.h>

#include "libs/ical/time_zone.h"
#include "platform/codec/base64.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::agent {

// Changes messages in place and returns the ids of the uploads that were not put in, in their
// given order, so the caller can tell which the model will not see.
std::vector<std::string> provider_messages(std::vector<Message>& messages, const std::vector<Upload>& uploads,
                                           bool images) {
  std::vector<std::string> unsent;
  // Searches from the end, because assistant and tool messages may follow the user's last one.
  // Without a user message nothing can carry the uploads, and all ids are returned.
  auto last_user = std::find_if(messages.rbegin(), messages.rend(), [](const Message& m) { return m.role == Role::user; });
  if (last_user == messages.rend()) {
    for (const Upload& u : uploads) unsent.push_back(u.id);
    return unsent;
  }
  for (const Upload& u : uploads) {
    const std::string_view mime = u.mime;
    if (images && mime.size() > 5 && mime.starts_with("image/")) {
      // With images off, an image falls through to the last branch and is reported as unsent.
      // "text/" is a prefix test, but JSON must match exactly: "application/json; charset=utf-8"
      // is not sent.
      last_user->content.push_back(Part{Part::Image{u.mime, codec::encode_base64(u.bytes)}});
    } else if (mime.starts_with("text/") || mime == "application/json") {
      const std::string_view bytes(reinterpret_cast<const char*>(u.bytes.data()), u.bytes.size());
      last_user->content.push_back(Part::text("[attached file " + u.name + "]\n" + unicode::decode_utf8_lossy(bytes)));
    } else {
      unsent.push_back(u.id);
    }
  }
  return unsent;
}

namespace {

// The sign is taken apart from the size, so the remainder is never negative: -12600 seconds is 210
// minutes and gives "-03:30". Seconds below a full minute are dropped.
std::string offset_text(std::chrono::seconds offset) {
  const long total = static_cast<long>(offset.count());
  const long minutes = std::abs(total) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", total < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

std::string date_text(date::local_seconds local) {
  return date::format("%A, %Y-%m-%d", local);
}

}  // namespace

std::string today_prompt(std::chrono::system_clock::time_point now, const std::optional<std::string>& zone) {
  const auto instant = std::chrono::time_point_cast<std::chrono::seconds>(now);
  std::string day;
  std::string zone_text;
  // A known name only: the database would otherwise open whatever file the name points to.
  const date::time_zone* tz = zone && ical::is_known_zone(*zone) ? date::locate_zone(*zone) : nullptr;
  if (tz) {
    // The offset is the one in force at this instant, daylight saving included. Adding it before
    // formatting gives the user's calendar day: 23:30 UTC at +02:00 is already the next day.
    const auto info = tz->get_info(date::sys_seconds{instant.time_since_epoch()});
    day = date_text(date::local_seconds{instant.time_since_epoch() + info.offset});
    zone_text = *zone + " (UTC" + offset_text(info.offset) + ")";
  } else {
    // With no zone, or an unknown one, the date follows this machine's local time, and the text
    // gives just the offset and no zone name.
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const std::chrono::seconds offset(local.tm_gmtoff);
    day = date_text(date::local_seconds{instant.time_since_epoch() + offset});
    zone_text = "UTC" + offset_text(offset);
  }
  return "## Today\n\nToday is " + day + "; the user's time zone is " + zone_text +
         ". Use this date for \"today\", \"this week\" and anything due or overdue.";
}


namespace {

using NameSet = std::set<std::string>;

bool any_starts_with(const std::vector<std::string>& paths, std::string_view prefix) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return p.starts_with(prefix); });
}

// Takes the first segment after the prefix, only where something follows its slash: under "Wiki/",
// "Wiki/People/Ann.md" gives "People", while "Wiki/index.md" and a bare "Wiki/People/" give
// nothing. Names starting with a dot are skipped. The set sorts the names and drops repeats.
NameSet subfolder_names(const std::vector<std::string>& paths, std::string_view prefix) {
  NameSet names;
  for (const std::string& path : paths) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(path).substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash + 1 == rest.size() || rest.starts_with(".")) continue;
    names.emplace(rest.substr(0, slash));
  }
  return names;
}

std::string name_list(const NameSet& names) {
  std::string out;
  std::size_t n = 0;
  for (const std::string& name : names) {
    // Tested before a name is added, so exactly 40 names are shown without the ellipsis and a 41st
    // brings it. The set is sorted, so the names cut are the last in order.
    if (n == 40) {
      out += ", \u2026";
      break;
    }
    if (n++) out += ", ";
    out += name;
  }
  return out;
}

// The prefix is empty or ends in "/", since the folder names are appended to it directly. A hint
// is added only when the paths show that folder in use, so the model is not sent to places that
// hold nothing.
void folder_hints(std::vector<std::string>& lines, const std::vector<std::string>& paths, const std::string& prefix) {
  const std::string wiki = prefix + "Wiki/";
  const NameSet types = subfolder_names(paths, wiki);
  if (!types.empty()) {
    lines.push_back("`" + wiki + "` page types (one folder each): " + name_list(types) + "; `" + wiki +
                    "index.md` is the catalog.");
  }
  if (const std::string daily = prefix + "Daily/"; any_starts_with(paths, daily)) {
    lines.push_back("Daily notes: `" + daily + "YYYY-MM-DD.md`.");
  }
  if (const std::string sources = prefix + "Sources/"; any_starts_with(paths, sources)) {
    lines.push_back("Sources (raw material, never edited): `" + sources + "<Area>/`.");
  }
  if (const std::string deliverables = prefix + "Deliverables/"; any_starts_with(paths, deliverables)) {
    lines.push_back("Subject pages: `" + deliverables + "<Subject>/<Subject>.md`.");
  }
}

std::optional<std::string> vault_section(const PromptVault& vault, std::string_view user, bool multi) {
  if (vault.paths.empty()) return std::nullopt;
  std::vector<std::string> lines{multi ? "## Vault " + vault.id.to_string() : "## The vault"};
  NameSet top = subfolder_names(vault.paths, "");
  // Personal folders are kept out of the general list; the user's own is named in a separate line
  // further down, if it holds a listed path.
  top.erase("Personal");
  const std::string own = "Personal/" + std::string(user) + "/";
  if (vault.layout == LayoutKind::organization) {
    lines.emplace_back(
        "Layout: organization; every area has a `shared` and an `internal` tier, each with its own `Wiki/`, "
        "`Sources/` and `Deliverables/`.");
    NameSet tiers;
    for (const std::string& t : vault.readable_folders) {
      // The slash keeps "Sales/shared" from matching a path in "Sales/shared-old/".
      if (any_starts_with(vault.paths, t + "/")) tiers.insert(t);
    }
    if (!tiers.empty()) lines.push_back("Areas and tiers you can read: " + name_list(tiers) + ".");
    NameSet others;
    for (const std::string& f : top) {
      // A top folder already covered by a tier is left out: with "Sales/shared" among the tiers,
      // "Sales" is not listed again.
      if (std::none_of(tiers.begin(), tiers.end(), [&](const std::string& t) { return t.starts_with(f + "/"); })) {
        others.insert(f);
      }
    }
    if (!others.empty()) lines.push_back("Other top-level folders: " + name_list(others) + ".");
    // Hints are given for the first tier in sorted order only, as one example of the layout the
    // tiers share.
    if (!tiers.empty()) folder_hints(lines, vault.paths, *tiers.begin() + "/");
  } else {
    lines.emplace_back("Layout: personal.");
    lines.push_back("Top-level folders: " + name_list(top) + ".");
    NameSet areas = subfolder_names(vault.paths, "Deliverables/");
    // An area found under both folders appears once, because merge leaves behind names the set
    // already has.
    areas.merge(subfolder_names(vault.paths, "Sources/"));
    if (!areas.empty()) lines.push_back("Areas (subjects): " + name_list(areas) + ".");
    folder_hints(lines, vault.paths, "");
  }
  if (any_starts_with(vault.paths, own)) lines.push_back("Your own folder: `" + own + "`.");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> folder_samples(std::vector<std::string> paths,
                                        const std::function<bool(std::string_view)>& readable) {
  std::vector<std::string> samples;
  std::set<std::string, std::less<>> sampled;
  for (std::string& path : paths) {
    const std::size_t slash = path.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
    // An unreadable path does not mark its folder as sampled, so the next path there gets its
    // chance. Files at the root share the empty folder name: "a/x.md", "a/y.md" and "b.md", all
    // readable, give "a/x.md" and "b.md".
    if (sampled.contains(folder) || !readable(path)) continue;
    // Must come before the move below: folder is a view into path, and the set stores its own copy
    // of the text.
    sampled.emplace(folder);
    samples.push_back(std::move(path));
  }
  return samples;
}

std::string vault_prompt(const std::vector<PromptVault>& vaults, std::string_view user) {
  // Only vaults with paths count, as the others get no section. One filled vault among three is
  // therefore headed "The vault", without an id.
  const auto with_files = std::count_if(vaults.begin(), vaults.end(), [](const PromptVault& v) { return !v.paths.empty(); });
  std::vector<std::string> blocks{
      "## Working with the vault\n"
      "\n"
      "- For tasks, todos and what is due or outstanding, call `tasks` (state, area, due_before, limit): it returns "
      "the task lines themselves, so do not search for them or read pages to find them.\n"
      "- Find with `search`; each hit names its `heading`. Read that section with `read_page` and `heading` rather "
      "than the whole page; read a whole page only when you need all of it.\n"
      "- Change part of a page with `edit_page` (the exact old text, which must occur once, and the new text) rather "
      "than rewriting it with `write_page`.\n"
      "- `move_page` and `delete_page` show the person a card to allow or deny first; a delete keeps the file in the "
      "vault's Trash for thirty days. A denial is final for this request.\n"
      "- Deleted pages are in the vault's Trash, which your tools cannot see, list or read, so never go looking for "
      "it in folders. If asked where a deleted page went, say so: it stays in the Trash for thirty days and the "
      "person restores it from the app."};
  for (const PromptVault& vault : vaults) {
    if (auto section = vault_section(vault, user, with_files >= 2)) blocks.push_back(std::move(*section));
  }
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) out += "\n\n";
    out += blocks[i];
  }
  return out;
}

}  // namespace nimbrel::agent
