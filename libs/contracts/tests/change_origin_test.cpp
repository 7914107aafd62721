/*
 * Checks the journal text of a ChangeOrigin in both directions: what journal_text writes, and what
 * parse accepts or refuses. The tests run over tables of cases, each pairing an origin or a text
 * with the result expected for it. Writing has one exact form per origin, while reading is more
 * lenient, so the round trip and the other accepted forms are tested apart. Equality is checked
 * last, though the earlier tests already rely on it to compare parsed origins.
 */
#include "libs/contracts/change_origin.h"

#include <gtest/gtest.h>

namespace nimbrel::contracts {
namespace {

// Dereferenced without a check because the text is a well-formed 26-character ULID; the expected
// texts below repeat it.
const codec::Ulid device_id = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");

TEST(ChangeOrigin, JournalTextOfEveryKind) {
  const struct {
    ChangeOrigin origin;
    std::string_view text;
  } cases[] = {
      {ChangeOrigin::local(), R"("local")"},
      {ChangeOrigin::replica(), R"("replica")"},
      {ChangeOrigin::access(), R"("access")"},
      {ChangeOrigin::device(device_id), R"({"device":"01ARZ3NDEKTSV4RRFFQ69G5FAV"})"},
      {ChangeOrigin::peer(device_id), R"({"peer":"01ARZ3NDEKTSV4RRFFQ69G5FAV"})"},
      {ChangeOrigin::job("lint \"nightly\""), R"({"job":"lint \"nightly\""})"},
      {ChangeOrigin::job("a\\b\n\x01ü"), "{\"job\":\"a\\\\b\\n\\u0001ü\"}"},
  };
  // Each text is compared exactly and then parsed back, so a mistake made alike in writing and
  // reading still shows up in the first comparison. The last two job names cover quotes,
  // backslashes and control characters, which need escapes, and a non-ASCII letter, which is
  // written as it is.
  for (const auto& c : cases) {
    auto text = c.origin.journal_text();
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
    auto back = ChangeOrigin::parse(*text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().message();
    EXPECT_EQ(*back, c.origin) << c.text;
  }
  // Five letters and the two quotes make 7 bytes: the quotes are part of the text.
  EXPECT_EQ(ChangeOrigin::local().journal_text()->size(), 7u);
}

TEST(ChangeOrigin, AJobNameThatIsNotUtf8CannotBeWritten) {
  // The byte 0xff occurs nowhere in valid UTF-8, so JSON text cannot carry this name.
  auto text = ChangeOrigin::job("bad \xff name").journal_text();
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().message().starts_with("io: origin: ")) << text.error().message();
  ASSERT_TRUE(text.error().is<StoreError::Io>());
  // The error is of the Io kind but carries no code, since no system call failed.
  EXPECT_FALSE(std::get<StoreError::Io>(text.error().value).code);
}

TEST(ChangeOrigin, ReadsTheOtherAcceptedForms) {
  // Spaces and newlines around tokens, a ULID in lower case, a plain kind written as a map with
  // null, and an empty job name all read as the usual origin.
  const struct {
    std::string_view text;
    ChangeOrigin origin;
  } cases[] = {
      {R"( { "device" : "01arz3ndektsv4rrffq69g5fav" } )", ChangeOrigin::device(device_id)},
      {R"({"local":null})", ChangeOrigin::local()},
      {"\n\"access\"\n", ChangeOrigin::access()},
      {R"({"job":""})", ChangeOrigin::job("")},
  };
  for (const auto& c : cases) {
    auto origin = ChangeOrigin::parse(c.text);
    ASSERT_TRUE(origin) << c.text << ": " << origin.error().message();
    EXPECT_EQ(*origin, c.origin) << c.text;
  }
}

// An empty expected message matches any reason, because every string starts with it; those rows
// check only that the text is refused. The two bad ULIDs differ in why they fail: one has 25
// characters, the other has 26 but ends in U, which is not in the ULID alphabet.
TEST(ChangeOrigin, RefusesEverythingElse) {
  const struct {
    std::string_view text;
    std::string_view message;  // the start of the reader's message
  } cases[] = {
      {R"("device")", "invalid type: unit variant, expected newtype variant"},
      {R"("nobody")",
       "unknown variant `nobody`, expected one of `device`, `peer`, `job`, `replica`, `local`, "
       "`access`"},
      {R"({"device":"01ARZ3NDEKTSV4RRFFQ69G5FA"})", "invalid length"},
      {R"({"peer":"01ARZ3NDEKTSV4RRFFQ69G5FAU"})", "invalid character"},
      {R"({"job":5})", "invalid type: integer `5`, expected a string"},
      {R"({"local":5})", "invalid type: integer `5`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"local":null,"access":null})", "invalid value: map, expected map with a single key"},
      {R"("local" x)", ""},
      {R"(5)", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto origin = ChangeOrigin::parse(c.text);
    ASSERT_FALSE(origin) << c.text;
    EXPECT_TRUE(origin.error().reason.starts_with(c.message))
        << c.text << ": " << origin.error().reason;
  }
}

// The same ULID under device and peer must differ, so the kind counts as well as the data. The id
// comes back as a pointer that is null for a kind without one, so check it before dereferencing.
TEST(ChangeOrigin, EqualityLooksAtKindAndData) {
  const auto other = *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ");
  EXPECT_EQ(ChangeOrigin::device(device_id), ChangeOrigin::device(device_id));
  EXPECT_NE(ChangeOrigin::device(device_id), ChangeOrigin::device(other));
  EXPECT_NE(ChangeOrigin::device(device_id), ChangeOrigin::peer(device_id));
  EXPECT_NE(ChangeOrigin::job("a"), ChangeOrigin::job("b"));
  EXPECT_NE(ChangeOrigin::local(), ChangeOrigin::replica());
  EXPECT_EQ(ChangeOrigin::peer(other).kind(), ChangeOrigin::Kind::peer);
  EXPECT_EQ(*ChangeOrigin::peer(other).id(), other);
  EXPECT_EQ(ChangeOrigin::local().id(), nullptr);
  EXPECT_EQ(*ChangeOrigin::job("n").job_name(), "n");
}

}  // namespace
}  // namespace nimbrel::contracts
