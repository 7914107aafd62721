#include "platform/unicode/charset.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/unicode/nfc.h"
#include "python_oracle.h"

namespace nimbrel::unicode {
namespace {

// The decoder of jsdom (Debian's node-jsdom, through iconv-lite) as the reference: each input
// line "NAME HEX" comes back as the hex of its decoding; "encode NAME HEX" gives the bytes
// of the UTF-8 text in that encoding.
std::vector<std::string> jsdom_decoder(const std::vector<std::string>& lines) {
  const std::string script =
      "const ic = require('iconv-lite'); let out = '';"
      "for (const line of require('fs').readFileSync(0, 'utf8').split('\\n')) {"
      "  const p = line.split(' '); if (p.length < 2) continue;"
      "  out += (p[0] === 'encode' ? ic.encode(Buffer.from(p[2], 'hex').toString(), p[1])"
      "                            : Buffer.from(ic.decode(Buffer.from(p[1], 'hex'), p[0]))).toString('hex') + '\\n'; }"
      "process.stdout.write(out);";
  std::string input;
  for (const auto& l : lines) input += l + '\n';
  const auto run = nimbrel::testing::run_program({"node", "-e", script},
                                                 {.input = input,
                                                  .environment = std::vector<std::string>{"NODE_PATH=/usr/share/nodejs",
                                                                                          "PATH=/usr/bin:/bin"}});
  EXPECT_TRUE(run && run->exit_code == 0) << "node-jsdom (with iconv-lite) is needed for this test";
  std::vector<std::string> out;
  if (!run) return out;
  for (std::size_t at = 0, nl; (nl = run->output.find('\n', at)) != std::string::npos; at = nl + 1) {
    out.push_back(testing::from_hex(run->output.substr(at, nl - at)));
  }
  EXPECT_EQ(out.size(), lines.size());
  out.resize(lines.size());
  return out;
}

// Every label of jsdom's table names the same encoding here, in any ASCII case and with ASCII
// white space around it; the standard's labels jsdom lacks are known too, and nothing else.
TEST(Charset, LabelsAsTheEncodingStandardReadsThem) {
  const auto run = nimbrel::testing::run_program(
      {"node", "-e",
       "const t = require('whatwg-encoding/lib/labels-to-names.json');"
       "for (const [k, v] of Object.entries(t)) process.stdout.write(k + ' ' + v + '\\n');"},
      {.environment = std::vector<std::string>{"NODE_PATH=/usr/share/nodejs", "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(run && run->exit_code == 0) << "node-jsdom is needed for this test";
  std::size_t labels = 0;
  for (std::size_t at = 0, nl; (nl = run->output.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = run->output.substr(at, nl - at);
    const std::string label = line.substr(0, line.find(' ')), name = line.substr(line.find(' ') + 1);
    std::string upper = label;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    EXPECT_EQ(encoding_for_label(label).value_or("none"), name) << label;
    EXPECT_EQ(encoding_for_label(" \t" + upper + "\r\n\f").value_or("none"), name) << label;
    ++labels;
  }
  EXPECT_GT(labels, 200u);
  const std::map<std::string, std::string> beyond_jsdom = {
      {"iso-2022-jp", "ISO-2022-JP"}, {"csiso2022jp", "ISO-2022-JP"},       {"x-mac-cyrillic", "x-mac-cyrillic"},
      {"x-mac-ukrainian", "x-mac-cyrillic"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"}};
  for (const auto& [label, name] : beyond_jsdom) EXPECT_EQ(encoding_for_label(label).value_or("none"), name) << label;
  for (const char* unknown : {"utf-7", "x-user-defined", "replacement", "iso-2022-kr", "", "utf 8", "\vutf-8", "latin-1"}) {
    EXPECT_FALSE(encoding_for_label(unknown)) << unknown;
  }
}

// Every byte of each single-byte encoding reads as jsdom reads it, in order, but where the C
// library's tables differ: four bytes of macintosh, 0xCA of windows-1255, and the letters and
// marks that its converters of windows-1255 and -1258 join into one character (the same text
// once both are in NFC).
TEST(Charset, SingleByteEncodingsAsJsdom) {
  const std::vector<std::string> names = {
      "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",
      "ISO-8859-8",   "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",
      "KOI8-U",       "macintosh",    "windows-874",  "windows-1250", "windows-1251", "windows-1252", "windows-1253",
      "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258"};
  std::vector<std::string> bytes, lines;
  for (const auto& name : names) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    if (name == "macintosh") {
      for (unsigned char b : {0xBD, 0xC6, 0xDB, 0xF0}) every_byte[b] = '?';
    }
    if (name == "windows-1255") every_byte[0xCA] = '?';
    bytes.push_back(every_byte);
    lines.push_back(name + " " + testing::to_hex(every_byte));
  }
  const auto theirs = jsdom_decoder(lines);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string ours = decode_to_utf8(bytes[i], names[i]);
    if (names[i] == "windows-1255" || names[i] == "windows-1258") {
      EXPECT_EQ(to_nfc(ours), to_nfc(theirs[i])) << names[i];
    } else {
      EXPECT_EQ(ours, theirs[i]) << names[i];
    }
  }
}

// The East Asian encodings and UTF-16: text that jsdom's encoder writes reads back whole, and
// broken sequences read as jsdom reads them (a lead byte before ASCII leaves the ASCII alone).
TEST(Charset, MultiByteEncodingsAsJsdom) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"Shift_JIS", "C:\\path ~ \u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3001\uFF76\uFF80\u2460\u2161"},
      {"EUC-JP", "C:\\path ~ \u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\uFF76\uFF80"},
      {"GBK", "\u4E2D\u6587\u7F51\u9875 ~\\ \u7B80\u4F53\u5B57 \u20AC"},
      {"gb18030", "\u4E2D\u6587 \u20AC\U0001F600\u1820"},
      {"Big5", "\u4E2D\u6587\u7DB2\u9801 \u7E41\u9AD4\u5B57 ~\\"},
      {"EUC-KR", "\uD55C\uAD6D\uC5B4 \uC6F9 \uD398\uC774\uC9C0 \uB620\uBC29\uAC01\uD558 ~\\"},
      {"UTF-16BE", "h\u00E9llo \U0001F600 \u65E5\u672C"},
      {"UTF-16LE", "h\u00E9llo \U0001F600 \u65E5\u672C"},
  };
  std::vector<std::string> lines;
  for (const auto& [name, text] : texts) lines.push_back("encode " + name + " " + testing::to_hex(text));
  const auto encoded = jsdom_decoder(lines);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_NE(encoded[i], texts[i].second) << texts[i].first;
    EXPECT_EQ(decode_to_utf8(encoded[i], texts[i].first), texts[i].second) << texts[i].first;
  }
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"Shift_JIS", "\x82" "A\x82\xFF" "A\x82"}, {"EUC-JP", "\xA4" "A\xA4"}, {"GBK", "\x81" "A\xFF\x81"},
      {"Big5", "\xA4" "@\xA4"},                 {"EUC-KR", "\xB0" "A\xB0"},  {"gb18030", "a\x80" "b"},
  };
  lines.clear();
  for (const auto& [name, bytes] : broken) lines.push_back(name + " " + testing::to_hex(bytes));
  lines.push_back("windows-1258 " + testing::to_hex("A\xDE\x8D" "b"));
  const auto theirs = jsdom_decoder(lines);
  for (std::size_t i = 0; i < broken.size(); ++i) EXPECT_EQ(decode_to_utf8(broken[i].second, broken[i].first), theirs[i]) << broken[i].first;
  EXPECT_EQ(decode_to_utf8("A\xDE\x8D" "b", "windows-1258"), to_nfc(theirs.back()));
  // A lone surrogate is one U+FFFD and the unit after it is read (jsdom keeps the surrogate);
  // an odd byte at the end is one more.
  EXPECT_EQ(decode_to_utf8(std::string("A\0\0\xD8" "A\0B", 7), "UTF-16LE"), "A\uFFFDA\uFFFD");
}

