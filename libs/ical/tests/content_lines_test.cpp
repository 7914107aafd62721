/*
 * Checks the reading and writing of content lines, the layer of folded NAME;PARAM=value:text lines
 * beneath calendars and cards. Most tests parse a short text with `parse_one` or `parse_error` and
 * compare fields, messages or the text that write_calendar returns. Two ways of writing are
 * covered: properties that were read go out with their own physical lines, while created ones, or
 * those whose raw_lines were reset, are generated and folded anew.
 */
#include "libs/ical/content_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel::ical {
namespace {

// Gives the first top-level component, or an empty one after a recorded failure, so a test can go
// on without touching a missing result.
Component parse_one(std::string_view text) {
  auto parsed = parse_content_lines(text);
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message());
  if (!parsed || parsed->empty()) return {};
  return parsed->front();
}

// Returns "parsed" on success, which lets one comparison cover accepted and refused texts. Every
// refusal also has to be of the syntax kind.
std::string parse_error(std::string_view text) {
  auto parsed = parse_content_lines(text);
  if (parsed) return "parsed";
  EXPECT_EQ(parsed.error().kind, LineError::Kind::syntax);
  return parsed.error().message();
}

TEST(ContentLines, LineEndsAllParseAlikeAndWriteAsCrLf) {
  const std::string lf = "BEGIN:VCALENDAR\nX-A:1\nEND:VCALENDAR\n";
  const std::string cr = "BEGIN:VCALENDAR\rX-A:1\rEND:VCALENDAR\r";
  // Starts with a UTF-8 byte order mark, which the reader drops. The literal is split because the
  // B and E of BEGIN are hex digits and would be taken into the \xBF escape.
  const std::string crlf = "\xEF\xBB\xBF" "BEGIN:VCALENDAR\r\nX-A:1\r\nEND:VCALENDAR\r\n";
  for (const auto& text : {lf, cr, crlf})
    EXPECT_EQ(write_calendar(parse_one(text)), "BEGIN:VCALENDAR\r\nX-A:1\r\nEND:VCALENDAR\r\n");
}

TEST(ContentLines, UnfoldingKeepsThePhysicalLines) {
  // The blank line between the folds is dropped and does not end the property: the lines after it
  // still continue the value.
  const auto c = parse_one("BEGIN:VEVENT\nDESCRIPTION:a\n\n b\n\tc\nEND:VEVENT\n");
  ASSERT_EQ(c.properties.size(), 1u);
  EXPECT_EQ(c.properties[0].value, "abc");
  EXPECT_EQ(write_calendar(c), "BEGIN:VEVENT\r\nDESCRIPTION:a\r\n b\r\n\tc\r\nEND:VEVENT\r\n");
  // A continuation as the first line starts a logical line; a blank one is dropped.
  EXPECT_EQ(parse_error(" \nBEGIN:X\nEND:X\n"), "parsed");
  // The leading blank becomes part of the name, hence the two blanks in the message.
  EXPECT_EQ(parse_error(" X-A:1\nBEGIN:X\nEND:X\n"), "syntax: bad property name  X-A");
}

