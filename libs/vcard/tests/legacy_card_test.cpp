// vCard 2.1 cards as older phones and mail programs export them, imported and then read back
// by python3-vobject.
#include <gtest/gtest.h>

#include <string>

#include "libs/vcard/card_import.h"
#include "libs/vcard/contact.h"
#include "testing/run_program.h"

namespace nimbrel::vcard {
namespace {

using Strings = std::vector<std::string>;

// Each property covers a different old habit: bare parameters (CELL, PREF), quoted-printable in
// two charsets (=C3=BC is ü in UTF-8, =E4 is ä in ISO-8859-1) and BASE64 data. In NOTE, =0D=0A is
// a line break of the text itself, while the last "=" continues the value on the next physical
// line.
const std::string card21 =
    "BEGIN:VCARD\r\n"
    "VERSION:2.1\r\n"
    "UID:j1\r\n"
    "N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:M=C3=BCller;J=C3=BCrgen;;;\r\n"
    "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen M=C3=BCller\r\n"
    "TEL;CELL:+49 170 1\r\n"
    "TEL;WORK;VOICE:+49 30 2\r\n"
    "EMAIL;PREF;INTERNET:j@example.org\r\n"
    "ORG;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:B=E4ckerei\r\n"
    "NOTE;ENCODING=QUOTED-PRINTABLE:first line=0D=0A=\r\n"
    "second line\r\n"
    "SOUND;WAVE;ENCODING=BASE64:UklG\r\n"
    "END:VCARD\r\n";

TEST(LegacyCards, VersionTwoOneImports) {
  const auto batch = vcards_for_import(card21, {}, "Contacts/Old");
  ASSERT_EQ(batch.unreadable, 0u);
  // cards[0] is read next, so a wrong count has to end the test here.
  ASSERT_EQ(batch.cards.size(), 1u);
  const std::string& text = batch.cards[0].text;
  const auto card = parse_vcard(text);
  ASSERT_TRUE(card) << text;
  EXPECT_EQ(contact_name(card->properties), "Jürgen Müller");
  EXPECT_EQ(vcard_phones(card->properties), (Strings{"+49 170 1", "+49 30 2"}));
  EXPECT_EQ(vcard_emails(card->properties), Strings{"j@example.org"});
  EXPECT_EQ(vcard_org(card->properties), "Bäckerei");
  // The bare CELL comes out as a lower-case TYPE value. The closing CRLF is part of the search, so
  // nothing may follow the number.
  EXPECT_NE(text.find("TEL;TYPE=cell:+49 170 1\r\n"), std::string::npos) << text;
  // =0D=0A becomes one escaped line break (a backslash and an n in the card), and the continued
  // line leaves no break of its own.
  EXPECT_NE(text.find("NOTE:first line\\nsecond line\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SOUND:data:audio/wave;base64,UklG\r\n"), std::string::npos) << text;
  // The values now stand decoded, so a leftover parameter would make a reader decode them a second
  // time. The search covers the whole card: no value in card21 may contain these words.
  EXPECT_EQ(text.find("ENCODING"), std::string::npos) << text;
  EXPECT_EQ(text.find("CHARSET"), std::string::npos) << text;

  // Another reader agrees.
  const char* script = R"(
import sys, vobject
c = vobject.readOne(sys.stdin.read())
print(c.fn.value)
print(c.n.value.given + '|' + c.n.value.family)
print(c.note.value.replace('\n', '|'))
)";
  // The script puts each value on one line, with "|" for a line break in the note, so the whole
  // output compares as a single string.
  const auto out = nimbrel::testing::program_output({"/usr/bin/python3", "-c", script}, {.input = text});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "Jürgen Müller\nJürgen|Müller\nfirst line|second line\n");
}

TEST(LegacyCards, UnchangedLinesAndBadEncodings) {
  // Nothing legacy: the card is as it was. A bad escape or an unknown charset is kept readable.
  const std::string plain = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:p\r\nFN:Plain\r\nEND:VCARD\r\n";
  // Even a card without legacy lines is raised to 4.0; the VERSION line is the one difference.
  EXPECT_EQ(vcards_for_import(plain, {}, "Contacts/B").cards[0].text,
            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:p\r\nFN:Plain\r\nEND:VCARD\r\n");
  // =ZZ has no hex digits and the final =4 has just one, so neither can be decoded and both must
  // survive as text.
  const std::string odd =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nUID:o\r\nFN;ENCODING=QUOTED-PRINTABLE;CHARSET=X//TRANSLIT:A=ZZ=4\r\nEND:VCARD\r\n";
  const auto batch = vcards_for_import(odd, {}, "Contacts/B");
  ASSERT_EQ(batch.cards.size(), 1u);
  EXPECT_EQ(contact_name(parse_vcard(batch.cards[0].text)->properties), "A=ZZ=4");
}

}  // namespace
}  // namespace nimbrel::vcard

