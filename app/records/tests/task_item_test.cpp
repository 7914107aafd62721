/*
 * Exercises a task item's whole way: built from a scanned page or calendar, written as JSON, read
 * back as object, array, list or server answer, and sorted for the task list. Most cases start
 * from minimal(), which has the required fields alone, or full_item(), which has the optional ones
 * too, and change a copy. Readers get stand_in_rule as their path rule, so path outcomes here
 * depend on that function. Error texts are compared literally, which makes their wording part of
 * what is tested.
 */
#include "app/records/task_item.h"

#include <algorithm>

#include "libs/tasks/task_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json/answer.h"
#include "platform/json/record.h"
#include "platform/unicode/nfc.h"

namespace nimbrel::app {
namespace {

using Json = nlohmann::json;

// A stand-in for the vault path rules: NFC, and three of their refusals.
Result<std::string, std::string> stand_in_rule(std::string_view path) {
  // Tested before the loop, because the segment ahead of a leading slash is empty and "/a.md"
  // would otherwise be reported as "empty segment".
  if (path.starts_with('/')) return fail(std::string("absolute path"));
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
    // Also catches an empty path and a trailing slash: for "a/" the second round starts at the end
    // of the text and finds an empty segment.
    if (segment.empty()) return fail(std::string("empty segment"));
    if (segment == "." || segment == "..") return fail(std::string("dot segment"));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return unicode::to_nfc(path);
}

// Already in canonical upper case, so tests can compare it directly with what serialize writes.
const std::string vault_text = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

// Holds the eight required members and no optional one. Removing any member therefore has to make
// the read fail.
Json minimal() {
  return {{"vault", vault_text}, {"path", "notes/a.md"}, {"line", 3},     {"raw", "- [ ] call #a"},
          {"text", "call"},      {"kind", "line"},        {"state", "open"}, {"tags", Json::array()}};
}

// Sets every field, the optional ones included, so a field lost in writing or reading breaks the
// comparison with a fresh copy.
TaskItem full_item() {
  TaskItem item;
  item.vault = *codec::Ulid::parse(vault_text);
  item.path = "cal/todo.ics";
  item.line = 0;
  item.raw = "Pay rent";
  item.text = "Pay rent";
  item.kind = "todo";
  item.state = "done";
  item.due = "2024-05-01";
  item.scheduled = "2024-04-30";
  item.priority = "high";
  item.done_date = "2024-05-02";
  item.heading = "Money";
  item.tags = {"home", "bills"};
  item.uid = "uid-1@example";
  return item;
}

// Folds success and failure into one string, so a table row can name either outcome; "ok" stands
// for a successful read.
std::string read_error(const Json& value) {
  const auto item = TaskItem::deserialize(value, stand_in_rule);
  return item ? "ok" : item.error().reason;
}

// The keys come out sorted by bytes because nlohmann::json keeps an object in an ordered map,
// hence "doneDate" before "due". The required "tags" is written even when empty, and no items give
// [] rather than null.
TEST(TaskItem, WritesPresentFieldsOnlyWithAscendingKeys) {
  const auto item = TaskItem::deserialize(minimal(), stand_in_rule);
  ASSERT_TRUE(item) << item.error().reason;
  EXPECT_EQ(TaskItem::serialize({*item}).dump(),
            R"([{"kind":"line","line":3,"path":"notes/a.md","raw":"- [ ] call #a","state":"open","tags":[],)"
            R"("text":"call","vault":"01ARZ3NDEKTSV4RRFFQ69G5FAV"}])");
  EXPECT_EQ(TaskItem::serialize({full_item()}).dump(),
            R"([{"doneDate":"2024-05-02","due":"2024-05-01","heading":"Money","kind":"todo","line":0,)"
            R"("path":"cal/todo.ics","priority":"high","raw":"Pay rent","scheduled":"2024-04-30","state":"done",)"
            R"("tags":["home","bills"],"text":"Pay rent","uid":"uid-1@example","vault":"01ARZ3NDEKTSV4RRFFQ69G5FAV"}])");
  EXPECT_EQ(TaskItem::serialize({}), Json::array());
}

TEST(TaskItem, ReadsBackWhatItWrites) {
  const Json written = TaskItem::serialize({full_item(), full_item()});
  const auto back = read_task_items(written, stand_in_rule);
  ASSERT_TRUE(back) << back.error().reason;
  // The defaulted operator== compares all fields, so this covers each one without naming it.
  EXPECT_EQ(*back, (std::vector<TaskItem>{full_item(), full_item()}));
}

TEST(TaskItem, ObjectReadingRules) {
  struct Case {
    const char* name;
    Json patch;  // merged into the minimal item; null removes the key
    std::string outcome;
  };
  // Member names are case-sensitive: "Due" is an unknown member, so its number is ignored instead
  // of failing as a due date. A line of 3.0 is refused although its value is whole, since the type
  // decides.
  const Case cases[] = {
      {"extra member", {{"area", "work"}, {"Due", 5}}, "ok"},
      {"no heading or uid", {{"heading", nullptr}, {"uid", nullptr}}, "ok"},
      {"free texts", {{"kind", "other"}, {"state", "weird"}, {"priority", "urgent"}}, "ok"},
      {"no tags", {{"tags", nullptr}}, "missing field `tags`"},
      {"no vault", {{"vault", nullptr}}, "missing field `vault`"},
      {"no state", {{"state", nullptr}}, "missing field `state`"},
      {"negative line", {{"line", -1}}, "invalid value: integer `-1`, expected u64"},
      {"line with zero fraction", {{"line", 3.0}}, "invalid type: floating point `3.0`, expected u64"},
      {"line as digits", {{"line", "3"}}, "invalid type: string \"3\", expected u64"},
      {"vault of 25", {{"vault", "01ARZ3NDEKTSV4RRFFQ69G5FA"}}, "invalid length"},
      {"vault with O", {{"vault", "01ARZ3NDEKTSV4RRFFQ69G5FAO"}}, "invalid character"},
      {"vault above 128 bits", {{"vault", "81ARZ3NDEKTSV4RRFFQ69G5FAV"}}, "out of range"},
      {"vault as number", {{"vault", 5}}, "invalid type: integer `5`, expected a string"},
      {"dot segment", {{"path", "notes/../a.md"}}, "dot segment"},
      {"absolute", {{"path", "/a.md"}}, "absolute path"},
      {"tag not a string", {{"tags", {"a", 1}}}, "invalid type: integer `1`, expected a string"},
      {"tags as string", {{"tags", "a"}}, "invalid type: string \"a\", expected a sequence"},
      {"raw number", {{"raw", 1}}, "invalid type: integer `1`, expected a string"},
      {"due number", {{"due", 20240501}}, "invalid type: integer `20240501`, expected a string"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so that one patch does not leak into the next case.
    Json value = minimal();
    for (const auto& [key, v] : c.patch.items()) {
      if (v.is_null()) {
        // Erasing a key that is not there does nothing, which lets the row without heading and uid
        // run on an item that has neither. As null means removal here, real nulls need the
        // separate checks after the loop.
        value.erase(key);
      } else {
        value[key] = v;
      }
    }
    EXPECT_EQ(read_error(value), c.outcome) << c.name;
  }
  // Null stands for absent in the optional fields only.
  Json nulls = minimal();
  nulls["due"] = nullptr;
  nulls["uid"] = nullptr;
  const auto item = TaskItem::deserialize(nulls, stand_in_rule);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->due, std::nullopt);
  // Null and absent both become nullopt, so a null that was read is not written again.
  EXPECT_FALSE(TaskItem::serialize({*item})[0].contains("due"));
  Json null_raw = minimal();
  null_raw["raw"] = nullptr;
  // A null in a required field is a type error, distinct from the "missing field" of a removed
  // key.
  EXPECT_EQ(read_error(null_raw), "invalid type: null, expected a string");
}

// Input in another spelling is stored in canonical form, so two spellings of one vault or path
// compare equal once read. The lower-case id comes back in upper case, and e plus the combining
// accent, bytes 65 CC 81, becomes the single letter C3 A9.
TEST(TaskItem, VaultAndPathComeBackNormalised) {
  Json value = minimal();
  value["vault"] = "01arz3ndektsv4rrffq69g5fav";
  value["path"] = "Cafe\xCC\x81/a.md";  // e and a combining acute accent
  const auto item = TaskItem::deserialize(value, stand_in_rule);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->path, "Caf\xC3\xA9/a.md");
  const Json written = TaskItem::serialize({*item})[0];
  EXPECT_EQ(written["vault"], vault_text);
  EXPECT_EQ(written["path"], "Caf\xC3\xA9/a.md");
}

TEST(TaskItem, RepeatedKeysAreSeenOnTheTextRoad) {
  const std::string base = R"("vault":"01ARZ3NDEKTSV4RRFFQ69G5FAV","path":"a.md","line":1,"raw":"r","text":"t",)"
                           R"("kind":"line","state":"open","tags":[])";
  const auto ok = nimbrel::json::from_text("{" + base + "}", TaskItemDecoder{stand_in_rule});
  EXPECT_TRUE(ok);
  // A parsed object holds one value per key, so the repeat is visible just while reading the text.
  // The first "due" is null and still counts as seen: the check is on the key, not on whether a
  // value was stored.
  const auto twice = nimbrel::json::from_text("{" + base + R"(,"due":null,"due":"2024-01-01"})", TaskItemDecoder{stand_in_rule});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().reason, "duplicate field `due`");
}

