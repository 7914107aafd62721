/*
 * Maps between a parsed vCard component and the plain values that a form or a search works with.
 * parse_vcard yields the component, the readers turn its properties into unescaped text, and
 * apply_contact_fields writes fields back on behalf of both new_vcard and edit_vcard. Before
 * replacing a value the writer compares the wanted one with what the same readers give, so a
 * change to a reader also changes what counts as an edit. Nothing is kept between calls.
 * check_photo_uri is a separate step that belongs before writing, because apply_contact_fields
 * does not call it.
 */
#include "libs/vcard/contact.h"

#include <algorithm>
#include <iterator>

#include "libs/vcard/text_util.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/lower_case.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::vcard {

using ical::Component;
using ical::Property;

namespace {

bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

// Values come out in card order, blank ones and duplicates included. The prefix is matched without
// regard to case after unescaping, so "TEL:+1" and "tel:+1" both give "+1". edit_values strips it
// the same way, which lets it match what a caller was shown against the card.
std::vector<std::string> values_without_prefix(Properties properties, std::string_view name,
                                               std::string_view prefix) {
  std::vector<std::string> out;
  for (const Property& p : properties) {
    if (!equals_ignore_ascii_case(p.name, name)) continue;
    std::string value = ical::unescape_text(p.value);
    if (starts_with_ignore_ascii_case(value, prefix)) value.erase(0, prefix.size());
    out.push_back(std::move(value));
  }
  return out;
}

// The name is compared exactly, unlike property names elsewhere here, so callers pass it in upper
// case. The pointer refers into the property and lasts no longer than its parameters.
const ical::Parameter* find_parameter(const Property& property, std::string_view name) {
  for (const auto& parameter : property.parameters) {
    if (parameter.name == name) return &parameter;
  }
  return nullptr;
}

// Measures what follows the first comma. A value that is not a data: URI, or has no comma, counts
// as not too large; check_photo_uri judges those by other rules.
bool too_large_data_uri(std::string_view uri) {
  if (!starts_with_ignore_ascii_case(uri, "data:")) return false;
  const auto comma = uri.find(',');
  if (comma == std::string_view::npos) return false;
  return estimated_decoded_size(uri.substr(comma + 1)) > max_inline_photo_bytes;
}

// Invalid UTF-8 is stepped over by its decoded length and does not count as a control character.
bool has_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = unicode::decode_utf8_char(text, pos);
    if (ch.valid && unicode::is_control(ch.code_point)) return true;
    pos += ch.length;
  }
  return false;
}

// The blank test comes first so that front() has a character to read. ".." is refused as a whole
// segment: "a/../b" fails while "a/..b" passes. The "://" test turns away web addresses.
bool is_vault_relative(std::string_view path) {
  if (is_blank(path) || path.front() == '/' || path.find("://") != std::string_view::npos) return false;
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    if (path.substr(start, slash - start) == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The comma between items stays bare while one inside an item is escaped, so "a,b" and "c" become
// "a\,b,c" and split back into the same two.
std::string join_escaped(std::span<const std::string> items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += ical::escape_text(items[i]);
  }
  return out;
}

}  // namespace

// Text that does not parse gives a syntax error; no card, several cards, another component or a
// missing UID give an invalid one.
Result<Component, VcardError> parse_vcard(std::string_view text) {
  auto parsed = ical::parse_content_lines(text);
  if (!parsed) return fail(VcardError::syntax(parsed.error().message()));
  if (parsed->size() != 1 || parsed->front().name != "VCARD") {
    return fail(VcardError::invalid("expected one VCARD"));
  }
  Component card = std::move(parsed->front());
  // Looked up after the move, since the pointer must refer to the component that is kept. The
  // value is unescaped before the blank test, so a UID made of escaped line breaks counts as
  // missing.
  const Property* uid = ical::find_property(card.properties, "UID");
  if (uid == nullptr || is_blank(ical::unescape_text(uid->value))) {
    return fail(VcardError::invalid("missing UID"));
  }
  return card;
}

