/*
 * Fixes the JSON forms of message references, conversation summaries, device certificates and
 * source items. The writing tests mostly compare the whole serialised text, so key order, left-out
 * keys and time format are held together; the reading tests compare the reason of a refusal word
 * for word. Any change to such a text therefore shows up here, even where the data stays the same.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/records/conversation_summary.h"
#include "app/server_access/device_cert.h"
#include "app/records/message_body.h"
#include "app/records/source_item.h"

namespace nimbrel::app {
namespace {

using Json = nlohmann::json;
namespace pj = nimbrel::json;

TEST(Body, ReferencesKeepOnlyTheirFiveKeys) {
  EXPECT_EQ(ref_for_message("a.md"), Json::object());
  // The braces make an array; like the string before it, a value that is not an object gives an
  // empty reference instead of an error.
  EXPECT_EQ(ref_for_message({1, 2}), Json::object());
  EXPECT_EQ(ref_for_message(Json::object()), Json::object());
  // A null counts as absent and "Line" is dropped because keys match by case. The vault is kept
  // although it is an object: values are not checked for their type.
  EXPECT_EQ(ref_for_message({{"kind", "event"}, {"vault", {{"x", 1}}}, {"path", nullptr}, {"Line", 3}}),
            (Json{{"kind", "event"}, {"vault", {{"x", 1}}}}));
  // Written back in key order, whatever order they came in.
  const Body body{"", {ref_for_message({{"vault", "V"}, {"kind", "task"}, {"line", nullptr}, {"mine", 1}})}, {}};
  // The empty last member of the body leaves no key behind.
  EXPECT_EQ(body.serialize(), R"({"text":"","refs":[{"kind":"task","vault":"V"}]})");
}

TEST(ConversationSummary, OptionalKeysOnlyWhenPresent) {
  // Filled by position: the four nullopt members are the ones that leave no key, while mirror is
  // written even when false.
  ConversationSummary local{"c1", "Plans", std::nullopt, std::nullopt, "ep", "2024-05-01T10:00:00Z",
                            "device", std::nullopt, false, std::nullopt};
  EXPECT_EQ(local.serialize().dump(),
            R"({"endpoint":"ep","id":"c1","mirror":false,"title":"Plans","updatedAt":"2024-05-01T10:00:00Z",)"
            R"("where":"device"})");
  ConversationSummary mirrored = local;
  mirrored.vault = "V";
  mirrored.space = "S";
  mirrored.server = "https://s.example";
  mirrored.mirror = true;
  mirrored.server_conversation = "sc";
  // The keys come out in alphabetical order, not in that of the members, so a new key lands in the
  // middle of this text.
  EXPECT_EQ(mirrored.serialize().dump(),
            R"({"endpoint":"ep","id":"c1","mirror":true,"server":"https://s.example","serverConversation":"sc",)"
            R"("space":"S","title":"Plans","updatedAt":"2024-05-01T10:00:00Z","vault":"V","where":"device"})");
}

// The text must be valid RFC 3339: the result is dereferenced without a check.
codec::UtcTime at(std::string_view text) { return *codec::parse_rfc3339(text); }

TEST(DeviceCert, IssuedKeepsItsFractionOnlyInTheRecord) {
  DeviceCert cert{"ZGV2", "aWRl", "laptop", at("2024-05-01T10:00:00Z"), "c2ln"};
  EXPECT_EQ(cert.serialize().dump(),
            R"({"devicePub":"ZGV2","identityPub":"aWRl","issued":"2024-05-01T10:00:00Z","name":"laptop","sig":"c2ln"})");
  // The signature is not part of this text, and no line break follows the time.
  EXPECT_EQ(cert.certificate_text(), "nimbrel-device-cert\nZGV2\naWRl\nlaptop\n2024-05-01T10:00:00Z");

  // The fraction is written in groups of three digits, as many as it needs: .5 becomes .500, .0015
  // becomes .001500, and 7 ns take all nine.
  const std::pair<std::string, std::string> fractions[] = {
      {"2024-05-01T10:00:00.0015Z", "2024-05-01T10:00:00.001500Z"},  // 1.5 ms: whole microseconds
      {"2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00.500Z"},
      {"2024-05-01T10:00:00.000000007Z", "2024-05-01T10:00:00.000000007Z"},
  };
  for (const auto& [issued, written] : fractions) {
    cert.issued = at(issued);
    EXPECT_EQ(cert.serialize()["issued"], written);
    EXPECT_TRUE(cert.certificate_text().ends_with("\n2024-05-01T10:00:00Z"));
    // Reading the record back gives an equal certificate, so the fraction survives the round trip
    // although certificate_text leaves it out.
    EXPECT_EQ(pj::from_value<DeviceCert>(cert.serialize()), cert);
  }
}

TEST(DeviceCert, ReadingRefusals) {
  // Turns success and refusal alike into text, so that one comparison covers both.
  const auto message = [](const Json& value) {
    const auto cert = pj::from_value<DeviceCert>(value);
    return cert ? std::string("ok") : cert.error().reason;
  };
  const Json good = {{"devicePub", "d"}, {"identityPub", "i"}, {"name", "n"}, {"issued", "2024-05-01T10:00:00Z"},
                     {"sig", "s"}};
  EXPECT_EQ(message(good), "ok");
  // Each refusal starts from a copy of the good value with one thing changed, so the reason can
  // only come from that change.
  Json no_sig = good;
  no_sig.erase("sig");
  EXPECT_EQ(message(no_sig), "missing field `sig`");
  Json bad_time = good;
  bad_time["issued"] = "yesterday";
  // The time parser's reason is passed on as it is, without the name of the field.
  EXPECT_EQ(message(bad_time), "input contains invalid characters");
  EXPECT_EQ(message("cert"), "invalid type: string \"cert\", expected struct DeviceCert");
}

std::string source_outcome(const Json& value) {
  const auto item = SourceItem::deserialize(value);
  return item ? std::string("ok") : item.error().reason;
}

TEST(SourceItem, ObjectAndArrayForms) {
  // A null url reads like a missing one, and the unknown title is skipped without an error.
  const auto object = SourceItem::deserialize({{"kind", "url"}, {"url", nullptr}, {"title", "skipped"}});
  ASSERT_TRUE(object);
  EXPECT_EQ(*object, (SourceItem{"url", {}, {}, {}, {}, {}}));
  EXPECT_EQ(SourceItem::deserialize({{"kind", "file"}, {"path", "/in/a.pdf"}, {"name", "a"}, {"mime", "x/y"}}),
            (SourceItem{"file", {}, {}, "/in/a.pdf", "a", "x/y"}));
  // Braces around one value build an array with one element, not a string. Elements left off the
  // end read as absent; a bare "text" is refused further down.
  EXPECT_EQ(SourceItem::deserialize({"text"}), (SourceItem{"text", {}, {}, {}, {}, {}}));
  EXPECT_EQ(SourceItem::deserialize({"text", "hello", nullptr, nullptr, "n", nullptr}),
            (SourceItem{"text", "hello", {}, {}, "n", {}}));
  // The kind's value is the capture command's to check.
  EXPECT_EQ(source_outcome({{"kind", "video"}}), "ok");

  // The array form takes one to six elements, so 0 and 7 mark its two ends. A null is refused for
  // the kind, though the other fields accept it.
  const std::pair<Json, std::string> refused[] = {
      {Json::array(), "invalid length 0, expected struct SourceItem with 6 elements"},
      {{"text", "a", "b", "c", "d", "e", "f"}, "invalid length 7, expected fewer elements in array"},
      {{{"kind", 1}}, "invalid type: integer `1`, expected a string"},
      {{{"kind", nullptr}}, "invalid type: null, expected a string"},
      {{{"url", "https://x"}}, "missing field `kind`"},
      {{{"kind", "url"}, {"url", 5}}, "invalid type: integer `5`, expected a string"},
      {{1}, "invalid type: integer `1`, expected a string"},
      {"text", "invalid type: string \"text\", expected struct SourceItem"},
      {nullptr, "invalid type: null, expected struct SourceItem"},
  };
  for (const auto& [value, message] : refused) EXPECT_EQ(source_outcome(value), message) << value.dump();

  // Has to start from text: a parsed Json object holds a key once, so the repetition would already
  // be lost.
  const auto twice = pj::from_text<SourceItem>(R"({"kind":"url","kind":"url"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().reason, "duplicate field `kind`");
}

}  // namespace
}  // namespace nimbrel::app