TEST(TaskItem, ArrayFormNeedsAllFourteenElements) {
  // Positions follow the field order of json_record: tags is element 12 and uid element 13. An
  // absent optional field needs an explicit null here, since leaving it out would shift the
  // elements after it.
  Json fourteen = {vault_text, "a.md", 2, "- [x] done", "done", "line", "done",
                   nullptr,   nullptr, "low", "2024-01-02", nullptr, {"t"}, nullptr};
  const auto item = TaskItem::deserialize(fourteen, stand_in_rule);
  ASSERT_TRUE(item) << item.error().reason;
  EXPECT_EQ(item->priority, "low");
  EXPECT_EQ(item->done_date, "2024-01-02");
  EXPECT_EQ(item->tags, std::vector<std::string>{"t"});
  EXPECT_EQ(item->uid, std::nullopt);

  Json thirteen = fourteen;
  // Drops the trailing null uid. Even an optional element must be present in the array form, and
  // one element too many is refused as well, null or not.
  thirteen.erase(13);
  EXPECT_EQ(read_error(thirteen), "invalid length 13, expected struct TaskItem with 14 elements");
  Json fifteen = fourteen;
  fifteen.push_back(nullptr);
  EXPECT_EQ(read_error(fifteen), "invalid length 15, expected fewer elements in array");
  Json null_tags = fourteen;
  // The allowance for null covers the optional positions; tags is required, so "no tags" has to be
  // an empty array.
  null_tags[12] = nullptr;
  EXPECT_EQ(read_error(null_tags), "invalid type: null, expected a sequence");

  EXPECT_EQ(read_error("item"), "invalid type: string \"item\", expected struct TaskItem");
  EXPECT_EQ(read_error(nullptr), "invalid type: null, expected struct TaskItem");
  EXPECT_EQ(read_error(7), "invalid type: integer `7`, expected struct TaskItem");
}

