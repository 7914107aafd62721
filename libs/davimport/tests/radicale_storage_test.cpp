/*
 * Builds small storage folders by hand in temporary directories and reads them back, so no
 * Radicale is needed. The two steps are tested apart: radicale_collections turns a picked folder
 * into collection folders, and read_radicale_collection loads those of one kind. Each test lays
 * out its files first and then compares names, contents or the exact error text. The steps treat
 * bad input differently: a broken properties file hides a folder from the search but ends a read
 * with an error.
 */
#include "libs/davimport/radicale_storage.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace nimbrel::davimport {
namespace {

namespace stdfs = std::filesystem;

// Creates missing parent folders, so a test can name a deep path at once. The temporary stream
// closes at the end of its statement, so the text is on disk before the next read.
void write(const stdfs::path& file, std::string_view text) {
  stdfs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The properties file is what makes a folder a collection; a folder without one is passed over.
void collection(const stdfs::path& folder, std::string_view props) { write(folder / ".Radicale.props", props); }

constexpr std::string_view calendar_props = R"({"tag": "VCALENDAR", "D:displayname": "Work"})";
constexpr std::string_view book_props = R"({"tag": "VADDRESSBOOK"})";

// Keeps the last two parts of each path, which leaves out the changing temporary folder. The list
// is not sorted here, so the order of the result is tested too. An error becomes a single "error:
// ..." entry.
std::vector<std::string> names(const Result<std::vector<stdfs::path>, std::string>& found) {
  if (!found) return {"error: " + found.error()};
  std::vector<std::string> out;
  for (const auto& p : *found) out.push_back(p.parent_path().filename().string() + "/" + p.filename().string());
  return out;
}

using Strings = std::vector<std::string>;

TEST(RadicaleCollections, EveryPickLevelFindsTheSameCollections) {
  testing::TempDir dir;
  const auto alice = dir / "collections/collection-root/alice";
  collection(alice / "cal", calendar_props);
  collection(alice / "book", book_props);
  stdfs::create_directories(alice / "not-a-collection");
  write(alice / "stray.txt", "x");
  // "cal" was created first but "book" comes first: the result is in path order.
  const Strings both{"alice/book", "alice/cal"};
  // The first pick lies one level above the storage folder and still leads to the same
  // collections.
  for (const auto& pick : {dir.path(), dir / "collections", dir / "collections/collection-root", alice}) {
    EXPECT_EQ(names(radicale_collections(pick)), both) << pick;
  }
  EXPECT_EQ(names(radicale_collections(alice / "cal")), Strings{"alice/cal"});
}

TEST(RadicaleCollections, UsersAndNothingFound) {
  testing::TempDir dir;
  const auto root = dir / "collection-root";
  collection(root / "alice/cal", calendar_props);
  // Bob's folder exists but holds no collection, so he does not count as a second user until the
  // address book is added below.
  stdfs::create_directories(root / "bob/empty");
  EXPECT_EQ(names(radicale_collections(dir)), Strings{"alice/cal"});

  // A user whose only collections are of the other kind still counts.
  collection(root / "bob/book", book_props);
  const Strings several{"error: that folder holds several Radicale users (alice, bob); pick one user's folder"};
  EXPECT_EQ(names(radicale_collections(dir)), several);
  EXPECT_EQ(names(radicale_collections(root)), several);

  // A properties file that is not JSON makes no collection.
  testing::TempDir broken;
  collection(broken / "u/cal", "{not json");
  write(broken / "file.ics", "x");
  const Strings nothing{
      "error: no Radicale collections there; pick Radicale's collections folder or one user's folder under "
      "collection-root"};
  EXPECT_EQ(names(radicale_collections(broken)), nothing);
  // A folder that does not exist gives the same advice as one without collections, not a
  // file-system error.
  EXPECT_EQ(names(radicale_collections(dir / "missing")), nothing);
}

TEST(ReadRadicaleCollection, KindsPropertiesAndItems) {
  testing::TempDir dir;
  const auto user = dir / "alice";
  // In the raw string \r\n stays a JSON escape that the JSON parser decodes, while the last
  // literal adds real white space after the object, which must be accepted.
  collection(user / "cal",
             R"({"tag": "VCALENDAR", "D:displayname": " Work ", "ICAL:calendar-color": "#3d6fb4ff",
                 "C:calendar-description": "", "C:calendar-timezone":
                 "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nEND:VTIMEZONE\r\nEND:VCALENDAR\r\n"}
                 )" "\r\n\t ");
  write(user / "cal/b.ics", "B");
  write(user / "cal/a.ics", "A");
  write(user / "cal/notes.txt", "other extension");
  write(user / "cal/.Radicale.cache/item", "cache");
  write(user / "cal/.Radicale.lock", "");
  stdfs::create_directories(user / "cal/sub");
  // Neither link becomes an item: not the dangling one, nor the one whose target is a regular file
  // in the same folder.
  stdfs::create_symlink(user / "cal/missing", user / "cal/dangling.ics");
  stdfs::create_symlink(user / "cal/a.ics", user / "cal/link.ics");
  collection(user / "book", book_props);
  // Its properties are valid, so only the leading dot of the folder name can keep it out of the
  // result.
  collection(user / ".hidden", calendar_props);
  collection(user / "untagged", R"({"D:displayname": "x"})");
  collection(user / "array", "[1]");
  // A display name that is a number and a time zone text that does not parse count as absent; the
  // collection itself is still read.
  collection(user / "plain", R"({"tag": "VCALENDAR", "D:displayname": 5, "C:calendar-timezone": "not ical"})");

  std::vector<stdfs::path> folders;
  for (const char* name : {"array", "book", "cal", ".hidden", "plain", "untagged"}) folders.push_back(user / name);
  auto read = read_radicale_collection(folders, CollectionKind::calendar);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2U);

