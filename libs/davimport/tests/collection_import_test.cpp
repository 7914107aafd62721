/*
 * Checks collection naming, the settings text and the import of single items on in-memory values,
 * without touching a disk. Items pass one at a time through import_collection_items, and the
 * SeenUids handed along remembers the UIDs of one collection, so an earlier item can change the
 * result of a later one. The order of the case tables is therefore part of the tests. Calendar
 * items must come back byte for byte, while vCard 3.0 cards come back rewritten as 4.0, some with
 * a photo beside them.
 */
#include "libs/davimport/collection_import.h"

#include <gtest/gtest.h>

#include "libs/vcard/contact.h"

namespace nimbrel::davimport {
namespace {

using Strings = std::vector<std::string>;

RadicaleCollection named(std::string name, std::optional<std::string> display = std::nullopt) {
  RadicaleCollection c;
  c.name = std::move(name);
  c.display_name = std::move(display);
  return c;
}

TEST(CollectionFolderName, SafeUniqueNames) {
  // Names are given out in list order and compared without ASCII case. "work" meets the taken
  // "Work" and becomes "work-2"; the next "Work" cannot be "Work-2", which differs from that only
  // in case, so it gets "Work-3". The 300-character display name falls back to the folder name
  // "long".
  const std::vector<RadicaleCollection> collections{
      named("0a1b", "Work/Team"),
      named("c1", "Work"),
      named("c2", "work"),
      named("c3", "Work"),
      named("Personal", ". . ."),  // nothing usable: the folder name
      named("..", ".."),            // nothing at all
      named("", std::nullopt),
      named("dev", "aux"),          // a Windows device name: the folder name
      named("long", std::string(300, 'x')),
      named("x", "X"),
      named("uni", "Äpfel"),
      named("uni2", "äpfel"),       // only ASCII letters are folded
  };
  EXPECT_EQ(collection_folder_name(CollectionKind::calendar, collections),
            (Strings{"Work-Team", "Work", "work-2", "Work-3", "Personal", "imported", "imported-2", "dev", "long",
                     "X", "Äpfel", "äpfel"}));
}

TEST(CollectionSettingsYaml, KeysInOrder) {
  auto work = named("w", "Work");
  work.color = "#3d6fb4";
  work.timezone = "Europe/Berlin";
  // The colour is quoted because a plain YAML value starting with # would be read as a comment.
  EXPECT_EQ(collection_settings_yaml(work, "Work"), "displayName: Work\ncolor: '#3d6fb4'\ntimezone: Europe/Berlin\n");

  auto bare = named("c");
  bare.description = "Team: dates";
  // Without a display name the vault folder name, "Home-2", stands in, not the collection's own
  // name "c". Absent fields leave out their keys, and the ": " inside the description forces
  // quotes.
  EXPECT_EQ(collection_settings_yaml(bare, "Home-2"), "displayName: Home-2\ndescription: 'Team: dates'\n");
}

std::string event(std::string_view uid) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\nBEGIN:VEVENT\r\nUID:" + std::string(uid) +
         "\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240102T100000Z\r\nSUMMARY:s\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Folds success and failure into one string, so a case table can expect either a path or a reason.
std::string outcome(const Result<ImportItem, std::string>& r) {
  if (!r) return "reason: " + r.error();
  return r->path + (r->photo ? " + " + r->photo->path : "");
}

TEST(ImportCollectionItems, CalendarItems) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"a1b2.ics", event("u1"), "Calendar/Work/a1b2.ics"},
      {"A1B2.ICS", event("u2"), "Calendar/Work/A1B2.ICS"},
      {"event", event("a/b"), "Calendar/Work/a-b.ics"},
      {".ics", event("u3"), "Calendar/Work/u3.ics"},            // too short to keep
      {"con.ics", event("u4"), "Calendar/Work/u4.ics"},         // refused by the path rules
      {"again.ics", event("u1"), "reason: UID u1 is also in a1b2.ics"},
      {"third.ics", event("u1"), "reason: UID u1 is also in again.ics"},
      {"bad.ics", "\xff\xfe", "reason: not UTF-8"},
      {"two.ics", event("t") + event("t"), "reason: invalid: expected one VCALENDAR"},
      {"broken.ics", "BEGIN:VCALENDAR\r\n", "reason: syntax: BEGIN:VCALENDAR is never closed"},
      {"aux", event("aux"), "reason: not portable to Windows: aux.ics"},
  };
  // One SeenUids serves all cases. third.ics is reported against again.ics, not a1b2.ics, so even
  // a refused duplicate becomes the name reported next.
  SeenUids seen;
  for (const auto& c : cases) {
    auto r = import_collection_items(CollectionKind::calendar, "Calendar/Work", c.name, c.bytes, seen);
    EXPECT_EQ(outcome(r), c.expected) << c.name;
    if (r) {
      EXPECT_EQ(r->content, c.bytes) << "calendar items are stored as read";
    }
  }
  // With a fresh SeenUids the same UID is accepted again: duplicates count only within one
  // collection.
  SeenUids other;
  EXPECT_TRUE(import_collection_items(CollectionKind::calendar, "Calendar/Home", "a1b2.ics", event("u1"), other));
}

