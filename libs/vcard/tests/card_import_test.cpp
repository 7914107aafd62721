/*
 * Checks the way from a block of contact text to cards ready to be stored. import_file_name and
 * upgrade_vcard are tested alone first, then vcards_for_import, whose batch shows splitting, UIDs,
 * file names, the rise to vCard 4.0 and photos moved out of the card together. Most expected texts
 * are compared whole or by exact piece, so line ends, parameter order and letter case count. One
 * test runs python3 with vobject and fails where that is not installed.
 */
#include "libs/vcard/card_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/vcard/contact.h"
#include "platform/codec/base64.h"
#include "testing/run_program.h"

namespace nimbrel::vcard {
namespace {

using Strings = std::vector<std::string>;

// A leading urn:uuid: is dropped in either letter case, and so are leading dots and dashes. An
// unsafe character gives one dash however many bytes it has: 日 is three bytes in UTF-8, yet a日b
// becomes a-b. A UID that leaves nothing usable falls back to contact. The limit of 120 counts the
// stem alone, before .vcf is added.
TEST(ImportFileName, SafeCharactersOnly) {
  struct Case {
    std::string uid;
    std::string name;
  };
  // The literal with \xff is in two pieces because b is a hex digit and would otherwise be read as
  // part of the escape.
  const Case cases[] = {
      {"urn:uuid:1234-abcd", "1234-abcd.vcf"},
      {"URN:UUID:X", "X.vcf"},
      {"a b/c\\d:e", "a-b-c-d-e.vcf"},
      {"..hidden", "hidden.vcf"},
      {"-.-x.-", "x.-.vcf"},  // trailing ones stay
      {"日本", "contact.vcf"},
      {"a日b", "a-b.vcf"},
      {"a\xff" "b", "a-b.vcf"},
      {"", "contact.vcf"},
      {std::string(130, 'x'), std::string(120, 'x') + ".vcf"},
  };
  for (const auto& c : cases) EXPECT_EQ(import_file_name(c.uid), c.name) << c.uid;
}

const std::string card30 =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "UID:u1\r\n"
    "FN;CHARSET=UTF-8:Ann\r\n"
    "TEL;TYPE=HOME,VOICE:1\r\n"
    "ADR;TYPE=home:;;Street;Town;;1;\r\n"
    "NOTE:long note\r\n"
    "  folded\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:QUJD\r\n"
    " REVG\r\n"
    "LOGO;ENCODING=BASE64;TYPE=image/png;X-A=1:QUJD\r\n"
    "SOUND;ENCODING=b;TYPE=WAVE:QUJD\r\n"
    "KEY;ENCODING=b:QUJD\r\n"
    "X-DATA;ENCODING=b:QUJD\r\n"
    "LABEL;ENCODING=QUOTED-PRINTABLE:a=20b\r\n"
    "END:VCARD\r\n";

// The media type comes from TYPE: JPEG gains the property's own image/ prefix, image/png has a
// slash and is taken whole, and KEY without a TYPE gets application/octet-stream. X-DATA is not a
// property known to hold media, so its ENCODING stays. The folded PHOTO shows that its pieces are
// joined: QUJD and REVG become QUJDREVG.
TEST(UpgradeVcard, ThreeToFour) {
  auto up = upgrade_vcard(card30, "photo.jpg");
  ASSERT_TRUE(up) << up.error().message();
  EXPECT_EQ(up->text,
            "BEGIN:VCARD\r\n"
            "VERSION:4.0\r\n"
            "UID:u1\r\n"
            "FN:Ann\r\n"
            "TEL;TYPE=home,voice:1\r\n"
            "ADR;TYPE=home:;;Street;Town;;1;\r\n"  // already lower case: its own line
            "NOTE:long note\r\n"
            "  folded\r\n"
            "PHOTO:data:image/jpeg;base64,QUJDREVG\r\n"
            "LOGO;X-A=1:data:image/png;base64,QUJD\r\n"
            "SOUND:data:audio/wave;base64,QUJD\r\n"
            "KEY:data:application/octet-stream;base64,QUJD\r\n"
            "X-DATA;ENCODING=b:QUJD\r\n"
            "LABEL;ENCODING=QUOTED-PRINTABLE:a=20b\r\n"
            "END:VCARD\r\n");
  EXPECT_FALSE(up->photo);
}

TEST(UpgradeVcard, VersionAddedOrKept) {
  auto none = upgrade_vcard("BEGIN:VCARD\nUID:x\nFN:a\nEND:VCARD\n", "p.jpg");
  ASSERT_TRUE(none);
  // A rewritten card gets CR LF line ends even when it came with bare LF, and a missing VERSION
  // goes right after BEGIN.
  EXPECT_EQ(none->text, "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:x\r\nFN:a\r\nEND:VCARD\r\n");

  // A 4.0 card comes back as given, inline data and upper-case TYPE included.
  const std::string four = "BEGIN:VCARD\nVERSION: 4.0 \nUID:x\nPHOTO;ENCODING=b;TYPE=JPEG;CHARSET=X:QUJD\nEND:VCARD";
  auto same = upgrade_vcard(four, "p.jpg");
  ASSERT_TRUE(same);
  // The blanks around 4.0 do not hide the version. The card also keeps its LF ends and its lack of
  // a final line break, so a 4.0 card is not rebuilt at all.
  EXPECT_EQ(same->text, four);

  EXPECT_EQ(upgrade_vcard("BEGIN:VCARD\nFN:a\nEND:VCARD\n", "p").error(), VcardError::invalid("missing UID"));
}

// Builds a 3.0 card whose PNG photo has the given number of Base64 characters.
std::string photo_card(std::size_t chars, std::string_view extra = "") {
  std::string data(chars, 'A');
  std::string folded;
  // Each piece after the first starts on a continuation line, whose leading blank belongs to the
  // folding and not to the data. 74 characters and that blank make 75.
  for (std::size_t i = 0; i < data.size(); i += 74) folded += (i ? "\r\n " : "") + data.substr(i, 74);
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:big\r\nFN:Big\r\nPHOTO;ENCODING=b;TYPE=PNG:" + folded + "\r\n" +
         std::string(extra) + "END:VCARD\r\n";
}

// The two sizes lie on either side of 256 KB (262,144 bytes). Four characters hold three bytes, so
// 349,524 / 4 * 3 = 262,143 bytes stay inline, while one group more gives 262,146 and moves out.
// Without padding no length falls on the limit itself.
TEST(UpgradeVcard, LargePhotoLeavesTheCard) {
  auto small = upgrade_vcard(photo_card(349'524), "Contacts/b/big.jpg");
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->photo);
  EXPECT_NE(small->text.find("PHOTO:data:image/png;base64,AAAA"), std::string::npos);

  auto large = upgrade_vcard(photo_card(349'528), "Contacts/b/big.jpg");
  ASSERT_TRUE(large);
  ASSERT_TRUE(large->photo);
  EXPECT_EQ(large->photo->media_type, "image/png");
  // The photo handed back is still Base64, but unfolded, so its length is the count asked for.
  EXPECT_EQ(large->photo->data, std::string(349'528, 'A'));
  EXPECT_EQ(large->text, "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:big\r\nFN:Big\r\nPHOTO:Contacts/b/big.jpg\r\nEND:VCARD\r\n");
}

// Cards as another program writes them: python3-vobject's vCard 3.0 with a Base64 photo of
// 262,143 bytes (349,524 characters) and 262,146 bytes (349,528 characters).
TEST(UpgradeVcard, CardsMadeByVobject) {
  // i % 251 keeps each value within a byte and lets the check at index 1000 expect 1000 % 251 =
  // 247.
  const char* script = R"(
import sys, vobject
for n in (262143, 262146):
    c = vobject.vCard()
    c.add('uid').value = 'vobject-%d' % n
    c.add('fn').value = 'Photo %d' % n
    c.add('n').value = vobject.vcard.Name(family='Photo', given=str(n))
    t = c.add('tel'); t.value = '+1 555 0100'; t.type_param = ['HOME', 'VOICE']
    p = c.add('photo'); p.encoding_param = 'b'; p.type_param = 'JPEG'
    p.value = bytes(i % 251 for i in range(n))
    sys.stdout.write(c.serialize())
)";
  auto out = testing::program_output({"/usr/bin/python3", "-c", script});
  ASSERT_TRUE(out) << "python3-vobject is needed (scripts/deps.txt)";
  auto batch = vcards_for_import(*out, {}, "Contacts/Friends");
  EXPECT_EQ(batch.unreadable, 0U);
  ASSERT_EQ(batch.cards.size(), 2U);

  const auto& inline_card = batch.cards[0];
  EXPECT_EQ(inline_card.uid, "vobject-262143");
  EXPECT_FALSE(inline_card.photo);
  auto parsed = parse_vcard(inline_card.text);
  ASSERT_TRUE(parsed);
  auto uri = vcard_photo_uri(parsed->properties);
  ASSERT_TRUE(uri);
  ASSERT_TRUE(uri->starts_with("data:image/jpeg;base64,"));
  // 23 is the length of the prefix data:image/jpeg;base64, checked just above.
  auto bytes = codec::decode_base64(uri->substr(23));
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 262'143U);
  EXPECT_EQ((*bytes)[1000], 1000 % 251);
  EXPECT_EQ(vcard_phones(parsed->properties), Strings{"+1 555 0100"});
  EXPECT_NE(inline_card.text.find("TEL;TYPE=home,voice:+1 555 0100\r\n"), std::string::npos);

  const auto& moved = batch.cards[1];
  EXPECT_EQ(moved.file_name, "vobject-262146.vcf");
  ASSERT_TRUE(moved.photo);
  EXPECT_EQ(moved.photo->file_name, "vobject-262146.jpg");
  EXPECT_EQ(moved.photo->data.size(), 349'528U);
  auto photo = codec::decode_base64(moved.photo->data);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->size(), 262'146U);
  auto card = parse_vcard(moved.text);
  ASSERT_TRUE(card);
  EXPECT_EQ(vcard_photo_uri(card->properties), "Contacts/Friends/vobject-262146.jpg");
  EXPECT_EQ(ical::find_property(card->properties, "VERSION")->value, "4.0");
}

// Skipped counts cards whose UID is already known, from the existing list or from earlier in the
// same text; unreadable counts those that cannot become a card. An open card ends at the next
// BEGIN and is then unreadable, but the card after it is still read. The existing UID "  B "
// matches b, so blanks and letter case do not count.
TEST(VcardsForImport, SplittingAndCounting) {
  struct Case {
    std::string name;
    std::string text;
    Strings existing;
    Strings uids;
    std::size_t skipped;
    std::size_t unreadable;
  };
  // The two samples differ in line ends, so joining them also covers a text that mixes LF and CR
  // LF.
  const std::string a = "BEGIN:VCARD\nUID:a\nFN:A\nEND:VCARD\n";
  const std::string b = "BEGIN:VCARD\r\nUID:b\r\nFN:B\r\nEND:VCARD\r\n";
  const Case cases[] = {
      {"two", a + b, {}, {"a", "b"}, 0, 0},
      {"second not closed", a + "BEGIN:VCARD\nUID:x\nFN:X\n" + b, {}, {"a", "b"}, 0, 1},
      {"ends inside a card", a + "BEGIN:VCARD\nUID:x\nFN:X\n", {}, {"a"}, 0, 1},
      {"lower case and blanks, text around", "junk\nbegin:vcard \nUID:c\nFN:C\nend:VCARD\t\nmore junk\n", {}, {"c"}, 0, 0},
      // a blank-led BEGIN still opens a card, which then does not parse
      {"blank-led lines", "BEGIN:VCARD\nUID:x\n  BEGIN:VCARD\nUID:d\nFN:D\nEND:VCARD\n", {}, {}, 0, 2},
      {"byte-order mark", "\xEF\xBB\xBF" + a, {}, {"a"}, 0, 0},
      {"same UID twice", a + a, {}, {"a"}, 1, 0},
      {"already present", a + b, {"  B "}, {"a"}, 1, 0},
      {"no name", "BEGIN:VCARD\nUID:n\nEMAIL:x@y\nEND:VCARD\n", {}, {}, 0, 1},
      {"bad line", "BEGIN:VCARD\nUID:n\nFN:x\nbad line\nEND:VCARD\n", {}, {}, 0, 1},
      {"nested card", "BEGIN:VCARD\nUID:n\nFN:x\nBEGIN:X\nEND:VCARD\n", {}, {}, 0, 1},
      {"nothing", "", {}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    auto batch = vcards_for_import(c.text, c.existing, "Contacts/Book");
    Strings uids;
    for (const auto& card : batch.cards) uids.push_back(card.uid);
    EXPECT_EQ(uids, c.uids) << c.name;
    EXPECT_EQ(batch.skipped, c.skipped) << c.name;
    EXPECT_EQ(batch.unreadable, c.unreadable) << c.name;
  }
}

TEST(VcardsForImport, MissingUidAndFnAreMade) {
  const std::string text = "BEGIN:VCARD\nVERSION:3.0\nN:Doe;John;;;\nEMAIL;TYPE=INTERNET:j@x\nEND:VCARD\n";
  auto first = vcards_for_import(text, {}, "");
  ASSERT_EQ(first.cards.size(), 1U);
  const auto& card = first.cards[0];
  // Seven characters of import- and sixteen hex digits, the full width of a 64-bit hash.
  ASSERT_EQ(card.uid.size(), 7U + 16U);
  EXPECT_TRUE(card.uid.starts_with("import-"));
  EXPECT_EQ(card.uid.find_first_not_of("0123456789abcdef", 7), std::string::npos);
  EXPECT_EQ(card.file_name, card.uid + ".vcf");
  // The made lines follow VERSION, and FN is built from N with the given name first: Doe;John
  // gives John Doe.
  EXPECT_EQ(card.text, "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + card.uid +
                           "\r\nFN:John Doe\r\nN:Doe;John;;;\r\nEMAIL;TYPE=internet:j@x\r\nEND:VCARD\r\n");

  // The generated UID depends on the card alone: a second import finds it.
  auto second = vcards_for_import(text, Strings{card.uid}, "");
  EXPECT_TRUE(second.cards.empty());
  EXPECT_EQ(second.skipped, 1U);

  // FNV-1a of the card text with LF line ends, trimmed (computed apart in Python).
  auto known = vcards_for_import("BEGIN:VCARD\r\nFN:a\r\nEND:VCARD", {}, "");
  ASSERT_EQ(known.cards.size(), 1U);
  // A fixed value, because a change to the hash or to how the text is prepared would give cards
  // imported earlier a new UID, and they would come in a second time.
  EXPECT_EQ(known.cards[0].uid, "import-693a96a8ef5c2512");
}

TEST(VcardsForImport, FileNamesAndPhotoPaths) {
  const std::string photo(349'528, 'A');
  const std::string text = "BEGIN:VCARD\nVERSION:3.0\nUID:urn:uuid:1234-abcd\nFN:P\nPHOTO;ENCODING=b:" + photo +
                           "\nEND:VCARD\n" + "BEGIN:VCARD\nUID:x.vcf\nFN:Q\nEND:VCARD\n";
  auto batch = vcards_for_import(text, {}, "Contacts/Work");
  ASSERT_EQ(batch.cards.size(), 2U);
  EXPECT_EQ(batch.cards[0].uid, "urn:uuid:1234-abcd");
  EXPECT_EQ(batch.cards[0].file_name, "1234-abcd.vcf");
  ASSERT_TRUE(batch.cards[0].photo);
  // The outer parentheses are needed: the macro would otherwise split its arguments at the comma
  // inside the braces.
  EXPECT_EQ(*batch.cards[0].photo, (PhotoFile{"1234-abcd.jpg", photo}));
  EXPECT_NE(batch.cards[0].text.find("\r\nPHOTO:Contacts/Work/1234-abcd.jpg\r\n"), std::string::npos);
  // The ending is added without looking at the UID's own, so x.vcf gets it twice.
  EXPECT_EQ(batch.cards[1].file_name, "x.vcf.vcf");

  // A folder the path rules refuse leaves no card naming a photo that cannot be written.
  auto refused = vcards_for_import(text, {}, "Contacts/a:b");
  // Only the card whose photo has to move depends on the folder. The other has none and is
  // imported even though the folder is refused.
  ASSERT_EQ(refused.cards.size(), 1U);
  EXPECT_EQ(refused.cards[0].uid, "x.vcf");
  EXPECT_EQ(refused.unreadable, 1U);
}

}  // namespace
}  // namespace nimbrel::vcard
