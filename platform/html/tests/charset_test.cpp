#include "platform/html/charset.h"

#include <gtest/gtest.h>

#include "testing/run_program.h"

namespace nimbrel::html {
namespace {

struct Page {
  std::string bytes;
  std::optional<std::string> transport;  // the answer's charset parameter
};

// jsdom's encoding sniffer (Debian's node-jsdom) on each page, with UTF-8 where it finds nothing.
std::vector<std::string> jsdom_sniffer(const std::vector<Page>& pages) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string input;
  for (const auto& p : pages) {
    for (unsigned char c : p.bytes) input += std::string{hex[c >> 4], hex[c & 15]};
    input += "\t" + (p.transport ? "+" + *p.transport : std::string()) + "\n";
  }
  const std::string script =
      "const sniff = require('html-encoding-sniffer'); let out = '';"
      "for (const line of require('fs').readFileSync(0, 'utf8').split('\\n')) {"
      "  if (!line) continue; const [bytes, label] = line.split('\\t');"
      "  const options = { defaultEncoding: 'UTF-8' }; if (label) options.transportLayerEncodingLabel = label.slice(1);"
      "  out += sniff(Buffer.from(bytes, 'hex'), options) + '\\n'; }"
      "process.stdout.write(out);";
  const auto run = testing::run_program({"node", "-e", script},
                                        {.input = input,
                                         .environment = std::vector<std::string>{"NODE_PATH=/usr/share/nodejs",
                                                                                 "PATH=/usr/bin:/bin"}});
  EXPECT_TRUE(run && run->exit_code == 0) << "node-jsdom is needed for this test";
  std::vector<std::string> out;
  for (std::size_t at = 0, nl; run && (nl = run->output.find('\n', at)) != std::string::npos; at = nl + 1) {
    out.push_back(run->output.substr(at, nl - at));
  }
  out.resize(pages.size());
  return out;
}

// The encoding a page is read in, as jsdom finds it: a byte-order mark, the answer's charset, a
// <meta> declaration within the first 1,024 bytes (comments and other tags passed over), UTF-8.
TEST(PageEncoding, AsJsdomFindsIt) {
  const std::string far(1100, ' ');
  const std::vector<Page> pages = {
      {"<meta charset=\"windows-1252\"><p>caf\xE9", {}},
      {"<!doctype html><HTML><HEAD><META CHARSET=Shift_JIS>", {}},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-jp\">", {}},
      {"<meta content='text/html;charset=\"big5\"' http-equiv=content-type>", {}},
      {"<meta content=\"text/html; charset=euc-jp\">", {}},
      {"<meta http-equiv=\"refresh\" content=\"0; charset=koi8-r\">", {}},
      {"<!-- <meta charset=\"koi8-r\"> --><meta charset=\"iso-8859-2\">", {}},
      {"<!--><meta charset=koi8-r>", {}},
      {"<meta charset=\"utf-16le\">", {}},
      {"<meta charset=\"bogus\"><meta charset=gbk>", {}},
      {"<meta charset=\" GBK \">", {}},
      {"<meta name=x content=\"a; charset=gbk\" charset=iso-8859-5>", {}},
      {"<meta/charset=koi8-r>", {}},
      {"<a title=\"<meta charset=koi8-r>\">x</a>", {}},
      {"<?xml version=\"1.0\"?><meta charset=koi8-u>", {}},
      {"<script>var s = '<meta charset=windows-1251>';</script>", {}},
      {far + "<meta charset=koi8-r>", {}},
      {std::string(1010, ' ') + "<meta charset=koi8-r>", {}},
      {"<meta charset=x-user-defined>", {}},
      {"<p>no declaration at all", {}},
      {"\xEF\xBB\xBF<meta charset=shift_jis>", {}},
      {"\xFF\xFE<\0m\0", {}},
      {"<meta charset=shift_jis>", "ISO-8859-1"},
      {"<meta charset=shift_jis>", "klingon"},
      {"\xEF\xBB\xBFx", "windows-1252"},
  };
  const auto theirs = jsdom_sniffer(pages);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(page_encoding(pages[i].bytes, pages[i].transport), theirs[i]) << pages[i].bytes.substr(0, 80);
  }
  // The standard passes over an end tag's attributes as a start tag's; the sniffer reads on after
  // its first ">", even one inside quotes.
  EXPECT_EQ(page_encoding("</a title='<meta charset=koi8-r>'>", std::nullopt), "UTF-8");
}

// The whole page in its encoding, the mark of a byte-order-marked page dropped.
TEST(PageEncoding, DecodesThePage) {
  EXPECT_EQ(decode_page("<meta charset=windows-1252><title>Caf\xE9 cr\xE8me</title>", std::nullopt),
            "<meta charset=windows-1252><title>Caf\u00E9 cr\u00E8me</title>");
  EXPECT_EQ(decode_page("<title>\x93\xFA\x96\x7B</title>", "shift_jis"), "<title>\u65E5\u672C</title>");
  EXPECT_EQ(decode_page("\xEF\xBB\xBF<title>\xE6\x97\xA5</title>", "iso-8859-1"), "<title>\u65E5</title>");
  EXPECT_EQ(decode_page("<title>caf\xE9</title>", std::nullopt), "<title>caf\uFFFD</title>");
}

}  // namespace
}  // namespace nimbrel::html
