/*
 * Turns a text of one or more vCards into separate version 4.0 cards ready to be stored as files.
 * vcards_for_import cuts the text into cards, normalizes each, fills in a missing FN or UID, drops
 * cards whose UID is already known, and hands the rest to upgrade_vcard. That function rewrites
 * older properties and may lift a large inline photo out of the card, leaving a path in its place.
 * The file name and the photo path both derive from the UID, so the UID must be settled before the
 * upgrade. A card that cannot be used is counted and does not stop the import.
 */
#include "libs/vcard/card_import.h"

#include <cstdint>
#include <cstdio>
#include <unordered_set>

#include "libs/contracts/vault_path.h"
#include "libs/ical/content_lines.h"
#include "libs/vcard/contact.h"
#include "libs/vcard/legacy_card.h"
#include "libs/vcard/text_util.h"
#include "platform/unicode/lower_case.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::vcard {

using ical::Component;
using ical::Property;

namespace {

bool is_inline_binary(std::string_view name) {
  return name == "KEY" || name == "LOGO" || name == "PHOTO" || name == "SOUND";
}

bool is_base64_encoding(const Property& property) {
  for (const auto& parameter : property.parameters) {
    if (parameter.name != "ENCODING") continue;
    // The first ENCODING parameter decides; a later one is not looked at.
    return !parameter.values.empty() && (equals_ignore_ascii_case(parameter.values[0], "b") ||
                                         equals_ignore_ascii_case(parameter.values[0], "base64"));
  }
  return false;
}

// Brings one property of a pre-4.0 card to 4.0; true when anything changed.
bool upgrade_property(Property& p, std::string_view photo_name, std::optional<InlinePhoto>& photo) {
  bool changed = false;
  if (p.name == "VERSION" && p.value != "4.0") {
    p.value = "4.0";
    changed = true;
  }
  const auto before = p.parameters.size();
  std::erase_if(p.parameters, [](const ical::Parameter& q) { return q.name == "CHARSET"; });
  changed = changed || p.parameters.size() != before;

  if (is_inline_binary(p.name) && is_base64_encoding(p)) {
    std::string media = "application/octet-stream";
    for (const auto& parameter : p.parameters) {
      if (parameter.name != "TYPE") continue;
      // A sound is audio whatever its type says; the rest are pictures.
      if (!parameter.values.empty()) media = detail::media_type(parameter.values[0], p.name == "SOUND" ? "audio" : "image");
      break;
    }
    std::string data = detail::remove_white_space(p.value);
    // Both are now expressed by the data URI or the moved photo's media type, so they must not
    // stay behind as parameters.
    std::erase_if(p.parameters, [](const ical::Parameter& q) { return q.name == "TYPE" || q.name == "ENCODING"; });
    // The length is that of the base64 text without white space, not of the decoded picture.
    if (p.name == "PHOTO" && data.size() >= min_moved_photo_chars) {
      p.value = std::string(photo_name);
      photo = InlinePhoto{std::move(data), std::move(media)};
    } else {
      // With no TYPE, the value "AA AA" becomes "data:application/octet-stream;base64,AAAA".
      p.value = "data:" + media + ";base64," + data;
    }
    changed = true;
  }

  for (auto& parameter : p.parameters) {
    if (parameter.name != "TYPE") continue;
    for (auto& value : parameter.values) {
      // Compared before assigning, so that a value already in lower case does not mark the
      // property as changed.
      std::string lower = ascii_lower(value);
      if (lower != value) {
        value = std::move(lower);
        changed = true;
      }
    }
  }
  return changed;
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // The bytes are taken as unsigned: a signed char above 0x7F would set the upper bits of the
  // hash. Generated UIDs rest on this result, so any change to it makes a card imported earlier
  // look new.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string without_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF goes: "a\r\nb\rc" becomes "a\nb\rc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Used for comparing only: " ABC " and "abc" are the same contact, while the card keeps its UID as
// written.
std::string uid_key(std::string_view uid) { return unicode::to_lower(unicode::trim(uid)); }

bool is_line(std::string_view line, std::string_view upper) {
  return ascii_upper(unicode::trim(line)) == upper;
}

// The texts of the complete cards, CR LF after each line; abandoned ones only counted.
std::vector<std::string> split_cards(std::string_view text, std::size_t& unreadable) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string> cards;
  std::optional<std::string> open;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    if (is_line(line, "BEGIN:VCARD")) {
      // A BEGIN inside an open card abandons that card and starts afresh: BEGIN, FN, BEGIN, END
      // gives one card and adds one to `unreadable`.
      if (open) ++unreadable;
      open.emplace(line);
      *open += "\r\n";
    } else if (open && !line.empty()) {
      *open += line;
      *open += "\r\n";
      if (is_line(line, "END:VCARD")) {
        cards.push_back(std::move(*open));
        open.reset();
      }
    }
  }
  if (open) ++unreadable;
  return cards;
}

std::size_t after_version(const Component& card) {
  for (std::size_t i = 0; i < card.properties.size(); ++i) {
    // The place just behind VERSION, so that an inserted property does not come before it; 0 when
    // the card has none.
    if (card.properties[i].name == "VERSION") return i + 1;
  }
  return 0;
}

void insert_at(Component& card, std::size_t at, Property property) {
  at = std::min(at, card.properties.size());
  card.properties.insert(card.properties.begin() + static_cast<std::ptrdiff_t>(at), std::move(property));
}

