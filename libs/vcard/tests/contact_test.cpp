/*
 * Checks how a stored card is read into contact fields, searched, built anew and edited. The
 * readers work on the properties parse_vcard returns, and edit_vcard takes fields in the same form
 * the readers give, so reading a card and writing the fields back must leave its text alone. That
 * round trip is the main rule here: a line is rewritten only when its field differs from what the
 * card already says. Small helpers wrap a body in a valid card, and vobject, run through python3,
 * serves as a second reader of edited cards.
 */
#include "libs/vcard/contact.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace nimbrel::vcard {
namespace {

using Strings = std::vector<std::string>;

// The body must end each of its lines with CR LF, since END follows it directly.
std::string card(std::string_view body) {
  return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:u1\r\n" + std::string(body) + "END:VCARD\r\n";
}

// A body that does not parse fails the test but yields an empty component, so the caller goes on
// without reading an absent result.
ical::Component parsed(std::string_view body) {
  auto c = parse_vcard(card(body));
  EXPECT_TRUE(c.has_value()) << body;
  return c ? *c : ical::Component{};
}

std::string display(const Result<ical::Component, VcardError>& r) {
  return r ? "ok" : r.error().message();
}

// The messages are compared whole, prefix included, hence the doubled syntax. Only the first UID
// is looked at: a blank one makes the card invalid even when a good one follows. A text with two
// cards is refused too, so it has to be split before it gets here.
TEST(ParseVcard, RefusalsAndTheirTexts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {card(""), "ok"},
      {"BEGIN:VCARD\nUID:a\nEND:VCARD\nBEGIN:VCARD\nUID:b\nEND:VCARD\n", "invalid: expected one VCARD"},
      {"BEGIN:VCALENDAR\nUID:a\nEND:VCALENDAR\n", "invalid: expected one VCARD"},
      {"BEGIN:VCARD\nFN:x\nEND:VCARD\n", "invalid: missing UID"},
      {"BEGIN:VCARD\nUID:   \nUID:b\nEND:VCARD\n", "invalid: missing UID"},  // only the first counts
      {"BEGIN:VCARD\nUID:a\nbroken\nEND:VCARD\n", "syntax: syntax: no ':' in line broken"},
      {"", "syntax: syntax: no component"},
  };
  for (const auto& c : cases) EXPECT_EQ(display(parse_vcard(c.text)), c.expected) << c.text;
}

