// Message records: the strict readers of a handed-over history and the trimming of the
// hand-over to its size limit.
#include <gtest/gtest.h>

#include "libs/e2e/message_records.h"

namespace nimbrel::e2e {
namespace {

using nlohmann::json;

// Carries the seven keys that every message in these tests has. The optional editedAt, notice and
// unreadable are left out, so each test adds just what it is about.
const json full_message = {{"id", "01A"},        {"conversation", "c1"}, {"sender", "alice@s1"},
                           {"at", "2026-01-01"}, {"text", "hi"},         {"refs", {{{"kind", "page"}}}},
                           {"mentions", {"bob@s1"}}};

// Gives the refusal's reason, or "read" when the list was accepted, so a bad message that slips
// through shows up as a plain text mismatch.
std::string message_read_error(const json& list) {
  auto read = read_local_messages(list);
  return read ? "read" : read.error().reason;
}

TEST(E2eMessageRecords, ReadsMessagesByKeyOrPosition) {
  // The reader accepts a key it has no field for: "deleted" leaves no trace in the expected
  // message. A null editedAt or notice counts the same as an absent one.
  json with_extras = full_message;
  with_extras["deleted"] = true;
  with_extras["editedAt"] = nullptr;
  with_extras["notice"] = nullptr;
  auto read = read_local_messages(json::array({with_extras}));
  ASSERT_TRUE(read.has_value());
  LocalMessage expected{"01A", "c1", "alice@s1", "2026-01-01", "hi", {{{"kind", "page"}}},
                        {"bob@s1"}, std::nullopt, std::nullopt, false};
  EXPECT_EQ(read->at(0), expected);

  // The same message with all three optional keys set to real values; each must land in its own
  // field and leave the others as they were.
  json noticed = full_message;
  noticed["notice"] = 5;
  noticed["unreadable"] = true;
  noticed["editedAt"] = "2026-02-02";
  expected.notice = 5;
  expected.unreadable = true;
  expected.edited_at = "2026-02-02";
  EXPECT_EQ(read_local_messages(json::array({noticed}))->at(0), expected);

  // A message may also be an array whose elements are matched to the fields by position. Seven
  // elements end at mentions, and the three optional fields after it take their defaults.
  const json seven = json::array({"01A", "c1", "alice@s1", "2026-01-01", "hi", json::array(), json::array()});
  auto positional = read_local_messages(json::array({seven}));
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->at(0).id, "01A");
  EXPECT_FALSE(positional->at(0).unreadable);
  EXPECT_TRUE(read_local_messages(json::array())->empty());
}

TEST(E2eMessageRecords, RefusesBadMessagesWithTheReadersText) {
  // Builds a list of one message, a copy of full_message with the given keys erased, so the shared
  // constant stays whole.
  auto without = [](std::initializer_list<const char*> keys) {
    json m = full_message;
    for (const char* k : keys) m.erase(k);
    return json::array({m});
  };
  // Null is accepted for editedAt and notice, but unreadable is a plain boolean: it may be absent,
  // not null.
  json null_unreadable = full_message;
  null_unreadable["unreadable"] = nullptr;
  // One element short of the minimum of seven, since mentions has no default. The error still
  // speaks of 10 elements, the full count of fields.
  json six = json::array({"01A", "c1", "alice@s1", "2026-01-01", "hi", json::array()});
  // All ten fields are filled here, optional ones included, and the trailing 1 is the element too
  // many.
  json eleven = json::array({"01A", "c1", "s", "at", "hi", json::array(), json::array(), nullptr,
                             nullptr, false, 1});
  // With text and id both missing the error names id, the earlier field, whatever order they were
  // erased in. One bad element, the 3 after two good messages, refuses the whole list.
  const std::pair<json, std::string> cases[] = {
      {json::array({null_unreadable}), "invalid type: null, expected a boolean"},
      {without({"refs"}), "missing field `refs`"},
      {without({"mentions"}), "missing field `mentions`"},
      {without({"text", "id"}), "missing field `id`"},
      {json::array({six}), "invalid length 6, expected struct LocalMessage with 10 elements"},
      {json::array({eleven}), "invalid length 11, expected fewer elements in array"},
      {json::array({full_message, full_message, 3}), "invalid type: integer `3`, expected struct LocalMessage"},
      {json::object({{"a", full_message}}), "invalid type: map, expected a sequence"},
  };
  for (const auto& [list, text] : cases) EXPECT_EQ(message_read_error(list), text) << list.dump();
}

TEST(E2eMessageRecords, ReadsVersionEntries) {
  const json version = {{"text", "old"}, {"refs", json::array()}, {"at", "t1"}};
  // An entry is a tuple of conversation, message id, a third id and the version. The version
  // itself may be an object or, as in the second entry, an array in the order text, refs, at.
  auto read = read_version_entries(json::array(
      {json::array({"c1", "m1", "s1", version}),
       json::array({"c1", "m1", "s2", json::array({"older", json::array(), "t0"})})}));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->at(0), (VersionEntry{"c1", "m1", "s1", {"old", {}, "t1"}}));
  EXPECT_EQ(read->at(1).version.text, "older");