// The mark of the encoding itself is dropped; a mark of another one is text of this one. The
// mark wins over a label, a known label over the fallback.
TEST(Charset, ByteOrderMarks) {
  EXPECT_EQ(decode_to_utf8("\xEF\xBB\xBF" "caf\xC3\xA9", "UTF-8"), "caf\u00E9");
  EXPECT_EQ(decode_to_utf8(std::string("\xFF\xFE" "a\0", 4), "UTF-16LE"), "a");
  EXPECT_EQ(decode_to_utf8(std::string("\xFE\xFF\0" "a", 4), "UTF-16BE"), "a");
  EXPECT_EQ(decode_to_utf8("\xEF\xBB\xBF" "a", "windows-1252"), "\u00EF\u00BB\u00BF" "a");
  EXPECT_EQ(decode_to_utf8("caf\xE9", "no such encoding"), "caf\uFFFD");
  EXPECT_EQ(text_encoding("\xEF\xBB\xBF" "a", "shift_jis"), "UTF-8");
  EXPECT_EQ(text_encoding(std::string("\xFF\xFE" "a\0", 4), std::nullopt), "UTF-16LE");
  EXPECT_EQ(text_encoding("a", " Latin1 "), "windows-1252");
  EXPECT_EQ(text_encoding("a", "klingon", "Shift_JIS"), "Shift_JIS");
  EXPECT_EQ(text_encoding("a", std::nullopt), "UTF-8");
}

}  // namespace
}  // namespace nimbrel::unicode