// Blankness is judged without the blanks, but a name that has other characters is returned with
// them. N is used when FN is blank or absent, with the given name before the family name.
TEST(ContactName, FnThenN) {
  struct Case {
    std::string body;
    std::string name;
  };
  const Case cases[] = {
      {"FN:  Ann  \r\n", "  Ann  "},
      {"FN: \r\nN:Doe;John;;;\r\n", "John Doe"},
      {"N:Doe\r\n", "Doe"},
      {"FN:\r\nFN:Second\r\n", ""},  // a blank first FN hides later ones
      {"FN:a\\, b\r\n", "a, b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(contact_name(parsed(c.body).properties), c.name) << c.body;
}

TEST(Readers, EmailsPhonesOrgCategories) {
  const auto c = parsed(
      "EMAIL;TYPE=work:MAILTO:ann@example.org\r\nEMAIL:\r\nTEL:tel:+1 555\r\nTEL;TYPE=CELL:0171\r\n"
      "ORG:Acme; Sales\r\nCATEGORIES:a, b\\,c\r\nCATEGORIES:a,,\r\n");
  // An empty EMAIL line still yields an entry. The mailto: prefix is dropped in any letter case.
  EXPECT_EQ(vcard_emails(c.properties), (Strings{"ann@example.org", ""}));
  EXPECT_EQ(vcard_phones(c.properties), (Strings{"+1 555", "0171"}));
  // The parts are joined with a comma and a blank, and the second part keeps its own leading
  // blank, which makes two.
  EXPECT_EQ(vcard_org(c.properties), "Acme,  Sales");
  // Categories are gathered from both lines, trimmed, and empty ones left out. The escaped comma
  // stays inside b,c, and a repeated a is kept.
  EXPECT_EQ(vcard_categories(c.properties), (Strings{"a", "b,c", "a"}));

  EXPECT_EQ(vcard_org(parsed("ORG:;;\r\n").properties), std::nullopt);
  // Only an unescaped semicolon separates parts: a\;b is one part that holds a semicolon.
  EXPECT_EQ(vcard_org(parsed("ORG:a\\;b;c\r\n").properties), "a;b, c");
}

TEST(Readers, PhotoUri) {
  struct Case {
    std::string body;
    std::optional<std::string> uri;
  };
  // The size is worked out from the length: 349,532 / 4 * 3 = 262,149 is over the limit of
  // 262,144. The edge payload has 349,528 characters, so 262,146 less two for its padding is
  // exactly the limit and still passes.
  const std::string big_payload(349'532, 'A');       // estimate 262,149
  const std::string edge_payload = std::string(349'526, 'A') + "==";  // estimate exactly 262,144
  // With ENCODING b or BASE64 the value becomes a data: URI: no TYPE means image/jpeg, a type with
  // a slash is taken whole in lower case, and blanks inside the data go. Any other value is only
  // trimmed. A blank first PHOTO hides a later one, and a photo over the limit reads as none.
  const Case cases[] = {
      {"PHOTO;ENCODING=b:QUJD\r\n", "data:image/jpeg;base64,QUJD"},
      {"PHOTO;ENCODING=B;TYPE=PNG:QUJD\r\n", "data:image/png;base64,QUJD"},
      {"PHOTO;ENCODING=BASE64;TYPE=image/GIF:QU\r\n  JD\r\n\tRU Y=\r\n", "data:image/gif;base64,QUJDRUY="},
      {"PHOTO;ENCODING=b;TYPE=:QUJD\r\n", "data:image/;base64,QUJD"},
      {"PHOTO;ENCODING=quoted-printable:xyz\r\n", "xyz"},
      {"PHOTO: Contacts/Work/ann.jpg \r\n", "Contacts/Work/ann.jpg"},
      {"PHOTO:  \r\nPHOTO:later.jpg\r\n", std::nullopt},
      {"", std::nullopt},
      {"PHOTO:data:image/png;base64," + edge_payload + "\r\n", "data:image/png;base64," + edge_payload},
      {"PHOTO:data:image/png;base64," + big_payload + "\r\n", std::nullopt},
      {"PHOTO;ENCODING=b:" + big_payload + "\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // The body is cut for the failure message because some cases hold about 350,000 characters.
    EXPECT_EQ(vcard_photo_uri(parsed(c.body).properties), c.uri) << c.body.substr(0, 60);
  }
}

// An empty query matches every contact. Letter case is ignored beyond ASCII as well, as ZÜRICH
// finds Zürich. The UID is searched, but categories and the page link are not.
TEST(ContactMatches, SearchedFieldsOnly) {
  const auto c = parsed(
      "FN:Ann Smith\r\nEMAIL:ann@x.org\r\nTEL:0171\r\nORG:Acme Corp\r\nNOTE:Met in Zürich\r\n"
      "CATEGORIES:golf\r\nX-NIMBREL-PAGE:pages/ann.md\r\n");
  struct Case {
    std::string query;
    bool matches;
  };
  const Case cases[] = {
      {"", true},      {"ACME", true}, {"smith", true},  {"U1", true},      {"0171", true},
      {"X.ORG", true}, {"ZÜRICH", true}, {"golf", false}, {"pages", false}, {"nobody", false},
  };
  for (const auto& q : cases) EXPECT_EQ(contact_matches(c.properties, q.query), q.matches) << q.query;
}

TEST(CheckPhotoUri, AcceptsAndRefuses) {
  const std::string accepted = "ok";
  struct Case {
    std::optional<std::string> uri;
    std::string expected;
  };
  const std::string path_text = "invalid: photoUri: a data: URI or a vault-relative path";
  const Case cases[] = {
      {std::nullopt, accepted},
      {"", accepted},
      {"Contacts/Work/ann.jpg", accepted},
      {"..b/ann.jpg", accepted},
      {"data:image/png;base64,QUJD", accepted},
      {"DATA:image/png;base64,", accepted},
      {"data:image/png;base64," + std::string(349'526, 'A') + "==", accepted},
      {"data:image/png;base64," + std::string(349'532, 'A'), "invalid: photoUri: an inline photo is at most 256 KB"},
      {"data:image/png,QUJD", "invalid: photoUri: a base64 data: URI"},
      {"data:image/png;BASE64,QUJD", "invalid: photoUri: a base64 data: URI"},
      {"/etc/passwd", path_text},
      {"a/../b.jpg", path_text},
      {"..", path_text},
      {"https://example.org/a.jpg", path_text},
      {"   ", path_text},
      // the value is written unescaped: a line break would add properties to the card
      {"a.jpg\r\nEMAIL:evil@example.org", path_text},
      {"data:image/png;base64,QUJD\nX:1", path_text},
      {"a\x7f.jpg", path_text},
      {"a\u0085.jpg", path_text},
  };
  for (const auto& c : cases) {
    ContactFields fields;
    fields.photo_uri = c.uri;
    auto r = check_photo_uri(fields);
    EXPECT_EQ(r ? accepted : r.error().message(), c.expected) << c.uri.value_or("(none)").substr(0, 40);
  }
}

// The last word of the name becomes the family name and the rest the given name, so Jane Q Public
// gives Public;Jane Q. A single word is taken as the given name. Commas and semicolons within a
// value are escaped, while the comma between categories stays bare because it separates them.
TEST(NewVcard, MinimalAndFull) {
  ContactFields cher;
  cher.fn = "Cher";
  EXPECT_EQ(new_vcard(cher, "id-1"),
            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:id-1\r\nFN:Cher\r\nN:;Cher;;;\r\nEND:VCARD\r\n");

  ContactFields full;
  full.fn = "Jane Q Public, Jr;";
  full.emails = {"a@x.org", "b@x.org"};
  full.phones = {"1"};
  full.org = "Acme;Sales";
  full.note = "line1\nline2";
  full.photo_uri = "Contacts/jane.jpg";
  full.categories = Strings{"a,b", "c"};
  full.page = "People/Jane.md";
  EXPECT_EQ(new_vcard(full, "u;2"),
            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:u\\;2\r\nFN:Jane Q Public\\, Jr\\;\r\n"
            "N:Jr\\;;Jane Q Public\\,;;;\r\nEMAIL:a@x.org\r\nEMAIL:b@x.org\r\nTEL:1\r\n"
            "ORG:Acme\\;Sales\r\nNOTE:line1\\nline2\r\nPHOTO:Contacts/jane.jpg\r\nCATEGORIES:a\\,b,c\r\n"
            "X-NIMBREL-PAGE:People/Jane.md\r\nEND:VCARD\r\n");

  ContactFields three;
  three.fn = "Jane Q Public";
  EXPECT_NE(new_vcard(three, "x").find("\r\nN:Public;Jane Q;;;\r\n"), std::string::npos);
}

// A 3.0 card with things an edit could easily lose: a CHARSET on FN, a grouped item1.EMAIL with a
// lower-case parameter name, an address no field covers, an inline photo and a folded custom line.
const std::string stored =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "UID:u1\r\n"
    "FN;CHARSET=UTF-8:Old Name\r\n"
    "N:Name;Old;;;\r\n"
    "EMAIL;TYPE=INTERNET,HOME:ann@x.org\r\n"
    "item1.EMAIL;type=work:ann@work.org\r\n"
    "ADR;TYPE=HOME:;;Street 1;Town;;12345;\r\n"
    "TEL;TYPE=CELL:0171\r\n"
    "ORG:Acme\r\n"
    "NOTE:n\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:QUJD\r\n"
    "CATEGORIES:a,b\r\n"
    "X-NIMBREL-PAGE:p.md\r\n"
    "X-CUSTOM:keep\r\n"
    " me\r\n"
    "END:VCARD\r\n";

// These must be exactly what the readers return for the stored card, such as the data: URI for its
// ENCODING=b photo. A value that differs counts as a change and makes the unchanged case fail.
ContactFields fields_of_stored() {
  ContactFields f;
  f.fn = "Old Name";
  f.emails = {"ann@x.org", "ann@work.org"};
  f.phones = {"0171"};
  f.org = "Acme";
  f.note = "n";
  f.photo_uri = "data:image/jpeg;base64,QUJD";
  f.categories = Strings{"a", "b"};
  f.page = "p.md";
  return f;
}

TEST(EditVcard, UnchangedFieldsKeepTheirLines) {
  auto edited = edit_vcard(fields_of_stored(), stored);
  ASSERT_TRUE(edited);
  EXPECT_EQ(*edited, stored);
}

// For org and note an absent value removes the line. For photo, categories and page it takes an
// empty value to do so.
TEST(EditVcard, ChangedFields) {
  auto f = fields_of_stored();
  f.fn = "New Name";
  f.emails = {"new@x.org"};
  f.org = std::nullopt;
  f.photo_uri = "";
  f.categories = Strings{};
  f.page = "";
  f.note = std::nullopt;
  auto edited = edit_vcard(f, stored);
  ASSERT_TRUE(edited);
  // A new FN loses its CHARSET parameter, and N is left as it was. With one address for two EMAIL
  // lines, the first keeps its types and takes the new value, and the second goes. VERSION stays
  // 3.0, as an edit does not upgrade the card.
  EXPECT_EQ(*edited,
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u1\r\nFN:New Name\r\nN:Name;Old;;;\r\n"
            "EMAIL;TYPE=INTERNET,HOME:new@x.org\r\nADR;TYPE=HOME:;;Street 1;Town;;12345;\r\nTEL;TYPE=CELL:0171\r\n"
            "X-CUSTOM:keep\r\n me\r\nEND:VCARD\r\n");

  // Absent photo, categories and page leave the card's own alone.
  auto g = fields_of_stored();
  g.photo_uri.reset();
  g.categories.reset();
  g.page.reset();
  g.phones = {"0171", "0172"};
  g.org = "Other";
  auto again = edit_vcard(g, stored);
  ASSERT_TRUE(again);
  // The added number gets a plain TEL right after the last one there, not at the end of the card.
  EXPECT_NE(again->find("TEL;TYPE=CELL:0171\r\nTEL:0172\r\nORG:Other\r\n"), std::string::npos) << *again;
  EXPECT_NE(again->find("FN;CHARSET=UTF-8:Old Name\r\n"), std::string::npos);
  EXPECT_NE(again->find("PHOTO;ENCODING=b;TYPE=JPEG:QUJD\r\nCATEGORIES:a,b\r\nX-NIMBREL-PAGE:p.md\r\n"),
            std::string::npos);
}

TEST(EditVcard, ErrorsOfTheStoredText) {
  EXPECT_EQ(edit_vcard(fields_of_stored(), "BEGIN:VCARD\r\nFN:x\r\nEND:VCARD\r\n").error(),
            VcardError::invalid("missing UID"));
}

// What the contact form sends after one change, and the card it leaves as python3-vobject reads
// it: the phones' and addresses' types, ORG's parts and every line not changed stay.
TEST(EditVcard, AnEditKeepsWhatItDidNotTouch) {
  // The EMAIL between the two TEL lines shows that phones are matched among themselves and not by
  // their place in the card. The note is folded inside the word was, so writing it afresh could
  // move the break.
  const std::string before = card(
      "FN:Ann Lee\r\nN:Lee;Ann;;;\r\nTEL;TYPE=cell:+1 555 0100\r\nEMAIL;TYPE=work:mailto:ann@work.org\r\nTEL;TYPE=home:+1 555 0199\r\n"
      "ORG:Acme;Sales\r\nNOTE:a long note that was folded by the program that wrote it\\, kept as it wa\r\n s\r\n");
  struct Case {
    std::string what;
    std::function<void(ContactFields&)> change;
    std::string read;  // vobject: each TEL and EMAIL with its types, ORG's parts, the note
  } const cases[] = {
      {"nothing", [](ContactFields&) {},
       "tel cell +1 555 0100|tel home +1 555 0199|email work mailto:ann@work.org|org Acme/Sales"},
      {"a phone more", [](ContactFields& f) { f.phones.push_back("+1 555 0142"); },
       "tel cell +1 555 0100|tel home +1 555 0199|tel - +1 555 0142|email work mailto:ann@work.org|org Acme/Sales"},
      {"a number changed", [](ContactFields& f) { f.phones[1] = "+1 555 0111"; },
       "tel cell +1 555 0100|tel home +1 555 0111|email work mailto:ann@work.org|org Acme/Sales"},
      {"the first phone taken out", [](ContactFields& f) { f.phones.erase(f.phones.begin()); },
       "tel home +1 555 0199|email work mailto:ann@work.org|org Acme/Sales"},
      {"an address changed", [](ContactFields& f) { f.emails = {"ann@acme.example"}; },
       "tel cell +1 555 0100|tel home +1 555 0199|email work mailto:ann@acme.example|org Acme/Sales"},
      {"the name of the organisation", [](ContactFields& f) { f.org = "Acme Corp, Sales"; },
       "tel cell +1 555 0100|tel home +1 555 0199|email work mailto:ann@work.org|org Acme Corp/Sales"},
      {"its unit", [](ContactFields& f) { f.org = "Acme, Field Sales"; },
       "tel cell +1 555 0100|tel home +1 555 0199|email work mailto:ann@work.org|org Acme/Field Sales"},
      {"a unit more", [](ContactFields& f) { f.org = "Acme, Sales, East"; },
       "tel cell +1 555 0100|tel home +1 555 0199|email work mailto:ann@work.org|org Acme/Sales/East"},
      {"the unit taken out", [](ContactFields& f) { f.org = "Acme"; },
       "tel cell +1 555 0100|tel home +1 555 0199|email work mailto:ann@work.org|org Acme"},
  };
  // Cards are parted by a NUL, since they contain line breaks themselves. Each one prints a single
  // line, which lets the answers be paired with the cases by order. Only the first type is shown,
  // with a dash for none.
  const char* script = R"(
import sys, vobject
for text in sys.stdin.read().split("\0"):
    c = vobject.readOne(text)
    out = ["tel %s %s" % ((t.params.get("TYPE") or ["-"])[0], t.value) for t in c.contents.get("tel", [])]
    out += ["email %s %s" % ((t.params.get("TYPE") or ["-"])[0], t.value) for t in c.contents.get("email", [])]
    out += ["org " + "/".join(o.value) for o in c.contents.get("org", [])]
    print("|".join(out))
)";
  std::string input;
  for (const auto& c : cases) {
    const auto card = parse_vcard(before);
    // Photo, categories and page are not set, so the edit leaves them alone.
    ContactFields f{.fn = contact_name(card->properties),
                    .emails = vcard_emails(card->properties),
                    .phones = vcard_phones(card->properties),
                    .org = vcard_org(card->properties),
                    .note = ical::property_text(card->properties, "NOTE")};
    c.change(f);
    const auto edited = edit_vcard(f, before);
    ASSERT_TRUE(edited) << c.what;
    // The lines the change is not about are there as they were.
    for (std::string_view kept : {"FN:Ann Lee\r\n", "NOTE:a long note that was folded by the program that wrote it\\, "
                                                      "kept as it wa\r\n s\r\n"})
      EXPECT_NE(edited->find(kept), std::string::npos) << c.what << "\n" << *edited;
    // The separator goes between cards only: one at the end would give the script an empty last
    // card. It is built by count because the literal "\0" would convert to an empty string.
    input += (input.empty() ? "" : std::string(1, '\0')) + *edited;
  }
  const auto out = nimbrel::testing::program_output({"/usr/bin/python3", "-c", script}, {.input = input});
  ASSERT_TRUE(out);
  std::istringstream lines(*out);
  std::string line;
  for (const auto& c : cases) {
    // Stops at a missing line, so that no case is compared with the answer to the one before.
    ASSERT_TRUE(std::getline(lines, line)) << c.what;
    EXPECT_EQ(line, c.read) << c.what;
  }
  // Unchanged, the card is byte for byte as it was.
  const auto card = parse_vcard(before);
  // The comparison through vobject sees values only, so a line rewritten with the same meaning
  // would pass there. This one demands the same bytes, folding and mailto: included.
  EXPECT_EQ(*edit_vcard({.fn = "Ann Lee",
                         .emails = vcard_emails(card->properties),
                         .phones = vcard_phones(card->properties),
                         .org = vcard_org(card->properties),
                         .note = ical::property_text(card->properties, "NOTE")},
                        before),
            before);
}

// Each text field holds a line break, and some go on with what would be a property of its own,
// such as EMAIL:x in the name.
TEST(WrittenCards, NoFieldBreaksALine) {
  ContactFields f;
  f.fn = "a\r\nEMAIL:x";
  f.emails = {"b\nTEL:1"};
  f.phones = {"\r"};
  f.org = "o\n";
  f.note = "n\r\n";
  f.categories = Strings{"c\n"};
  f.page = "p\n";
  const std::string text = new_vcard(f, "u\r\nX:1");
  auto back = parse_vcard(text);
  ASSERT_TRUE(back);
  for (const auto& p : back->properties) EXPECT_NE(p.name, "X");
  // The ten are VERSION, UID, FN, N, EMAIL, TEL, ORG, NOTE, CATEGORIES and X-NIMBREL-PAGE. The X
  // check covers the UID alone; a line let through by another field shows up in this count.
  EXPECT_EQ(back->properties.size(), 10U);  // VERSION to X-NIMBREL-PAGE, no PHOTO
}

}  // namespace
}  // namespace nimbrel::vcard