std::string card(std::string_view uid, std::string_view version, std::string_view extra = "") {
  return "BEGIN:VCARD\r\nVERSION:" + std::string(version) + "\r\nUID:" + std::string(uid) + "\r\nFN:Ann\r\n" +
         std::string(extra) + "END:VCARD\r\n";
}

std::string big_photo(char last = 'A') {
  // 349,528 characters are 87,382 groups of four, so they decode to 87,382 × 3 = 262,146 bytes
  // without padding. Passing '!' as `last` keeps the length but leaves the Base64 alphabet.
  std::string data(349'528, 'A');
  data.back() = last;
  return "PHOTO;ENCODING=b;TYPE=JPEG:" + data + "\r\n";
}

TEST(ImportCollectionItems, Cards) {
  SeenUids seen;
  const std::string four = card("c4", "4.0", "TEL;TYPE=CELL:1\r\n");
  auto kept = import_collection_items(CollectionKind::address_book, "Contacts/Book", "c4.vcf", four, seen);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->content, four);

  auto upgraded = import_collection_items(CollectionKind::address_book, "Contacts/Book", "c3.vcf",
                                          card("c3", "3.0", "TEL;TYPE=CELL:1\r\n"), seen);
  ASSERT_TRUE(upgraded);
  // The upgrade changes the version and lower-cases the TYPE value; the 4.0 card above keeps its
  // upper-case CELL because it is not rewritten.
  EXPECT_EQ(upgraded->content, card("c3", "4.0", "TEL;TYPE=cell:1\r\n"));

  // "item" lacks the .vcf extension, so the card is named after its UID, "p/1" made safe as "p-1",
  // and the photo gets the same stem.
  auto photo = import_collection_items(CollectionKind::address_book, "Contacts/Book", "item",
                                       card("p/1", "3.0", big_photo()), seen);
  ASSERT_TRUE(photo) << photo.error();
  EXPECT_EQ(photo->path, "Contacts/Book/p-1.vcf");
  ASSERT_TRUE(photo->photo);
  EXPECT_EQ(photo->photo->path, "Contacts/Book/p-1.jpg");
  EXPECT_EQ(photo->photo->bytes.size(), 262'146U);
  auto parsed = vcard::parse_vcard(photo->content);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(vcard::vcard_photo_uri(parsed->properties), "Contacts/Book/p-1.jpg");
}

TEST(ImportCollectionItems, CardReasons) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  // small.vcf passes with the UID that aux.vcf fails on, because it keeps its own file name and
  // has no photo to be named after the UID.
  const Case cases[] = {
      {"nouid.vcf", "BEGIN:VCARD\r\nFN:x\r\nEND:VCARD\r\n", "reason: invalid: missing UID"},
      {"two.vcf", card("a", "3.0") + card("b", "3.0"), "reason: invalid: expected one VCARD"},
      {"bad.vcf", "BEGIN:VCARD\r\nUID:x\r\nnonsense\r\nEND:VCARD\r\n", "reason: syntax: syntax: no ':' in line nonsense"},
      {"notb64.vcf", card("n", "3.0", big_photo('!')), "reason: photo is not base64"},
      // the photo's own vault path is refused: no card naming a file that is never written
      {"aux.vcf", card("aux", "3.0", big_photo()), "reason: not portable to Windows: aux.jpg"},
      {"ok.vcf", card("n", "3.0"), "Contacts/Book/ok.vcf"},  // failed items do not hold their UID
      {"small.vcf", card("aux", "3.0"), "Contacts/Book/small.vcf"},
  };
  SeenUids seen;
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(import_collection_items(CollectionKind::address_book, "Contacts/Book", c.name, c.bytes, seen)),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace nimbrel::davimport