// A blank FN falls through to N, while a usable one is returned untrimmed. N holds the family name
// first: "Doe;Jane;;;" gives "Jane Doe".
std::string contact_name(Properties properties) {
  if (const Property* fn = ical::find_property(properties, "FN")) {
    std::string name = ical::unescape_text(fn->value);
    if (!is_blank(name)) return name;
  }
  const Property* n = ical::find_property(properties, "N");
  if (n == nullptr) return {};
  // Splitting goes before unescaping, otherwise an escaped semicolon inside a name would part it.
  const auto pieces = ical::split_text_list(n->value, ';');
  const std::string family = ical::unescape_text(pieces[0]);
  const std::string given = pieces.size() > 1 ? ical::unescape_text(pieces[1]) : std::string();
  // The trim removes the joining space when either half is empty.
  return std::string(unicode::trim(given + " " + family));
}

std::vector<std::string> vcard_emails(Properties properties) {
  return values_without_prefix(properties, "EMAIL", "mailto:");
}

std::vector<std::string> vcard_phones(Properties properties) {
  return values_without_prefix(properties, "TEL", "tel:");
}

// Blank parts are left out, so "Acme;;Sales" reads as "Acme, Sales". That hides where the gaps
// were, which is why edited_org goes back to the raw parts when writing.
std::optional<std::string> vcard_org(Properties properties) {
  const Property* org = ical::find_property(properties, "ORG");
  if (org == nullptr) return std::nullopt;
  std::string out;
  bool any = false;
  for (const auto& piece : ical::split_text_list(org->value, ';')) {
    std::string text = ical::unescape_text(piece);
    if (is_blank(text)) continue;
    if (any) out += ", ";
    out += text;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

// Four characters count as three bytes, less one for each trailing "=": "TQ==" gives 3 - 2 = 1.
// Characters beyond the last full group of four are not counted, and a payload of nothing but
// padding gives 0 instead of wrapping below it.
std::size_t estimated_decoded_size(std::string_view payload) {
  if (payload.empty()) return 0;
  const std::size_t whole = payload.size() / 4 * 3;
  std::size_t padding = 0;
  while (padding < payload.size() && payload[payload.size() - 1 - padding] == '=') ++padding;
  return whole > padding ? whole - padding : 0;
}

std::optional<std::string> vcard_photo_uri(Properties properties) {
  const Property* photo = ical::find_property(properties, "PHOTO");
  if (photo == nullptr) return std::nullopt;
  const std::string_view value = unicode::trim(photo->value);
  if (value.empty()) return std::nullopt;
  std::string uri;
  // Older cards mark inline data with ENCODING=b or BASE64 and put the image type in TYPE. They
  // are turned into a data: URI, so the size check below and the comparison in
  // apply_contact_fields see one form. Without a TYPE the image is taken as JPEG.
  const ical::Parameter* encoding = find_parameter(*photo, "ENCODING");
  if (encoding != nullptr && !encoding->values.empty() &&
      (equals_ignore_ascii_case(encoding->values[0], "b") ||
       equals_ignore_ascii_case(encoding->values[0], "base64"))) {
    const ical::Parameter* type = find_parameter(*photo, "TYPE");
    const std::string media = type == nullptr || type->values.empty() ? std::string("image/jpeg")
                                                                      : detail::media_type(type->values[0]);
    uri = "data:" + media + ";base64," + detail::remove_white_space(value);
  } else {
    uri = value;
  }
  if (too_large_data_uri(uri)) return std::nullopt;
  return uri;
}

std::vector<std::string> vcard_categories(Properties properties) {
  std::vector<std::string> out;
  for (const Property& p : properties) {
    if (!equals_ignore_ascii_case(p.name, "CATEGORIES")) continue;
    // Splitting the raw value first keeps an escaped comma inside its category. Lists from several
    // CATEGORIES properties run together in card order, duplicates included.
    for (const auto& piece : ical::split_text_list(p.value, ',')) {
      const std::string text = ical::unescape_text(piece);
      const std::string_view trimmed = unicode::trim(text);
      if (!trimmed.empty()) out.emplace_back(trimmed);
    }
  }
  return out;
}

bool contact_matches(Properties properties, std::string_view query) {
  // The needle is not trimmed, so a query of one space looks for a space.
  const std::string needle = unicode::to_lower(query);
  if (needle.empty()) return true;
  const auto holds = [&](std::string_view candidate) {
    return unicode::to_lower(candidate).find(needle) != std::string::npos;
  };
  if (holds(contact_name(properties))) return true;
  if (holds(ical::property_text(properties, "UID").value_or(""))) return true;
  for (const auto& email : vcard_emails(properties)) {
    if (holds(email)) return true;
  }
  for (const auto& phone : vcard_phones(properties)) {
    if (holds(phone)) return true;
  }
  if (auto org = vcard_org(properties); org && holds(*org)) return true;
  if (auto note = ical::property_text(properties, "NOTE"); note && holds(*note)) return true;
  return false;
}

// An absent or empty URI passes, since those mean "leave the photo" and "remove it".
Result<void, VcardError> check_photo_uri(const ContactFields& fields) {
  if (!fields.photo_uri || fields.photo_uri->empty()) return {};
  const std::string& uri = *fields.photo_uri;
  // Tested before the two forms part ways, so it covers data: URIs and paths alike.
  if (has_control_character(uri)) {
    return fail(VcardError::invalid("photoUri: a data: URI or a vault-relative path"));
  }
  if (starts_with_ignore_ascii_case(uri, "data:")) {
    // This also guarantees a comma in the value, without which too_large_data_uri would report any
    // length as acceptable.
    if (uri.find(";base64,") == std::string::npos) {
      return fail(VcardError::invalid("photoUri: a base64 data: URI"));
    }
    if (too_large_data_uri(uri)) {
      return fail(VcardError::invalid("photoUri: an inline photo is at most 256 KB"));
    }
    return {};
  }
  if (!is_vault_relative(uri)) {
    return fail(VcardError::invalid("photoUri: a data: URI or a vault-relative path"));
  }
  return {};
}

// VERSION is pushed first because vCard 4.0 requires it directly after BEGIN. The remaining
// properties follow in the order in which apply_contact_fields adds them.
std::string new_vcard(const ContactFields& fields, std::string_view uid) {
  Component card = Component::create("VCARD");
  card.properties.push_back(Property::create("VERSION", "4.0"));
  card.properties.push_back(Property::create("UID", ical::escape_text(uid)));
  apply_contact_fields(fields, card);
  return ical::write_calendar(card);
}

// A stored card that does not parse is handed back as the error, with nothing applied. VERSION is
// left as it stands, so a 3.0 card remains one.
Result<std::string, VcardError> edit_vcard(const ContactFields& fields, std::string_view stored) {
  auto card = parse_vcard(stored);
  if (!card) return fail(std::move(card.error()));
  apply_contact_fields(fields, *card);
  return ical::write_calendar(*card);
}

namespace {

// The values of every property of that name become the given ones. A property whose value
// is given stays as it was, parameters and all; a changed value takes the place and the
// parameters (TYPE=cell) of a property whose value is gone; a value more is a new property
// after the last of them. The value's "tel:" or "mailto:" stays as it was written.
void edit_values(Component& card, std::string_view name, std::string_view prefix, std::span<const std::string> values) {
  // One existing property of the wanted name: its index in the card, its value as the readers show
  // it, and what it turns into.
  struct Old {
    std::size_t at;
    std::string value;
    std::optional<Property> becomes;  // none: gone
  };
  std::vector<Old> old;
  for (std::size_t k = 0; k < card.properties.size(); ++k) {
    const Property& p = card.properties[k];
    if (!equals_ignore_ascii_case(p.name, name)) continue;
    std::string value = ical::unescape_text(p.value);
    if (starts_with_ignore_ascii_case(value, prefix)) value.erase(0, prefix.size());
    old.push_back({k, std::move(value), std::nullopt});
  }
  // Exact matches are settled in a first pass, before any changed value looks for a slot;
  // otherwise a new value could take the place of one that is still wanted. With old A, B, C and
  // given A, X, A stays, X takes over B's slot and C goes.
  std::vector<bool> placed(values.size(), false);
  for (std::size_t i = 0; i < values.size(); ++i)
    for (Old& o : old)
      if (!o.becomes && o.value == values[i]) {
        // Marks the slot as taken, so a value given twice needs two old properties to match twice.
        // As matched properties stay where they are, the same values in another order leave the
        // card's order alone.
        o.becomes = card.properties[o.at];
        placed[i] = true;
        break;
      }
  std::vector<Property> added;
  auto free = old.begin();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (placed[i]) continue;
    while (free != old.end() && free->becomes) ++free;
    if (free == old.end()) {
      added.push_back(Property::create(name, ical::escape_text(values[i])));
      continue;
    }
    // The copy brings the old parameters along. It also carries the source lines of the old value,
    // which have to go once the value changes.
    Property changed = card.properties[free->at];
    // A number stored as a URI stays one: with "tel:+1" in the card, a given "+2" is written as
    // "tel:+2".
    const bool had_prefix = starts_with_ignore_ascii_case(ical::unescape_text(changed.value), prefix);
    changed.value = ical::escape_text((had_prefix ? std::string(prefix) : std::string()) + values[i]);
    changed.raw_lines.reset();
    free->becomes = std::move(changed);
  }
  // The list is rebuilt in one pass because the indexes in `old` hold good just as long as nothing
  // is inserted or erased.
  std::vector<Property> out;
  out.reserve(card.properties.size() + added.size());
  auto next = old.begin();
  for (std::size_t at = 0; at < card.properties.size(); ++at) {
    if (next != old.end() && next->at == at) {
      if (next->becomes) out.push_back(std::move(*next->becomes));
      // Additions go in once the last old slot has been passed, even if that property itself was
      // dropped. With no old slot this never runs, so the line after the loop puts them at the
      // end.
      if (++next == old.end()) std::move(added.begin(), added.end(), std::back_inserter(out));
      continue;
    }
    out.push_back(std::move(card.properties[at]));
  }
  if (old.empty()) std::move(added.begin(), added.end(), std::back_inserter(out));
  card.properties = std::move(out);
}

// The organisation as the form shows it ("name, unit") written back into ORG's parts: the
// parts its text still holds at its start and end stay as they were; only the ones between
// are rewritten, one for one where their count is the same, else as one part.
std::string edited_org(std::string_view raw, std::string_view text) {
  // The parts stay in escaped form, so those that are not rewritten go back unchanged. For
  // "Acme;;Sales" and the text "Acme, Marketing", `shown` is 0 and 2, the first part matches, and
  // the result is "Acme;;Marketing" with its blank part intact.
  std::vector<std::string> parts = ical::split_text_list(raw, ';');
  std::vector<std::size_t> shown;  // the parts the text shows
  for (std::size_t k = 0; k < parts.size(); ++k)
    if (!is_blank(ical::unescape_text(parts[k]))) shown.push_back(k);
  std::vector<std::string> pieces;
  for (std::size_t pos = 0;;) {
    const auto comma = text.find(", ", pos);
    pieces.emplace_back(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (comma == std::string_view::npos) break;
    pos = comma + 2;
  }
  const auto part_text = [&](std::size_t n) { return ical::unescape_text(parts[shown[n]]); };
  std::size_t head = 0, tail = 0;
  while (head < shown.size() && head < pieces.size() && part_text(head) == pieces[head]) ++head;
  // Counting the tail only within what the head left over keeps one part from being matched from
  // both ends, so the subtractions below cannot go under zero.
  while (tail < shown.size() - head && tail < pieces.size() - head &&
         part_text(shown.size() - 1 - tail) == pieces[pieces.size() - 1 - tail])
    ++tail;
  const std::size_t old_middle = shown.size() - head - tail, new_middle = pieces.size() - head - tail;
  if (old_middle == new_middle) {
    for (std::size_t n = 0; n < old_middle; ++n) parts[shown[head + n]] = ical::escape_text(pieces[head + n]);
  } else {
    // The counts differ, so the new pieces become one part or none. "Acme;Sales;East" edited to
    // "Acme, East" has one old middle part and no new piece, which leaves "Acme;East".
    std::string joined;
    for (std::size_t n = 0; n < new_middle; ++n) joined += (n ? ", " : "") + pieces[head + n];
    // Where the rewritten parts stood, or after the last part kept at the start.
    const std::size_t at = old_middle ? shown[head] : head ? shown[head - 1] + 1 : tail ? shown[shown.size() - tail] : 0;
    std::vector<std::string> out(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(at));
    if (new_middle) out.push_back(ical::escape_text(joined));
    // With no old part to replace, copying resumes at the insertion point, so nothing is skipped.
    // "Acme;East" with the text "Acme, Sales, East" becomes "Acme;Sales;East".
    const std::size_t resume = old_middle ? shown[head + old_middle - 1] + 1 : at;
    out.insert(out.end(), parts.begin() + static_cast<std::ptrdiff_t>(std::min(resume, parts.size())), parts.end());
    parts = std::move(out);
  }
  std::string value;
  for (std::size_t k = 0; k < parts.size(); ++k) value += (k ? ";" : "") + parts[k];
  return value;
}

}  // namespace

// Each comparison guards a write, so a field sent back as it was read leaves its property
// untouched.
void apply_contact_fields(const ContactFields& fields, Component& card) {
  if (ical::property_text(card.properties, "FN") != fields.fn)
    ical::set_property(card, Property::create("FN", ical::escape_text(fields.fn)));

  // N is filled in only when missing; an existing one stays even if FN changes. The last space
  // divides the name: "Jane van Doe" gives "Doe;Jane van;;;", and a single word becomes the given
  // name.
  if (ical::find_property(card.properties, "N") == nullptr) {
    const auto space = fields.fn.rfind(' ');
    const std::string given = space == std::string::npos ? fields.fn : fields.fn.substr(0, space);
    const std::string family = space == std::string::npos ? std::string() : fields.fn.substr(space + 1);
    ical::set_property(card, Property::create("N", ical::escape_text(family) + ";" +
                                                       ical::escape_text(given) + ";;;"));
  }

  if (vcard_emails(card.properties) != fields.emails) edit_values(card, "EMAIL", "mailto:", fields.emails);
  if (vcard_phones(card.properties) != fields.phones) edit_values(card, "TEL", "tel:", fields.phones);

  if (!fields.org) {
    ical::remove_property(card, "ORG");
  } else if (vcard_org(card.properties) != fields.org) {
    const Property* org = ical::find_property(card.properties, "ORG");
    // Copying the existing ORG keeps its parameters; the source lines are dropped below because
    // they hold the old value.
    Property fresh = org ? *org : Property::create("ORG", "");
    fresh.value = org ? edited_org(org->value, *fields.org) : ical::escape_text(*fields.org);
    fresh.raw_lines.reset();
    ical::set_property(card, std::move(fresh));
  }

  if (!fields.note) {
    ical::remove_property(card, "NOTE");
  } else if (ical::property_text(card.properties, "NOTE") != fields.note) {
    ical::set_property(card, Property::create("NOTE", ical::escape_text(*fields.note)));
  }

  // vcard_photo_uri reports an oversized inline photo as none, so a caller that saw no photo and
  // sends no field leaves that PHOTO in the card.
  if (fields.photo_uri) {
    if (fields.photo_uri->empty()) {
      ical::remove_property(card, "PHOTO");
    } else if (vcard_photo_uri(card.properties) != fields.photo_uri) {
      // Written without escaping, as the ";" and "," of a data: URI belong to it. The value must
      // have passed check_photo_uri, since a line break in it would end the line.
      ical::set_property(card, Property::create("PHOTO", *fields.photo_uri));
    }
  }

  if (fields.categories && vcard_categories(card.properties) != *fields.categories) {
    // The new list is written as one CATEGORIES property at the end of the card, in place of the
    // old.
    ical::remove_property(card, "CATEGORIES");
    if (!fields.categories->empty()) {
      card.properties.push_back(Property::create("CATEGORIES", join_escaped(*fields.categories)));
    }
  }

  if (fields.page) {
    if (fields.page->empty()) {
      ical::remove_property(card, "X-NIMBREL-PAGE");
    } else if (ical::property_text(card.properties, "X-NIMBREL-PAGE") != fields.page) {
      ical::set_property(card, Property::create("X-NIMBREL-PAGE", ical::escape_text(*fields.page)));
    }
  }
}

}  // namespace nimbrel::vcard