  const auto& cal = (*read)[0];
  EXPECT_EQ(cal.name, "cal");
  Strings items;
  for (const auto& item : cal.items) items.push_back(item.name + "=" + item.bytes);
  // Reading does not filter by extension, so notes.txt is included. The dot files, the subfolder
  // and both links are left out.
  EXPECT_EQ(items, (Strings{"a.ics=A", "b.ics=B", "notes.txt=other extension"}));
  EXPECT_EQ(cal.display_name, " Work ");
  EXPECT_EQ(cal.color, "#3d6fb4ff");
  // The empty description in the properties is reported as none, while the display name keeps its
  // outer spaces.
  EXPECT_EQ(cal.description, std::nullopt);
  EXPECT_EQ(cal.timezone, "Europe/Berlin");

  const auto& plain = (*read)[1];
  EXPECT_EQ(plain.name, "plain");
  EXPECT_TRUE(plain.items.empty());
  EXPECT_EQ(plain.display_name, std::nullopt);
  EXPECT_EQ(plain.timezone, std::nullopt);

  auto books = read_radicale_collection(folders, CollectionKind::address_book);
  ASSERT_TRUE(books);
  ASSERT_EQ(books->size(), 1U);
  EXPECT_EQ((*books)[0].name, "book");
}

TEST(ReadRadicaleCollection, PropertiesThatStoppedBeingJson) {
  testing::TempDir dir;
  // Text after the closing brace makes the file invalid, unlike the trailing white space accepted
  // above.
  collection(dir / "cal", R"({"tag": "VCALENDAR"} x)");
  const std::vector<stdfs::path> folders{dir / "cal"};
  auto read = read_radicale_collection(folders, CollectionKind::calendar);
  ASSERT_FALSE(read);
  const std::string prefix = (dir / "cal").string() + "/.Radicale.props: ";
  EXPECT_TRUE(read.error().starts_with(prefix)) << read.error();
  // Only the path prefix is fixed; the reason after it must be present, but its wording is left
  // open.
  EXPECT_GT(read.error().size(), prefix.size());

  // A folder that vanished has no properties file: no collection, no error.
  const std::vector<stdfs::path> gone{dir / "gone"};
  auto none = read_radicale_collection(gone, CollectionKind::calendar);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A storage folder from outside: a link to a file elsewhere brings nothing in, a FIFO or a
// device link does not block or fill memory, and an oversized item fails the read.
TEST(ReadRadicaleCollection, OnlyRegularFilesAreRead) {
  testing::TempDir dir;
  write(dir / "outside.ics", "SECRET");
  const auto cal = dir / "u/cal";
  collection(cal, calendar_props);
  write(cal / "a.ics", "A");
  stdfs::create_symlink(dir / "outside.ics", cal / "linked.ics");
  stdfs::create_symlink("/dev/zero", cal / "zero.ics");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // reader that opened it would hang the test.
  ASSERT_EQ(::mkfifo((cal / "pipe.ics").c_str(), 0600), 0);
  const auto fifo_props = dir / "u/fifo";
  stdfs::create_directories(fifo_props);
  ASSERT_EQ(::mkfifo((fifo_props / ".Radicale.props").c_str(), 0600), 0);
  const auto linked_props = dir / "u/linked";
  stdfs::create_directories(linked_props);
  // The link points to valid calendar properties, so the folder would count as a collection if the
  // link were followed.
  stdfs::create_symlink(cal / ".Radicale.props", linked_props / ".Radicale.props");

  EXPECT_EQ(names(radicale_collections(dir / "u")), Strings{"u/cal"});
  const std::vector<stdfs::path> folders{cal, fifo_props, linked_props};
  auto read = read_radicale_collection(folders, CollectionKind::calendar);
  ASSERT_TRUE(read) << read.error();
  // The folders whose properties are a FIFO or a link are skipped without an error, which leaves
  // only cal.
  ASSERT_EQ(read->size(), 1U);
  Strings items;
  for (const auto& item : (*read)[0].items) items.push_back(item.name + "=" + item.bytes);
  EXPECT_EQ(items, Strings{"a.ics=A"});

  write(cal / "big.ics", "");
  // Grows the empty file to 64 × 1,048,576 + 1 = 67,108,865 bytes, one past 64 MiB, without
  // writing that much data.
  stdfs::resize_file(cal / "big.ics", (std::uint64_t{64} << 20) + 1);
  auto big = read_radicale_collection(folders, CollectionKind::calendar);
  ASSERT_FALSE(big);
  // The whole read fails and names the file; the item is not silently left out.
  EXPECT_EQ(big.error(), (cal / "big.ics").string() + ": File too large");
}

TEST(TimezoneTzid, FirstVtimezoneOfTheFirstComponent) {
  struct Case {
    std::string text;
    std::optional<std::string> tzid;
  };
  // Component names match in any case, the first VTIMEZONE wins over the one with TZID X, and the
  // escaped comma in "A\,B" is decoded. A VTIMEZONE without a TZID and a calendar that is never
  // closed both give none.
  const Case cases[] = {
      {"BEGIN:VCALENDAR\nBEGIN:vtimezone\nTZID:Europe/Berlin\nEND:VTIMEZONE\nBEGIN:VTIMEZONE\nTZID:X\nEND:VTIMEZONE\n"
       "END:VCALENDAR\n",
       "Europe/Berlin"},
      {"BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:A\\,B\nEND:VTIMEZONE\nEND:VCALENDAR\n", "A,B"},
      {"BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nX:1\nEND:VTIMEZONE\nEND:VCALENDAR\n", std::nullopt},
      {"BEGIN:VCALENDAR\nEND:VCALENDAR\n", std::nullopt},
      {"BEGIN:VCALENDAR\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(timezone_tzid(c.text), c.tzid) << c.text;
}

}  // namespace
}  // namespace nimbrel::davimport