namespace nimbrel::vcard {
namespace {

// A 2.1 text value said in 4.0: its backslashes are text (but before ";", which they keep
// from parting a compound value), and every comma, semicolon and backslash gets 4.0's escape,
// quoted-printable or not. Read back by this program and by python3-vobject.
TEST(LegacyCards, VersionTwoOneTextsKeepTheirCharacters) {
  const struct Case {
    std::string line;  // of a 2.1 card
    // For ORG the units are joined by ", "; for ADR only street and city are compared, joined by
    // "|".
    std::string ours;  // what the import reads back
    // The script's output line for the same card, with "|" for a line break or between parts.
    std::string vobject;
  } cases[] = {
      {"NOTE:Files in C:\\new\\table, call back; later", "Files in C:\\new\\table, call back; later",
       "Files in C:\\new\\table, call back; later"},
      {"NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Treffen am Bahnhof; Gleis 3, danach =\r\nins Caf=C3=A9",
       "Treffen am Bahnhof; Gleis 3, danach ins Café", "Treffen am Bahnhof; Gleis 3, danach ins Café"},
      {"NOTE;QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Gr=FC=DFe, C:\\temp=0D=0A2. Zeile; Ende",
       "Grüße, C:\\temp\n2. Zeile; Ende", "Grüße, C:\\temp|2. Zeile; Ende"},
      {"NOTE:say \\; then", "say ; then", "say ; then"},
      {"TITLE:Head of A\\B, C", "Head of A\\B, C", "Head of A\\B, C"},
      {"ORG:M\xC3\xBCller\\; S\xC3\xB6hne, GmbH;R\\D", "Müller; Söhne, GmbH, R\\D", "Müller; Söhne, GmbH|R\\D"},
      {"N:Smith, Jr.;John;;;", "John Smith, Jr.", "John|Smith, Jr."},
      {"ADR;HOME:;;Main St. 1\\; Apt 2, rear;Springfield;;12345;", "Main St. 1; Apt 2, rear|Springfield",
       "Main St. 1; Apt 2, rear|Springfield"},
  };
  // Prints one line per card, in input order. The branch follows from which property the card has;
  // a case's card holds one of them, and the N cases fall through to the last branch.
  const char* script = R"(
import sys, vobject
for c in vobject.readComponents(sys.stdin.read()):
    if hasattr(c, 'note'): print(c.note.value.replace('\n', '|'))
    elif hasattr(c, 'title'): print(c.title.value)
    elif hasattr(c, 'org'): print('|'.join(c.org.value))
    elif hasattr(c, 'adr'): print(c.adr.value.street + '|' + c.adr.value.city)
    else: print(c.n.value.given + '|' + c.n.value.family)
)";
  // Both grow by one card per case, in the same order, so a single Python run checks the whole
  // table.
  std::string stored, expected;
  for (const Case& c : cases) {
    // The colon keeps NOTE lines out. An N case goes without FN, so the name has to come from N:
    // "Smith, Jr.;John;;;" reads as "John Smith, Jr.".
    const bool named = c.line.starts_with("N:");
    const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nUID:u\r\n" + std::string(named ? "" : "FN:Ada\r\n") + c.line +
                             "\r\nEND:VCARD\r\n";
    const auto batch = vcards_for_import(card, {}, "Contacts/Old");
    ASSERT_EQ(batch.cards.size(), 1u) << c.line;
    const std::string& text = batch.cards[0].text;
    const auto parsed = parse_vcard(text);
    ASSERT_TRUE(parsed) << text;
    const auto& p = parsed->properties;
    std::string ours;
    if (c.line.starts_with("NOTE")) ours = *ical::property_text(p, "NOTE");
    else if (c.line.starts_with("TITLE")) ours = *ical::property_text(p, "TITLE");
    else if (c.line.starts_with("ORG")) ours = vcard_org(p).value_or("");
    else if (c.line.starts_with("ADR")) {
      // Split first, unescape after: the semicolon inside the street is still escaped here and so
      // does not part the value. The two empty leading fields make the street part 2 and the city
      // part 3.
      const auto parts = ical::split_text_list(ical::find_property(p, "ADR")->value, ';');
      ours = ical::unescape_text(parts[2]) + "|" + ical::unescape_text(parts[3]);
    } else ours = contact_name(p);
    EXPECT_EQ(ours, c.ours) << text;
    stored += text;
    expected += c.vobject + "\n";
  }
  const auto out = nimbrel::testing::program_output({"/usr/bin/python3", "-c", script}, {.input = stored});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, expected) << stored;
}

}  // namespace
}  // namespace nimbrel::vcard
