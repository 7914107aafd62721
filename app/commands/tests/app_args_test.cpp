/*
 * Checks the decoding of arguments for the preferences, open, notify and update commands, from
 * objects and from arrays. Good texts go through a helper that returns the record for further
 * checks, bad ones through a table of text and exact message. Both helpers parse the text first,
 * so each case has to be well-formed JSON even when the record must refuse it.
 */
#include "app/commands/app_args.h"

#include <gtest/gtest.h>

#include "app/commands/args.h"
#include "app/commands/updates_args.h"

namespace nimbrel::app::commands {
namespace {

// A JSON text and the whole message its decoding must fail with.
struct Refusal {
  const char* text;
  const char* failure;
};

// The assertion returns from this helper alone: a text that decodes by mistake ends the remaining
// cases of its table, but the calling test goes on.
template <class X>
void expect_refusals(std::initializer_list<Refusal> cases) {
  for (const auto& c : cases) {
    auto decoded = deserialize<X>(nlohmann::json::parse(c.text));
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.failure) << c.text;
  }
}

// Uses EXPECT because ASSERT needs a function returning void. After a failure the caller gets an
// empty X, so X must be default constructible.
template <class X>
X decode(const char* text) {
  auto decoded = deserialize<X>(nlohmann::json::parse(text));
  EXPECT_TRUE(decoded) << text << ": " << (decoded ? "" : decoded.error());
  return decoded ? std::move(*decoded) : X{};
}

TEST(AppArgs, PrefsArgsTakesAnyValueButNeedsTheKey) {
  EXPECT_TRUE(decode<app_args::PrefsArgs>(R"({"prefs": null})").prefs.is_null());
  // The outer array is the record's positional form and the inner one its single value, so prefs
  // becomes [1, 2].
  EXPECT_EQ(decode<app_args::PrefsArgs>(R"([[1, 2]])").prefs, nlohmann::json::parse("[1, 2]"));
  expect_refusals<app_args::PrefsArgs>({
      {"{}", "missing field `prefs`"},
      {"[]", "invalid length 0, expected struct PrefsArgs with 1 element"},
      {"[{}, {}]", "invalid length 2, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct PrefsArgs"},
  });
}

// An empty target decodes here; the open_external command is what refuses it. Null is still
// refused, since the field is a plain string.
TEST(AppArgs, OpenArgsLeavesTheTargetUnchecked) {
  EXPECT_EQ(decode<app_args::OpenArgs>(R"({"target": ""})").target, "");
  expect_refusals<app_args::OpenArgs>({
      {"[]", "invalid length 0, expected struct OpenArgs with 1 element"},
      {R"({"target": null})", "invalid type: null, expected a string"},
  });
}

// An absent open and a null one give the same result. The array may stop after two elements for
// that reason, yet with one element the message still counts all three fields.
TEST(AppArgs, NotifyArgsOpenIsOptionalInBothForms) {
  for (const char* text : {R"({"title": "T", "body": "B"})", R"(["T", "B"])", R"(["T", "B", null])",
                           R"({"title": "T", "body": "B", "open": null})"}) {
    const auto args = decode<app_args::NotifyArgs>(text);
    EXPECT_EQ(args.title, "T");
    EXPECT_EQ(args.body, "B");
    EXPECT_FALSE(args.open) << text;
  }
  EXPECT_EQ(decode<app_args::NotifyArgs>(R"(["T", "B", "nimbrel://sync"])").open, "nimbrel://sync");
  expect_refusals<app_args::NotifyArgs>({
      {R"(["T"])", "invalid length 1, expected struct NotifyArgs with 3 elements"},
      {R"({"title": "T", "body": "B", "open": 7})", "invalid type: integer `7`, expected a string"},
      {R"({"body": "B"})", "missing field `title`"},
      {"null", "invalid type: null, expected struct NotifyArgs"},
  });
}

TEST(UpdatesArgs, SetArgsReadsNamesAndSingleKeyObjects) {
  // A mode can be a bare name or an object with that name as its single key and null as its
  // payload.
  for (const char* text : {R"({"mode": "auto", "channel": "testing"})",
                           R"({"mode": {"auto": null}, "channel": "testing"})", R"(["auto", "testing"])"}) {
    const auto args = decode<updates_args::SetArgs>(text);
    EXPECT_EQ(args.mode, UpdateMode::automatic) << text;
    EXPECT_EQ(args.channel, Channel::testing) << text;
  }
  // Names are compared by exact case, so `Auto` is unknown. An object with no key and one with two
  // get the same message, and a payload other than null is refused.
  expect_refusals<updates_args::SetArgs>({
      {R"({"mode": "Auto", "channel": "stable"})", "unknown variant `Auto`, expected one of `off`, `ask`, `auto`"},
      {R"({"mode": "ask", "channel": "beta"})", "unknown variant `beta`, expected `stable` or `testing`"},
      {R"({"mode": "ask"})", "missing field `channel`"},
      {R"(["ask"])", "invalid length 1, expected struct SetArgs with 2 elements"},
      {R"({"mode": {}, "channel": "stable"})", "invalid value: map, expected map with a single key"},
      {R"({"mode": {"ask": null, "off": null}, "channel": "stable"})",
       "invalid value: map, expected map with a single key"},
      {R"({"mode": 1, "channel": "stable"})", "invalid type: integer `1`, expected string or map"},
      {R"({"mode": {"ask": 1}, "channel": "stable"})", "invalid type: integer `1`, expected unit"},
      {R"({"mode": null, "channel": "stable"})", "invalid type: null, expected string or map"},
  });
}

TEST(UpdatesArgs, InstallArgsDefaultsEachField) {
  struct Case {
    const char* text;
    bool force, now;
  };
  // The array form may end at any point and the rest keeps its default: [true] sets force and
  // leaves now false. To set now alone by position, force has to be written out as false.
  for (const Case& c : {Case{"{}", false, false}, Case{"[]", false, false}, Case{"[true]", true, false},
                        Case{R"({"now": true})", false, true}, Case{"[false, true]", false, true}}) {
    const auto args = decode<updates_args::InstallArgs>(c.text);
    EXPECT_EQ(args.force, c.force) << c.text;
    EXPECT_EQ(args.now, c.now) << c.text;
  }
  // A default covers an absent field, not a null one.
  expect_refusals<updates_args::InstallArgs>({
      {R"({"now": null})", "invalid type: null, expected a boolean"},
      {"[true, false, true]", "invalid length 3, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct InstallArgs"},
  });
}

}  // namespace
}  // namespace nimbrel::app::commands