  auto error = [](const json& list) {
    auto r = read_version_entries(list);
    return r ? "read" : r.error().reason;
  };
  EXPECT_EQ(error(json::array({json::array({"c1", "m1", "s"})})),
            "invalid length 3, expected a tuple of size 4");
  EXPECT_EQ(error(json::array({json::array({"c1", "m1", "s", version, 1})})),
            "invalid length 5, expected fewer elements in array");
  // Unlike the version inside it, the entry has no keyed form, so an object is refused outright.
  EXPECT_EQ(error(json::array({json::object()})), "invalid type: map, expected a tuple of size 4");
  EXPECT_EQ(error(json::array({json::array({"c1", "m1", "s", "v"})})),
            "invalid type: string \"v\", expected struct LocalVersion");
  EXPECT_EQ(error(json::array({json::array({"c1", "m1", "s", json::array({"t", json::array()})})})),
            "invalid length 2, expected struct LocalVersion with 3 elements");
  // Both text and refs are missing here, and text is the one reported.
  EXPECT_EQ(error(json::array({json::array({"c1", "m1", "s", {{"at", "t"}}})})),
            "missing field `text`");
}

TEST(E2eMessageRecords, HistoryIsWrittenWithSortedKeysAndReadBack) {
  History history;
  history.messages.push_back({"01A", "c1", "alice@s1", "t0", "a\tb\x01", {}, {"bob@s1"}, "t1",
                              std::nullopt, false});
  history.versions.push_back({"c1", "01A", "s1", {"old", {}, "t0"}});
  const json value = history_to_value(history);
  // The exact text pins the format: keys in alphabetical order, editedAt present because it is
  // set, notice and unreadable left out because they hold their defaults, and versions as arrays.
  EXPECT_EQ(value.dump(),
            R"({"messages":[{"at":"t0","conversation":"c1","editedAt":"t1","id":"01A",)"
            R"("mentions":["bob@s1"],"refs":[],"sender":"alice@s1","text":"a\tb\u0001"}],)"
            R"("versions":[["c1","01A","s1",{"at":"t0","refs":[],"text":"old"}]]})");
  EXPECT_EQ(history_from_value(value), history);
  // An object with messages but no versions is not a history, even though the messages are empty.
  EXPECT_FALSE(history_from_value(json{{"messages", json::array()}}).has_value());
}

// A history of messages with ids "m000".."m{n-1}", each with one version.
json handover_history(int n, std::size_t text_size = 0) {
  History h;
  for (int i = 0; i < n; ++i) {
    char id[16];
    // Zero padding makes text order equal number order, so sorting the ids gives the order of
    // creation.
    std::snprintf(id, sizeof id, "m%03d", i);
    h.messages.push_back({id, "c", "s", "t", std::string(text_size, 'x'), {}, {}, {}, {}, false});
    h.versions.push_back({"c", id, id, {"v", {}, "t"}});
  }
  return history_to_value(h);
}

std::vector<std::string> handover_ids(const json& history) {
  std::vector<std::string> out;
  for (const json& m : history["messages"]) out.push_back(m["id"]);
  return out;
}