TEST(TaskItem, ListsAndServerAnswers) {
  const Json good = minimal();
  Json bad = minimal();
  bad.erase("tags");
  EXPECT_EQ(read_task_items(Json::array({good, good}), stand_in_rule)->size(), 2u);
  EXPECT_EQ(read_task_items(Json::array(), stand_in_rule)->size(), 0u);
  // One bad item fails the whole list; the good one before it is not returned.
  EXPECT_FALSE(read_task_items(Json::array({good, bad}), stand_in_rule));
  // A lone item object is not taken as a list of one.
  EXPECT_FALSE(read_task_items(good, stand_in_rule));

  // Members beside "tasks" are ignored.
  EXPECT_EQ(task_items_from_answer({{"tasks", {good}}, {"more", true}}, stand_in_rule)->size(), 1u);
  // A bare array of items is refused here although read_task_items would accept it: an answer must
  // be an object with "tasks".
  for (const Json& answer : {Json::object(), Json{{"items", {good}}}, Json::array({good}), Json("x"), Json()}) {
    EXPECT_FALSE(task_items_from_answer(answer, stand_in_rule)) << answer.dump();
  }
}

TEST(TaskItem, BuiltFromScannedTasks) {
  const auto vault = *codec::Ulid::parse(vault_text);
  // The mark in the brackets gives the state, here cancelled. The date and priority signs move
  // into their own fields and leave the text, while the tag stays in it; raw keeps the line whole.
  const auto page = tasks::page_area_and_tags("# Shop\n- [-] Buy milk #home 📅 2024-05-02 🔽\n");
  // The item's own "home" comes first, then "work" from the file's tags; the file's "home" is
  // skipped as already held.
  const TaskItem item = collect_task_items(vault, "a.md", {"work", "home"}, page.tasks.at(0));
  EXPECT_EQ(TaskItem::serialize({item}).dump(),
            R"([{"due":"2024-05-02","heading":"Shop","kind":"line","line":2,"path":"a.md","priority":"low",)"
            R"("raw":"- [-] Buy milk #home 📅 2024-05-02 🔽","state":"cancelled","tags":["home","work"],)"
            R"("text":"Buy milk #home","vault":"01ARZ3NDEKTSV4RRFFQ69G5FAV"}])");

  const auto todo = tasks::calendar_todo_tasks(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:u-7\r\nSUMMARY:Call\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
  const TaskItem call = collect_task_items(vault, "Calendar/c.ics", todo.tags, todo.tasks.at(0));
  EXPECT_EQ(TaskItem::serialize({call}).dump(),
            R"([{"kind":"todo","line":0,"path":"Calendar/c.ics","raw":"Call","state":"open","tags":[],)"
            R"("text":"Call","uid":"u-7","vault":"01ARZ3NDEKTSV4RRFFQ69G5FAV"}])");
}

// The listing answers written text: it must be what the tree gives, byte for byte.
TEST(TaskItem, WrittenListIsTheTreesText) {
  // Brings together what a hand-written JSON text can get wrong: quotes, a backslash, a tab, a
  // control character, letters of two to four bytes and empty strings. An empty heading is
  // present, so it must be written.
  TaskItem awkward = full_item();
  awkward.path = "Notes/\"quoted\" \\ \u00e9t\u00e9/\u5f20.md";
  awkward.raw = "- [ ] tab\there \u201cq\u201d \U0001F600 \x01";
  awkward.text = "";
  awkward.heading = "";
  awkward.tags = {"", "\u00fcber"};
  TaskItem bare = full_item();
  bare.vault = *codec::Ulid::parse("01BRZ3NDEKTSV4RRFFQ69G5FAV");
  bare.due = bare.scheduled = bare.priority = bare.done_date = bare.heading = bare.uid = std::nullopt;
  bare.tags.clear();
  // The largest 64-bit value, 2^64 - 1, which a detour through a signed integer or a double would
  // change.
  bare.line = 18446744073709551615u;
  // The empty list, a single item and a mixed list test the separators between items, and bare
  // those around members left out.
  for (const std::vector<TaskItem>& items :
       {std::vector<TaskItem>{}, {full_item()}, {awkward, bare, full_item(), bare}}) {
    const auto tree = json::answer_text(TaskItem::serialize(items));
    ASSERT_TRUE(tree);
    EXPECT_EQ(json::answer_text(TaskItem::written(items)), tree);
  }
  TaskItem broken = full_item();
  // The byte FF cannot occur in UTF-8. Both roads must refuse it, and with the same message, so a
  // caller cannot tell which one wrote the list.
  broken.text = "\xff";
  EXPECT_EQ(json::answer_text(TaskItem::written({broken})).error().message(),
            json::answer_text(TaskItem::serialize({broken})).error().message());
}

TEST(TaskItem, ListOrder) {
  const auto vault_a = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  const auto vault_b = *codec::Ulid::parse("01BRZ3NDEKTSV4RRFFQ69G5FAV");
  // The name goes into text, which serves here to tell the items apart in the result.
  const auto make = [&](std::string name, std::string state, std::optional<std::string> due,
                        std::optional<std::string> priority, std::optional<std::string> done_date) {
    TaskItem item;
    item.vault = vault_a;
    item.path = "p.md";
    item.text = std::move(name);
    item.state = std::move(state);
    item.due = std::move(due);
    item.priority = std::move(priority);
    item.done_date = std::move(done_date);
    return item;
  };
  // Written in the wanted order. A missing priority and an unknown one such as "urgent" rank
  // alike, between medium and low. Done and cancelled items form one group sorted by done date,
  // where due date and priority have no say: "done may 2" leads through its later date.
  std::vector<TaskItem> expected = {
      make("due jan", "open", "2024-01-01", "low", {}),
      make("due feb high", "open", "2024-02-01", "high", {}),
      make("due feb none", "open", "2024-02-01", {}, {}),
      make("high", "open", {}, "high", {}),
      make("medium", "open", {}, "medium", {}),
      make("none", "open", {}, {}, {}),
      make("odd", "open", {}, "urgent", {}),
      make("low", "open", {}, "low", {}),
      make("done may 2", "done", "2024-01-01", "high", "2024-05-02"),
      make("cancelled may 1", "cancelled", {}, {}, "2024-05-01"),
      make("done undated a", "done", {}, {}, {}),
      make("done undated b", "done", {}, {}, {}),
      make("done undated c", "done", {}, {}, {}),
      make("done undated d", "done", {}, {}, {}),
  };
  // Ties go by vault text, then path, then line.
  expected[6].line = 1;
  expected[11].line = 4;
  expected[12].path = "q.md";
  expected[13].vault = vault_b;
  // Starts from the exact reverse. A stable sort keeps tied items as they stand, so any pair that
  // task_order wrongly calls equal stays reversed and fails the test.
  std::vector<TaskItem> shuffled(expected.rbegin(), expected.rend());
  std::ranges::stable_sort(shuffled, task_order);
  std::vector<std::string> order;
  for (const TaskItem& item : shuffled) order.push_back(item.text);
  std::vector<std::string> wanted;
  for (const TaskItem& item : expected) wanted.push_back(item.text);
  EXPECT_EQ(order, wanted);
}

}  // namespace
}  // namespace nimbrel::app