TEST(ContentLines, NamesGroupsAndParameters) {
  const auto c = parse_one(
      "begin:vcard\r\n"
      "item1.EMAIL;TYPE=INTERNET:x\r\n"
      "a.b.TEL:1\r\n"
      "ATTENDEE;CN=\"Doe, Jane\";ROLE=:mailto:j\r\n"
      "X;A=1,2,\"3\":v\r\n"
      "x-custom;q=\"a;b\":v\r\n"
      "END:VCARD\r\n");
  // Component and property names are put in capitals, while groups keep their case, as item1
  // shows.
  ASSERT_EQ(c.name, "VCARD");
  ASSERT_EQ(c.properties.size(), 5u);
  const auto& email = c.properties[0];
  EXPECT_EQ(email.group, "item1");
  EXPECT_EQ(email.name, "EMAIL");
  EXPECT_EQ(email.parameters, (std::vector<Parameter>{{"TYPE", {"INTERNET"}}}));
  // The last dot separates group and name.
  EXPECT_EQ(c.properties[1].group, "a.b");
  EXPECT_EQ(c.properties[1].name, "TEL");
  const auto& attendee = c.properties[2];
  // A quoted comma does not split the value, and ROLE= holds one empty value, not none. The first
  // colon outside quotes ends the parameters, so mailto:j keeps its own.
  EXPECT_EQ(attendee.parameters, (std::vector<Parameter>{{"CN", {"Doe, Jane"}}, {"ROLE", {""}}}));
  EXPECT_EQ(attendee.value, "mailto:j");
  EXPECT_EQ(c.properties[3].parameters, (std::vector<Parameter>{{"A", {"1", "2", "3"}}}));
  EXPECT_EQ(c.properties[4].name, "X-CUSTOM");

  // Generated again (no raw lines): quotes only where a value needs them.
  Component copy = Component::create("x");
  // Each property is taken by value, so the reset leaves the parsed component as it was.
  for (auto p : c.properties) {
    p.raw_lines.reset();
    copy.properties.push_back(std::move(p));
  }
  // "3" loses its quotes, since nothing in it needs them, and the parameter name q comes out as Q.
  EXPECT_EQ(write_calendar(copy),
            "BEGIN:X\r\nitem1.EMAIL;TYPE=INTERNET:x\r\na.b.TEL:1\r\n"
            "ATTENDEE;CN=\"Doe, Jane\";ROLE=:mailto:j\r\nX;A=1,2,3:v\r\nX-CUSTOM;Q=\"a;b\":v\r\n"
            "END:X\r\n");
}