bool is_blank_text(const Property* property) {
  // Unescaped before trimming, so the test is on the text a reader would see; a missing property
  // counts as blank.
  return property == nullptr || unicode::trim(ical::unescape_text(property->value)).empty();
}

}  // namespace

Result<UpgradedCard, VcardError> upgrade_vcard(std::string_view text, std::string_view photo_name) {
  auto parsed = parse_vcard(text);
  if (!parsed) return fail(std::move(parsed.error()));
  Component& card = *parsed;
  const Property* version = ical::find_property(card.properties, "VERSION");
  if (version != nullptr && unicode::trim(ical::unescape_text(version->value)) == "4.0") {
    // A 4.0 card is returned exactly as it came, without being written anew.
    return UpgradedCard{std::string(text), std::nullopt};
  }
  UpgradedCard out;
  for (Property& p : card.properties) {
    // The raw lines still hold the old form, so a changed property drops them; an untouched one
    // keeps its own.
    if (upgrade_property(p, photo_name, out.photo)) p.raw_lines.reset();
  }
  // Inserting can move the properties in memory, so this waits until the loop is done; `version`
  // is only tested for null here.
  if (version == nullptr) insert_at(card, 0, Property::create("VERSION", "4.0"));
  out.text = ical::write_calendar(card);
  return out;
}

ImportBatch vcards_for_import(std::string_view text, std::span<const std::string> existing_uids,
                              std::string_view folder) {
  ImportBatch batch;
  std::unordered_set<std::string> seen;
  for (const auto& uid : existing_uids) seen.insert(uid_key(uid));

  for (std::string& card_text : split_cards(text, batch.unreadable)) {
    card_text = normalize_legacy_card(card_text);
    auto parsed = ical::parse_content_lines(card_text);
    if (!parsed || parsed->size() != 1) {
      ++batch.unreadable;
      continue;
    }
    Component& card = parsed->front();
    const std::string name = contact_name(card.properties);
    if (unicode::trim(name).empty()) {
      ++batch.unreadable;
      continue;
    }

    bool changed = false;
    if (is_blank_text(ical::find_property(card.properties, "FN"))) {
      ical::remove_property(card, "FN");
      // FN and UID both go right behind VERSION, UID second, so a card lacking both ends up as
      // VERSION, UID, FN.
      insert_at(card, after_version(card), Property::create("FN", ical::escape_text(name)));
      changed = true;
    }
    std::string uid;
    if (const Property* p = ical::find_property(card.properties, "UID"); !is_blank_text(p)) {
      uid = ical::unescape_text(p->value);
    } else {
      char hex[17];
      // Hashes the normalized text, not the card with its added FN, so importing the same card
      // again gives the same UID and it is skipped. The buffer fits 16 hex digits and the final
      // zero.
      std::snprintf(hex, sizeof hex, "%016llx",
                    static_cast<unsigned long long>(fnv1a(unicode::trim(without_crlf(card_text)))));
      uid = std::string("import-") + hex;
      ical::remove_property(card, "UID");
      insert_at(card, after_version(card), Property::create("UID", ical::escape_text(uid)));
      changed = true;
    }

    // One insert both tests and records the key, so a repeat within the same text is skipped too
    // and the first card wins.
    if (!seen.insert(uid_key(uid)).second) {
      ++batch.skipped;
      continue;
    }

    std::string file_name = import_file_name(uid);
    std::string_view stem = file_name;
    while (stem.ends_with(".vcf")) stem.remove_suffix(4);
    // The UID "ann" gives "ann.vcf" and "ann.jpg". `stem` is a view into `file_name`, so it must
    // not be used after that string is moved below.
    std::string photo_file = std::string(stem) + ".jpg";
    auto photo_path = contracts::join_path(folder, photo_file);

    // A card that needed no FN or UID goes on as text, so one that is already 4.0 is not
    // reformatted.
    auto upgraded = upgrade_vcard(changed ? ical::write_calendar(card) : card_text,
                                  photo_path ? std::string_view(*photo_path) : std::string_view(photo_file));
    // A moved photo must be named by a path the vault accepts.
    if (!upgraded || (upgraded->photo && !photo_path)) {
      ++batch.unreadable;
      continue;
    }
    ImportCard out{std::move(uid), std::move(file_name), std::move(upgraded->text), std::nullopt};
    if (upgraded->photo) out.photo = PhotoFile{std::move(photo_file), std::move(upgraded->photo->data)};
    batch.cards.push_back(std::move(out));
  }
  return batch;
}

std::string import_file_name(std::string_view uid) {
  if (starts_with_ignore_ascii_case(uid, "urn:uuid:")) uid.remove_prefix(9);
  std::string mapped;
  mapped.reserve(uid.size());
  for (std::size_t pos = 0; pos < uid.size();) {
    const auto ch = unicode::decode_utf8_char(uid, pos);
    const char32_t c = ch.code_point;
    const bool keep = ch.valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                   (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
    // One "-" stands for each character that is not kept, however many bytes it has: "urn:uuid:A
    // b@c" becomes "A-b-c".
    mapped += keep ? static_cast<char>(c) : '-';
    pos += ch.length;
  }
  // Leading dots and dashes go, so the name is neither hidden nor like an option; a UID of only
  // such characters gives "contact.vcf". `mapped` is pure ASCII by now, so the cut cannot split a
  // character.
  const auto first = mapped.find_first_not_of("-.");
  std::string stem = first == std::string::npos ? std::string() : mapped.substr(first, max_card_file_stem);
  if (stem.empty()) return "contact.vcf";
  return stem + ".vcf";
}

}  // namespace nimbrel::vcard
