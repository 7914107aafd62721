// The links a server hands out, and the form decoding and queries they are read with.
#include "app/servers/server_link.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "app/servers/query_params.h"

namespace nimbrel::app {
namespace {

// The form decoder leaves a malformed escape as it stands instead of failing, and the query reader
// has no error result either: odd input gives fewer or empty entries.
TEST(ServerLinks, FormDecodingAndQueries) {
  // Escapes are turned into bytes before the text is read as UTF-8, so %e2%82%ac, three escapes,
  // becomes one euro sign. A lone %FF is not UTF-8 and becomes the replacement character. "%4g1"
  // stays whole because g is not a hex digit.
  const std::pair<std::string_view, std::string_view> decoded[] = {
      {"%41%42", "AB"}, {"a+b", "a b"}, {"%2B", "+"}, {"%e2%82%ac", "\u20ac"}, {"%zz", "%zz"},
      {"%4", "%4"},     {"50%", "50%"}, {"%4g1", "%4g1"}, {"%FF", "\ufffd"}};
  for (const auto& [in, out] : decoded) EXPECT_EQ(percent_decode_form(in), out) << in;

  using Map = std::map<std::string, std::string>;
  // The query starts after the first question mark, which is why "x?y?z=1" has the key "y?z". A
  // pair splits at its first equals sign, a repeated key keeps its last value, and a fragment is
  // not cut off.
  const std::pair<std::string_view, Map> queries[] = {
      {"no question mark", {}},        {"?a=1&a=2", {{"a", "2"}}},          {"?a&b=", {{"a", ""}, {"b", ""}}},
      {"?&&x=1", {{"x", "1"}}},        {"?a=b=c", {{"a", "b=c"}}},          {"?%61=1", {{"a", "1"}}},
      {"?k=v#f", {{"k", "v#f"}}},      {"x?y?z=1", {{"y?z", "1"}}},
  };
  for (const auto& [in, out] : queries) EXPECT_EQ(query_params(in), out) << in;
}

TEST(ServerLinks, EnrolmentInvitationAndDeepLinks) {
  struct Case {
    std::string link;
    std::string expect;  // "kind server token" or the error message
  };
  const std::string s = "https://nimbrel.example:8443";
  // The last marker in a link decides: "/join/x/enroll/y" is an enrolment with token y at a server
  // whose address ends in "/join/x". In the deep link with both values empty, the server is judged
  // before the token, hence the message about the URL.
  const Case cases[] = {
      {"  " + s + "//enroll/abc \n", "enroll " + s + " abc"},
      {s + "/join/", "the link has no token"},
      {"nimbrel://join?token=&server=" + s, "the link has no token"},
      {s + "/join/x/enroll/y", "enroll " + s + "/join/x y"},
      {s + "/enroll/a/enroll/b", "enroll " + s + "/enroll/a b"},
      {s + "/enroll/abc", "enroll " + s + " abc"},
      {"nimbrel://join?token=abc&server=https%3A%2F%2Fnimbrel.example%3A8443%2F", "join " + s + " abc"},
      // The server would decode an escape before routing.
      {s + "/join/%2e%2e%2fserver", "the link's token is percent-encoded"},
      {s + "/enroll/%41", "the link's token is percent-encoded"},
      {"nimbrel://join?token=%2e%2e&server=" + s, "the link's token is percent-encoded"},
      {"nimbrel://join?token=t", "the join link lacks a server or a token"},
      {"nimbrel://join?token=&server=", "a server URL starts with http:// or https://"},
      {"NIMBREL://join?token=t&server=x", "not an enrollment or invite link"},
      {"nimbrel://enroll?token=t&server=x", "not an enrollment or invite link"},
      {"ftp://host/enroll/t", "a server URL starts with http:// or https://"},
      {s + "/somewhere/else", "not an enrollment or invite link"},
      // A token must stay one segment of the request's path.
      {s + "/enroll/a/b", "not an enrollment or invite link"},
      {s + "/join/..", "not an enrollment or invite link"},
      {s + "/join/.", "not an enrollment or invite link"},
      {s + "/enroll/a?b", "not an enrollment or invite link"},
      {s + "/enroll/a#b", "not an enrollment or invite link"},
      {s + "/enroll/a b", "not an enrollment or invite link"},
      {s + "/enroll/a\x01", "not an enrollment or invite link"},
      {"nimbrel://join?server=" + s + "&token=../../auth/me", "not an enrollment or invite link"},
  };
  for (const Case& c : cases) {
    auto link = parse_server_link(c.link);
    // Success and failure are flattened into one string, so a single table covers both outcomes.
    const std::string got = link ? std::string(link->kind == LinkKind::enroll ? "enroll " : "join ") + link->server +
                                       " " + link->token
                                 : link.error().message();
    EXPECT_EQ(got, c.expect) << c.link;
    if (!link) {
      EXPECT_EQ(link.error().code, ErrorCode::bad_request) << c.link;
    }
  }
}

}  // namespace
}  // namespace nimbrel::app
