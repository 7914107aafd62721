#include "platform/unicode/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "platform/unicode/utf8.h"

namespace nimbrel::unicode {

namespace {

struct Encoding {
  std::string_view name;
  const char* converter;  // the C library's name for it; empty for UTF-8, which is ours
  std::string_view labels;  // separated by single spaces
};

// The Encoding Standard's encodings and labels, but for its "replacement" and
// "x-user-defined" encodings, whose labels read as unknown. The converters follow the web's
// forms of the East Asian encodings: Shift_JIS is Windows' code page 932 (0x5C is the
// backslash, not the yen sign), EUC-KR its 949, Big5 the Hong Kong extension, GBK the 18030
// decoder.
constexpr Encoding encodings[] = {
    {"UTF-8", "", "unicode-1-1-utf-8 utf-8 utf8"},
    {"IBM866", "IBM866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2", "ISO-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 "
                                 "iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3", "ISO-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 "
                                 "iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4", "ISO-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 "
                                 "iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5", "ISO-8859-5", "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 "
                                 "iso88595 iso_8859-5 iso_8859-5:1988"},
    {"ISO-8859-6", "ISO-8859-6", "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 "
                                 "iso-8859-6 iso-8859-6-e iso-8859-6-i iso-ir-127 iso8859-6 iso88596 "
                                 "iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7", "ISO-8859-7", "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 "
                                 "iso-ir-126 iso8859-7 iso88597 iso_8859-7 iso_8859-7:1987 "
                                 "sun_eu_greek"},
    {"ISO-8859-8", "ISO-8859-8", "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e "
                                 "iso-ir-138 iso8859-8 iso88598 iso_8859-8 iso_8859-8:1988 visual"},
    {"ISO-8859-8-I", "ISO-8859-8", "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", "ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", "ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", "ISO-8859-16", "iso-8859-16"},
    {"KOI8-R", "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "KOI8-U", "koi8-ru koi8-u"},
    {"macintosh", "MACINTOSH", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "CP874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "CP1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "CP1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252", "CP1252", "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 "
                               "iso-ir-100 iso8859-1 iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 "
                               "us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "CP1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254", "CP1254", "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 "
                               "iso_8859-9 iso_8859-9:1989 l5 latin5 windows-1254 x-cp1254"},
    {"windows-1255", "CP1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "CP1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "CP1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "CP1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC", "x-mac-cyrillic x-mac-ukrainian"},
    {"GBK", "GB18030", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 "
                       "x-gbk"},
    {"gb18030", "GB18030", "gb18030"},
    {"Big5", "BIG5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", "EUC-JP-MS", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", "ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {"Shift_JIS", "CP932", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"EUC-KR", "CP949", "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 "
                        "ksc5601 ksc_5601 windows-949"},
    {"UTF-16BE", "UTF-16BE", "utf-16be"},
    {"UTF-16LE", "UTF-16LE", "utf-16 utf-16le"},
};

// The standard's ASCII white space: no vertical tab.
bool label_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

const Encoding* find_encoding(std::string_view name) {
  for (const Encoding& e : encodings) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Through the C library's converter; a byte sequence it refuses is one U+FFFD and the walk goes
// on after one code unit (a lead byte followed by ASCII thus keeps the ASCII character). The
// web's GBK reads a lone 0x80 as the euro sign, which the 18030 converter refuses.
std::string convert(std::string_view bytes, const char* converter, std::size_t unit, bool euro_at_80,
                    bool flush_before_error) {
  const iconv_t cd = ::iconv_open("UTF-8", converter);
  if (cd == reinterpret_cast<iconv_t>(-1)) return decode_utf8_lossy(bytes);
  std::string out(bytes.size() * 3 + 16, '\0');
  std::size_t used = 0;
  // iconv takes char** for its input but never writes through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  bool closing = false;
  for (;;) {
    char* at = out.data() + used;
    std::size_t out_left = out.size() - used;
    // With all input taken, a call without input lets a stateful converter end its sequence.
    const std::size_t done = closing ? ::iconv(cd, nullptr, nullptr, &at, &out_left) : ::iconv(cd, &in, &in_left, &at, &out_left);
    const int error = errno;
    used = static_cast<std::size_t>(at - out.data());
    if (done != static_cast<std::size_t>(-1)) {
      if (closing) break;
      closing = true;
      continue;
    }
    if (error == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (closing) break;
    if (error == EILSEQ && flush_before_error) {
      // The converters of windows-1255 and -1258 hold a letter back for the marks that may
      // follow it: out with it before the replacement, so that the text keeps its order.
      at = out.data() + used;
      out_left = out.size() - used;
      if (::iconv(cd, nullptr, nullptr, &at, &out_left) == static_cast<std::size_t>(-1) && errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      used = static_cast<std::size_t>(at - out.data());
    }
    out.resize(used);
    const bool euro = euro_at_80 && error == EILSEQ && static_cast<unsigned char>(*in) == 0x80;
    append_utf8(out, euro ? U'\u20AC' : replacement_character);
    used = out.size();
    out.resize(used + in_left * 3 + 16);
    if (error == EILSEQ) {
      const std::size_t skip = std::min(unit, in_left);
      in += skip;
      in_left -= skip;
    } else {
      closing = true;  // a sequence that the end of the bytes cuts off
    }
  }
  ::iconv_close(cd);
  out.resize(used);
  return out;
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && label_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && label_space(label.back())) label.remove_suffix(1);
  if (label.empty() || label.size() > 20) return std::nullopt;
  std::string lower(label);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const Encoding& e : encodings) {
    for (std::size_t at = 0; at < e.labels.size();) {
      std::size_t end = e.labels.find(' ', at);
      if (end == std::string_view::npos) end = e.labels.size();
      if (e.labels.substr(at, end - at) == lower) return e.name;
      at = end + 1;
    }
  }
  return std::nullopt;
}

std::optional<ByteOrderMark> byte_order_mark(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return ByteOrderMark{"UTF-8", 3};
  if (bytes.starts_with("\xFE\xFF")) return ByteOrderMark{"UTF-16BE", 2};
  if (bytes.starts_with("\xFF\xFE")) return ByteOrderMark{"UTF-16LE", 2};
  return std::nullopt;
}

std::string_view text_encoding(std::string_view bytes, std::optional<std::string_view> label,
                               std::string_view fallback) {
  if (auto mark = byte_order_mark(bytes)) return mark->encoding;
  if (label) {
    if (auto named = encoding_for_label(*label)) return *named;
  }
  return fallback;
}

std::string decode_to_utf8(std::string_view bytes, std::string_view encoding) {
  const Encoding* e = find_encoding(encoding);
  if (e == nullptr) e = &encodings[0];
  if (auto mark = byte_order_mark(bytes); mark && mark->encoding == e->name) bytes.remove_prefix(mark->length);
  if (*e->converter == '\0') return decode_utf8_lossy(bytes);
  const bool sixteen = e->name.starts_with("UTF-16");
  // Resetting ISO-2022-JP's converter would end the run of the escape before the error.
  return convert(bytes, e->converter, sixteen ? 2 : 1, e->name == "GBK" || e->name == "gb18030",
                 e->name != "ISO-2022-JP");
}

}  // namespace nimbrel::unicode
