/*
 * Checks the URL parser against literal expectations: the parts it fills in, the error it names
 * for bad input, and the text that href() writes. Most tests go through parsed(), which reports a
 * failed parse by itself, and call parse() directly where failure is the expected result. One test
 * instead compares two ways of turning a domain into ASCII with each other.
 */
#include <gtest/gtest.h>

#include "platform/url/idna.h"
#include "platform/url/parse.h"

namespace nimbrel::url {
namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function.
// After a failure the caller goes on with an empty Url, and its own checks may then fail too.
Url parsed(std::string_view input) {
  auto url = parse(input);
  EXPECT_TRUE(url.has_value()) << input << ": " << url::message(url.error());
  return url.value_or(Url{});
}

TEST(Url, SplitsIntoItsParts) {
  // The last '@' ends the credentials, so the one inside the password becomes %40, while the
  // existing %65 is not decoded. In the path, "." vanishes and ".." removes "b", which leaves
  // {"a", "c"}.
  Url url = parsed("HTTPS://us%65r:p@ss@B\u00fccher.Example:8443/a/./b/../c?q=1&r#frag");
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.username, "us%65r");
  EXPECT_EQ(url.password, "p%40ss");
  ASSERT_TRUE(url.host.has_value());
  EXPECT_EQ(url.host->kind, Host::Kind::domain);
  EXPECT_EQ(url.hostname(), "xn--bcher-kva.example");
  EXPECT_EQ(url.port, 8443);
  EXPECT_EQ(url.path, Url::Path(Url::Segments{"a", "c"}));
  EXPECT_EQ(url.query, "q=1&r");
  EXPECT_EQ(url.fragment, "frag");

  Url plain = parsed("http://[0:0::1]:80");
  EXPECT_EQ(plain.host, (Host{Host::Kind::ipv6, "[::1]"}));
  EXPECT_EQ(plain.port, std::nullopt);  // the scheme's default
  EXPECT_EQ(plain.pathname(), "/");
  EXPECT_EQ(plain.query, std::nullopt);
  // The first part is hexadecimal 127 and the last one fills the remaining three bytes, so 0x7f.1
  // is 127.0.0.1.
  EXPECT_EQ(parsed("http://0x7f.1").host, (Host{Host::Kind::ipv4, "127.0.0.1"}));

  Url mail = parsed("mailto:Someone@Example.org?subject=hi");
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_EQ(mail.host, std::nullopt);
  EXPECT_EQ(mail.pathname(), "Someone@Example.org");

  Url link = parsed("NIMBREL://Today/Note?x=1");
  EXPECT_EQ(link.host, (Host{Host::Kind::opaque, "Today"}));  // opaque hosts keep their case
  EXPECT_EQ(link.href(), "nimbrel://Today/Note?x=1");

  Url file = parsed("file://localhost/C|/x");
  // The host is present and equal to a default Host, unlike the mail URL above, which has none.
  // "C|" is read as a drive letter and becomes "C:".
  EXPECT_EQ(file.host, Host{});
  EXPECT_EQ(file.path, Url::Path(Url::Segments{"C:", "x"}));
}

TEST(Url, NamesWhyATextIsNoUrl) {
  // Some cases sit right on a limit: 65536 is one above the largest port and 256 one above the
  // largest byte of an address. A space in the host gives a different error for http than for sc,
  // which is not a special scheme.
  const std::pair<std::string_view, UrlError> cases[] = {
      {"no scheme", UrlError::missing_scheme},
      {"//host/path", UrlError::missing_scheme},
      {"http://", UrlError::missing_host},
      {"http://user@/x", UrlError::missing_host},
      {"sc://:8080/", UrlError::missing_host},
      {"http://exa mple.com", UrlError::invalid_domain},
      {"http://xn--a.com", UrlError::invalid_domain},
      {"sc://a b/", UrlError::forbidden_host_code_point},
      {"http://1.2.3.256", UrlError::invalid_ipv4},
      {"http://[::1", UrlError::invalid_ipv6},
      {"http://[1::2::3]", UrlError::invalid_ipv6},
      {"http://h:65536", UrlError::invalid_port},
      {"http://h:8x", UrlError::invalid_port},
  };
  for (const auto& [input, error] : cases) {
    auto url = parse(input);
    ASSERT_FALSE(url.has_value()) << input;
    EXPECT_EQ(url.error(), error) << input << ": " << url::message(url.error());
  }
}

// Labels that mix writing directions; the expectations are those of Python's idna package.
TEST(Url, DomainsFollowTheBidiRule) {
  EXPECT_FALSE(parse("http://a\u0627.com").has_value());   // right-to-left letter in a left-to-right label
  EXPECT_FALSE(parse("http://1\u0627.com").has_value());   // a label may not begin with a digit here
  EXPECT_EQ(parsed("http://\u06271.com").href(), "http://xn--1-ymc.com/");
}

// Plain ASCII names skip ICU; every one of them must come out as ICU has it, failures included.
TEST(Url, PlainAsciiDomainsMatchIcu) {
  // Starts at 1; the NUL byte is covered by "a\0b" in the list, which needs its explicit length of
  // 3.
  const std::string every_ascii = [] {
    std::string all;
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    return all;
  }();
  // "a\x01" and "b" are separate literals because a hex escape would otherwise take in the 'b' as
  // another digit.
  std::vector<std::string> names = {"Example.COM", "localhost", "127.0.0.1", "0x7F.1", "a..b", ".", "", "-a-.b-",
                                    "ab--cd.x", "under_score.test", "a*b!c", "a%b", "a b", std::string("a\0b", 3),
                                    "a\x01" "b", "a\x7f", "xn--a.com", "XN--nxasmq6b.com", "a.Xn--Nxasmq6b",
                                    "xn-a.xn", std::string(300, 'A') + ".com"};
  for (char c : every_ascii) names.push_back(std::string("a") + c + "b.example");
  for (const std::string& name : names) {
    const auto ours = domain_to_ascii(name), icu = domain_to_ascii_through_icu(name);
    // Ends the test at the first disagreement, since the values can be compared only when both
    // sides have one.
    ASSERT_EQ(ours.has_value(), icu.has_value()) << name;
    if (ours) {
      EXPECT_EQ(*ours, *icu) << name;
    }
  }
}

TEST(Url, DoubleDotAfterTheHostLeavesTheRoot) {
  EXPECT_EQ(parsed("sc://h/..").href(), "sc://h/");
  EXPECT_EQ(parsed("sc://h/%2E%2e").href(), "sc://h/");
  EXPECT_EQ(parsed("other:/..").href(), "other:/");
}

TEST(Url, IllFormedUtf8CountsAsReplacementCharacter) {
  // A sequence that is cut short counts once, however many bytes it has: \xe2\x82 gives a single
  // %EF%BF%BD, just as the lone \xff does.
  EXPECT_EQ(parsed("http://h/a\xff" "b?\xc3#\xe2\x82").href(), "http://h/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD");
  EXPECT_EQ(parse("http://a\xff.com/").error(), UrlError::invalid_domain);
}

}  // namespace
}  // namespace nimbrel::url