TEST(ContentLines, RefusalsAndTheirTexts) {
  // 62 characters long, so the message quotes just the first 40. The limit counts characters, not
  // bytes: in the accented case 2 + 2 + 36 make 40 characters but 42 bytes.
  const std::string long_line = "X-" + std::string(60, 'a');
  struct Case {
    std::string text;
    std::string message;
  } const cases[] = {
      {"BEGIN:X\nnocolon\nEND:X", "syntax: no ':' in line nocolon"},
      {"BEGIN:X\n" + long_line + "\nEND:X", "syntax: no ':' in line " + long_line.substr(0, 40)},
      {"BEGIN:X\nX-\u00e9\u00e9" + std::string(50, 'b') + "\nEND:X",
       "syntax: no ':' in line X-\u00e9\u00e9" + std::string(36, 'b')},
      {"BEGIN:X\n:v\nEND:X", "syntax: empty name in :v"},
      {"BEGIN:X\n;A=1:v\nEND:X", "syntax: empty name in ;A=1:v"},
      {"BEGIN:X\nX_Y:1\nEND:X", "syntax: bad property name X_Y"},
      {"BEGIN:X\ngrp.x y:1\nEND:X", "syntax: bad property name x y"},
      {"BEGIN:X\nX;A:1\nEND:X", "syntax: parameter without '=' in X;A:1"},
      {"BEGIN:X\nX;A=\"1:v\nEND:X", "syntax: unclosed quote in X;A=\"1:v"},
      {"BEGIN:X\nX;A=\"1\"x:v\nEND:X", "syntax: no ':' in line X;A=\"1\"x:v"},
      {"BEGIN:X\nX;A=1\nEND:X", "syntax: no ':' in line X;A=1"},
      {"BEGIN: \nEND:X", "syntax: BEGIN without a name"},
      {"END:x", "syntax: END:X without BEGIN"},
      {"BEGIN:A\nBEGIN:B\nEND:A\nEND:A", "syntax: END:A closes BEGIN:B"},
      {"X-A:1", "syntax: property X-A outside a component"},
      {"BEGIN:A\nBEGIN:B\nEND:B", "syntax: BEGIN:A is never closed"},
      {"", "syntax: no component"},
      {"\r\n  \r\n", "syntax: no component"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

// The cap is inclusive: exactly max_component_depth levels parse and one more is refused.
TEST(ContentLines, NestingDepthIsCapped) {
  auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "BEGIN:C\n";
    for (std::size_t i = 0; i < depth; ++i) text += "END:C\n";
    return text;
  };
  EXPECT_EQ(parse_error(nested(max_component_depth)), "parsed");
  EXPECT_EQ(parse_error(nested(max_component_depth + 1)), "syntax: BEGIN:C nested too deeply");
  EXPECT_EQ(parse_error(nested(100000)), "syntax: BEGIN:C nested too deeply");
}

TEST(ContentLines, FoldingOfGeneratedLines) {
  auto physical_lengths = [](const Property& p) {
    Component c = Component::create("X");
    c.properties.push_back(p);
    std::string text = write_calendar(c);
    // 9 is the length of BEGIN:X with its CRLF, and 7 that of END:X with its own.
    text = text.substr(9, text.size() - 9 - 7);  // between BEGIN:X and END:X
    std::vector<std::size_t> lengths;
    for (std::size_t pos = 0; pos < text.size();) {
      const auto end = text.find("\r\n", pos);
      lengths.push_back(end - pos);
      pos = end + 2;
    }
    return lengths;
  };
  // X: and 198 letters make 200 octets. The blank that opens a continuation counts toward its 75,
  // leaving room for 74: 75 + 74 + 51 = 200, and the last line is 51 + 1 = 52 long.
  EXPECT_EQ(physical_lengths(Property::create("X", std::string(198, 'a'))), (std::vector<std::size_t>{75, 75, 52}));
  // 2 + 73 = 75 octets just fit, so no fold is made.
  EXPECT_EQ(physical_lengths(Property::create("X", std::string(73, 'a'))), (std::vector<std::size_t>{75}));
  // A three-octet character whose last octet would be the 76th moves to the next line.
  const auto euro = physical_lengths(Property::create("X", std::string(71, 'a') + "\u20ac" + "b"));
  // X: and 71 letters are 73 octets, and the euro sign would make 76. The next line holds the
  // blank, three octets and the b: 5.
  EXPECT_EQ(euro, (std::vector<std::size_t>{73, 5}));
  // Folded text reads back as the same value.
  Component c = Component::create("X");
  const std::string value = std::string(100, 'a') + "\u20ac\u20ac\u20ac" + std::string(100, 'b');
  c.properties.push_back(Property::create("DESCRIPTION", value));
  EXPECT_EQ(parse_one(write_calendar(c)).properties.at(0).value, value);
}

TEST(ContentLines, TextEscaping) {
  // A carriage return is dropped, so the round trip below comes back without it.
  EXPECT_EQ(escape_text(",;\\\n\r"), "\\,\\;\\\\\\n");
  EXPECT_EQ(unescape_text(escape_text("a,;\\\n\rb")), "a,;\\\nb");
  // A backslash before an ordinary character disappears, \N means a line break like \n, and a lone
  // backslash at the end stays.
  EXPECT_EQ(unescape_text("\\x\\N\\"), "x\n\\");
  // The pieces are still escaped; unescaping them is a separate step.
  EXPECT_EQ(split_text_list("a\\,b,c", ','), (std::vector<std::string>{"a\\,b", "c"}));
  // Empty text gives one empty piece, not an empty list.
  EXPECT_EQ(split_text_list("", ';'), (std::vector<std::string>{""}));
  EXPECT_EQ(split_text_list("a;", ';'), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(split_text_list("a\\", ';'), (std::vector<std::string>{"a\\"}));
}

TEST(ContentLines, PropertyOperations) {
  Component c = Component::create("vevent");
  EXPECT_EQ(c.name, "VEVENT");
  c.properties = {Property::create("summary", "1"), Property::create("X", "2"), Property::create("SUMMARY", "3")};
  // Replaces the first SUMMARY where it stands and removes the second, so three properties become
  // two.
  set_property(c, Property::create("SUMMARY", "new"));
  ASSERT_EQ(c.properties.size(), 2u);
  EXPECT_EQ(c.properties[0].value, "new");
  EXPECT_EQ(c.properties[1].name, "X");
  // A name not yet present is appended at the end.
  set_property(c, Property::create("Y", "4").with_param("tzid", "a"));
  EXPECT_EQ(c.properties.back().parameters, (std::vector<Parameter>{{"TZID", {"a"}}}));

  EXPECT_EQ(find_property(c.properties, "summary"), &c.properties[0]);
  EXPECT_EQ(find_property(c.properties, "Z"), nullptr);
  // Appending may move the vector's storage, so pointers from find_property must not be kept
  // across it.
  c.properties.push_back(Property::create("DESCRIPTION", "a\\, b"));
  EXPECT_EQ(property_text(c.properties, "description"), "a, b");
  EXPECT_EQ(property_text(c.properties, "location"), std::nullopt);
  remove_property(c, "x");
  EXPECT_EQ(c.properties.size(), 3u);
  EXPECT_EQ(find_property(c.properties, "X"), nullptr);
}

TEST(ContentLines, UnchangedPropertiesWriteBackByteForByte) {
  const std::string text =
      "BEGIN:vcalendar \r\n"
      "X-WR-CALNAME;X-p=\"a,b\":My , cal\\n\r\n"
      "\r\n"
      "BEGIN:VEVENT\r\n"
      "summary:long\r\n"
      "  folded\r\n"
      "\tand more\r\n"
      "END:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  // BEGIN and END lines are rebuilt, so the lower case and the trailing blank of the first line
  // are gone, and the blank line is dropped. The property lines keep their case, quotes and folds.
  EXPECT_EQ(write_calendar(parse_one(text)),
            "BEGIN:VCALENDAR\r\n"
            "X-WR-CALNAME;X-p=\"a,b\":My , cal\\n\r\n"
            "BEGIN:VEVENT\r\n"
            "summary:long\r\n"
            "  folded\r\n"
            "\tand more\r\n"
            "END:VEVENT\r\n"
            "END:VCALENDAR\r\n");
  // Several top-level components, as in a .vcf file.
  auto cards = parse_content_lines("BEGIN:VCARD\nFN:a\nEND:VCARD\nBEGIN:VCARD\nFN:b\nEND:VCARD\n");
  ASSERT_TRUE(cards);
  EXPECT_EQ(cards->size(), 2u);
}

}  // namespace
}  // namespace nimbrel::ical

namespace nimbrel::ical {
namespace {

// Folded every so many octets with no regard to characters, as some writers do: inside the
// two-byte "н" and "θ", the three-byte "€" and the four-byte "𝄞".
TEST(ContentLines, AFoldInsideACharacterUnfoldsBeforeItIsDecoded) {
  const std::string text =
      "BEGIN:VCALENDAR\r\n"
      "BEGIN:VEVENT\r\n"
      "DESCRIPTION:Каза\xD0\r\n \xBDь\\, \xCE\x91\xCE\r\n\t\xB8ήνα\\, 5 \xE2\x82\r\n \xAC\\, \xF0\r\n \x9D\x84\x9E\r\n"
      "SUMMARY:Trip\r\n"
      "END:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  // Taken line by line the bytes are no valid UTF-8; they become so once the folds are removed.
  EXPECT_TRUE(is_unfolded_utf8(text));
  Component calendar = parse_one(text);
  ASSERT_EQ(calendar.components.size(), 1u);
  Component& event = calendar.components[0];
  EXPECT_EQ(property_text(event.properties, "DESCRIPTION"), "Казань, Αθήνα, 5 €, 𝄞");
  // An edit of another property leaves the folded lines' bytes as they were.
  set_property(event, Property::create("SUMMARY", "Trip to Kazan"));
  std::string expected = text;
  // 12 is the length of SUMMARY:Trip. Everything else in the expected text stays the same,
  // including the folds that split characters.
  expected.replace(expected.find("SUMMARY:Trip"), 12, "SUMMARY:Trip to Kazan");
  EXPECT_EQ(write_calendar(calendar), expected);

  // Bytes that are no UTF-8 even unfolded read, and are written back, as U+FFFD.
  const std::string broken = "BEGIN:VCARD\r\nNOTE:caf\xE9\r\n \xBD\r\nEND:VCARD\r\n";
  EXPECT_FALSE(is_unfolded_utf8(broken));
  const Component card = parse_one(broken);
  // Unfolded, E9 BD is the start of a three-byte character cut short, and the pair becomes one
  // replacement character. Written back, each physical line is repaired by itself and so shows one
  // of its own.
  EXPECT_EQ(property_text(card.properties, "NOTE"), "caf\uFFFD");
  EXPECT_EQ(write_calendar(card), "BEGIN:VCARD\r\nNOTE:caf\uFFFD\r\n \uFFFD\r\nEND:VCARD\r\n");
}

}  // namespace
}  // namespace nimbrel::ical