TEST(E2eTrimHistory, KeepsWhatFitsAndTrimsAtTheFirstByteOver) {
  json handover = {{"https://a", handover_history(1)}};
  // The size with an empty text. Each 'x' needs no escaping and adds exactly one byte, so a text
  // of limit - base characters brings the dump to the limit itself, which is still allowed.
  const std::size_t base = handover.dump().size();
  handover["https://a"]["messages"][0]["text"] = std::string(history_handover_limit - base, 'x');
  ASSERT_EQ(handover.dump().size(), history_handover_limit);
  EXPECT_EQ(trim_history(handover), handover);

  // One byte more, and the only message goes, taking its version along.
  handover["https://a"]["messages"][0]["text"] = std::string(history_handover_limit - base + 1, 'x');
  const json trimmed = trim_history(handover);
  EXPECT_TRUE(trimmed["https://a"]["messages"].empty());
  EXPECT_TRUE(trimmed["https://a"]["versions"].empty());
}

TEST(E2eTrimHistory, TrimsTheLargestHistoryOldestFirst) {
  // Two accounts of 20 messages, each ~50 KB: 2 MB in all. The later URL goes first on a tie,
  // then the two take turns as their counts overtake one another.
  json handover = {{"https://a", handover_history(20, 50'000)}, {"https://b", handover_history(20, 50'000)}};
  // Puts m019 first and m000 last, so trimming by array position would drop the newest message.
  // The result must come out sorted by id with m019 kept.
  std::swap(handover["https://b"]["messages"][0], handover["https://b"]["messages"][19]);
  // A version whose message is not in the history; trimming must drop it too.
  handover["https://b"]["versions"].push_back(json::array({"c", "gone", "z", {{"text", "v"}, {"refs", json::array()}, {"at", "t"}}}));
  const json trimmed = trim_history(handover);
  EXPECT_LE(trimmed.dump().size(), history_handover_limit);
  const auto a = handover_ids(trimmed["https://a"]), b = handover_ids(trimmed["https://b"]);
  EXPECT_LE(b.size(), a.size());
  EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
  EXPECT_EQ(b.back(), "m019");
  for (const json& v : trimmed["https://b"]["versions"]) {
    EXPECT_NE(std::find(b.begin(), b.end(), v[1].get<std::string>()), b.end()) << v.dump();
  }
  // Each message left has its one version and the orphan is gone, so the counts match.
  EXPECT_EQ(trimmed["https://b"]["versions"].size(), b.size());
}

TEST(E2eTrimHistory, FallsBackWhenMessagesAreNotTheBulk) {
  json big_versions = history_to_value({});
  for (int i = 0; i < 30; ++i) {
    // 30 versions of 50,000 bytes make about 1.5 MB with no message to trim, which forces the
    // fallback.
    big_versions["versions"].push_back(
        json::array({"c", "m", "s", {{"text", std::string(50'000, 'v')}, {"refs", json::array()}, {"at", "t"}}}));
  }
  // Only the last entry's versions are emptied; enough here.
  json handover = {{"https://a", history_to_value({})}, {"https://b", big_versions}};
  json trimmed = trim_history(handover);
  EXPECT_TRUE(trimmed["https://b"]["versions"].empty());
  // Not enough when an earlier entry is as large: nothing is handed over.
  handover["https://a"] = big_versions;
  EXPECT_EQ(trim_history(handover), json::object());
  // An entry that is not a history is dropped to null; a big non-object is null.
  handover = {{"https://a", handover_history(2)}, {"https://b", {{"messages", json::array({1, 2, 3})}, {"pad", std::string(history_handover_limit, 'p')}}}};
  trimmed = trim_history(handover);
  EXPECT_TRUE(trimmed["https://b"].is_null());
  EXPECT_EQ(trimmed["https://a"], handover["https://a"]);
  // The two quotes around the string take its dump two bytes past the limit.
  EXPECT_TRUE(trim_history(json(std::string(history_handover_limit, 'p'))).is_null());
}

}  // namespace
}  // namespace nimbrel::e2e
