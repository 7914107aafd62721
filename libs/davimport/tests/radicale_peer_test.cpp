// The import against Radicale itself: a real Radicale stores calendars, an address book,
// events and cards sent over CalDAV and CardDAV, and the import reads its storage folder.
// Radicale re-serialises what it stores, so the import is compared with the stored files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "libs/contracts/vault_path.h"
#include "libs/davimport/collection_import.h"
#include "libs/davimport/folder_name.h"
#include "libs/davimport/radicale_storage.h"
#include "libs/ical/content_lines.h"
#include "libs/vcard/contact.h"
#include "platform/codec/base64.h"
#include "testing/loopback.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

// posix_spawn takes the child's environment as an argument; handing it this one lets the server
// inherit the test's own. POSIX leaves the declaration to the program.
extern char** environ;

namespace nimbrel::davimport {
namespace {

namespace stdfs = std::filesystem;
using Strings = std::vector<std::string>;

// The evolution-data-server test files that scripts/install-deps unpacks.
stdfs::path eds_tests() {
  return stdfs::path(NIMBREL_REFERENCE_CACHE) /
         "evolution-data-server-tests/usr/libexec/evolution-data-server/installed-tests";
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Debian's radicale on 127.0.0.1, no configuration file, any user name accepted, stopped
// by its pid when the object goes.
class Radicale {
 public:
  // Starts the server and returns once its port accepts connections or the wait runs out. Nothing
  // is thrown on failure, so callers check running() before sending requests. The log and the
  // request bodies go to `scratch`, which must exist and outlive the object.
  Radicale(const stdfs::path& storage, const stdfs::path& scratch)
      : scratch_(scratch), port_(testing::free_loopback_port()) {
    std::vector<std::string> args{"/usr/bin/radicale",
                                  "-C",
                                  "--server-hosts",
                                  "127.0.0.1:" + std::to_string(port_),
                                  "--storage-filesystem-folder",
                                  storage.string(),
                                  "--auth-type",
                                  "none",
                                  "--logging-level",
                                  "warning"};
    // The pointers refer to the strings in `args`, which must stay unchanged until the spawn; the
    // null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (scratch / "radicale.log").string();
    // Descriptor 1 is opened first and then copied to 2, so output and errors share one log.
    // O_APPEND keeps the earlier text when a second server starts with the same scratch folder.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Port 0 counts as a failed start. posix_spawn may leave the pid unspecified when it fails, so
    // it is set back to -1 here.
    if (port_ == 0 || posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Waits at most 600 × 50 ms, about 30 seconds plus the probes, so a server that never listens
    // cannot hang the test.
    for (int i = 0; pid_ > 0 && i < 600 && !testing::loopback_accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Radicale() { stop(); }

  bool running() const { return pid_ > 0 && testing::loopback_accepts(port_); }

  // Waiting for the exit matters as much as the signal: when this returns, the process no longer
  // writes to the storage folder and leaves no zombie. Resetting the pid makes a second call, such
  // as the destructor's, do nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // The HTTP status of a request with a body, sent by curl as `user`.
  int request(const std::string& user, const std::string& method, const std::string& path, const std::string& body,
              const std::string& content_type) {
    // Each request overwrites the same body file, so requests on one object must run one after the
    // other.
    const auto file = scratch_ / "body";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before curl opens it.
    std::ofstream(file, std::ios::binary) << body;
    // The response body is dropped and only the status code is printed, ready for atoi.
    // --data-binary keeps the CRLF line ends that -d would strip from a file. The result is -1
    // when there is no output to read.
    auto out = testing::program_output({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", user + ":x", "-X",
                                        method, "-H", "Content-Type: " + content_type, "--data-binary",
                                        "@" + file.string(),
                                        "http://127.0.0.1:" + std::to_string(port_) + path});
    return out ? std::atoi(out->c_str()) : -1;
  }

 private:
  stdfs::path scratch_;
  int port_;
  // Stays -1 while there is no child. stop() must test for that first, since kill with pid -1
  // would signal every process the user may signal.
  pid_t pid_ = -1;
};

// This goes into an XML body unescaped, so it must hold no '<' or '&'. An XML parser turns its
// CRLF line ends into LF before Radicale sees the text.
const std::string berlin_zone =
    "BEGIN:VCALENDAR\r\nPRODID:-//Test//EN\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "END:VTIMEZONE\r\nEND:VCALENDAR\r\n";

// `name` is inserted as it stands and must already be valid XML text; `extra` holds whole property
// elements that go beside the display name.
std::string mkcalendar(std::string_view name, std::string_view extra = "") {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav" xmlns:I="http://apple.com/ns/ical/">
<D:set><D:prop><D:displayname>)" +
         std::string(name) + "</D:displayname>" + std::string(extra) + "</D:prop></D:set></C:mkcalendar>";
}

// The addressbook resource type is what makes this an address book; a MKCOL without it would ask
// for a plain collection.
std::string mkcol_book(std::string_view name) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<D:mkcol xmlns:D="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav"><D:set><D:prop>
<D:resourcetype><D:collection/><CR:addressbook/></D:resourcetype><D:displayname>)" +
         std::string(name) + "</D:displayname></D:prop></D:set></D:mkcol>";
}

// 201 reports a new resource and 204 a replaced one. The bool adds 0 or 1 to the counters of the
// test below.
bool created(int status) { return status == 201 || status == 204; }

// A vCard 3.0 card with a Base64 photo of 262,146 bytes (349,528 characters), as
// python3-vobject writes it.
std::string vobject_photo_card() {
  // Byte i of the photo is i % 253, so any offset can be checked without a copy, and a lost or
  // repeated byte shifts everything after it. The slash in the UID forces the photo's file name to
  // differ from the UID.
  const char* script = R"(
import sys, vobject
c = vobject.vCard()
c.add('uid').value = 'big/photo'
c.add('fn').value = 'Big Photo'
c.add('n').value = vobject.vcard.Name(family='Photo', given='Big')
p = c.add('photo'); p.encoding_param = 'b'; p.type_param = 'JPEG'
p.value = bytes(i % 253 for i in range(262146))
sys.stdout.write(c.serialize())
)";
  return testing::program_output({"/usr/bin/python3", "-c", script}).value_or("");
}

// The four vectors run in parallel: index i is the same collection in each, with an empty settings
// text for an address book.
struct Imported {
  std::vector<std::string> folders;             // vault folders
  std::vector<std::string> settings;            // calendar.yaml texts
  std::vector<std::vector<ImportItem>> items;   // per collection
  std::vector<Strings> reasons;                 // per collection
};

// Runs the whole import in its required order: find the folders, read those of one kind, name
// them, then convert their items. A failure while finding or reading ends the run, while a refused
// item only adds a reason and the rest go on.
Result<Imported, std::string> import(const stdfs::path& pick, CollectionKind kind) {
  auto found = radicale_collections(pick);
  if (!found) return fail(found.error());
  auto collections = read_radicale_collection(*found, kind);
  if (!collections) return fail(collections.error());
  Imported out;
  // All collections are named in one call because a suffix such as "-2" depends on the names
  // before it; names[i] belongs to collection i.
  const auto names = collection_folder_name(kind, *collections);
  for (std::size_t i = 0; i < collections->size(); ++i) {
    const auto& c = (*collections)[i];
    const auto folder = contracts::normalize_path(std::string(kind_root_folder(kind)) + "/" + names[i]);
    EXPECT_TRUE(folder);
    out.folders.push_back(*folder);
    out.settings.push_back(kind == CollectionKind::calendar ? collection_settings_yaml(c, names[i]) : "");
    // Added before the item loop, so a collection without items still has its entries and back()
    // refers to the current collection.
    out.items.emplace_back();
    out.reasons.emplace_back();
    // A new set for each collection, so one event stored in two calendars is imported in both.
    SeenUids seen;
    for (const auto& item : c.items) {
      auto r = import_collection_items(kind, *folder, item.name, item.bytes, seen);
      if (r) {
        out.items.back().push_back(std::move(*r));
      } else {
        out.reasons.back().push_back(item.name + ": " + r.error());
      }
    }
  }
  return out;
}

// The stored item files of a Radicale collection, without Radicale's own.
std::vector<stdfs::path> stored_items(const stdfs::path& collection) {
  // Names starting with a dot are Radicale's own, such as .Radicale.props. Directory iteration has
  // no fixed order; sorting gives the path order of RadicaleCollection::items, so the tests can
  // compare by index.
  std::vector<stdfs::path> out;
  for (const auto& entry : stdfs::directory_iterator(collection)) {
    if (entry.is_regular_file() && !entry.path().filename().string().starts_with('.')) out.push_back(entry.path());
  }
  std::ranges::sort(out);
  return out;
}

TEST(RadicalePeer, ImportOfWhatRadicaleStored) {
  // A missing program or sample folder fails the test instead of skipping it.
  ASSERT_TRUE(testing::program_available("/usr/bin/radicale")) << "radicale is needed (scripts/deps.txt)";
  const auto components = eds_tests() / "components";
  const auto vcards = eds_tests() / "vcards";
  ASSERT_TRUE(stdfs::is_directory(components) && stdfs::is_directory(vcards))
      << "reference files missing: run scripts/install-deps (" << eds_tests() << ")";
  const std::string big_card = vobject_photo_card();
  ASSERT_FALSE(big_card.empty()) << "python3-vobject is needed (scripts/deps.txt)";

  testing::TempDir dir;
  const auto storage = dir / "storage";
  {
    // The enclosing block ends the server's life before the import starts, so the storage folder
    // is at rest while it is read.
    Radicale radicale(storage, dir);
    ASSERT_TRUE(radicale.running()) << read_file(dir / "radicale.log");
    const std::string xml = "application/xml";
    // The slash tests both uses of the name: the vault folder becomes "Work-Team" while
    // displayName in the settings keeps "Work/Team".
    ASSERT_EQ(radicale.request("alice", "MKCALENDAR", "/alice/c1/",
                               mkcalendar("Work/Team", "<I:calendar-color>#3d6fb4ff</I:calendar-color>"
                                                       "<C:calendar-timezone>" + berlin_zone +
                                                       "</C:calendar-timezone>"),
                               xml),
              201);
    ASSERT_EQ(radicale.request("alice", "MKCALENDAR", "/alice/c2/", mkcalendar("Home"), xml), 201);
    // "home" differs from "Home" only in ASCII case. c2 comes before c3 in path order, so c3 is
    // the one that becomes "home-2".
    ASSERT_EQ(radicale.request("alice", "MKCALENDAR", "/alice/c3/", mkcalendar("home"), xml), 201);
    ASSERT_EQ(radicale.request("alice", "MKCOL", "/alice/book/", mkcol_book("Friends"), xml), 201);

    std::size_t events = 0;
    for (const auto& entry : stdfs::directory_iterator(components)) {
      // Most samples are bare items; a few are whole calendars already.
      std::string text = read_file(entry.path());
      if (!text.starts_with("BEGIN:VCALENDAR")) {
        text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n" + text + "END:VCALENDAR\r\n";
      }
      const auto name = entry.path().filename().string();
      // The sample's file name becomes the last part of the URL and so the name of the stored
      // item, which is compared further down.
      events += created(radicale.request("alice", "PUT", "/alice/c1/" + name, text, "text/calendar"));
    }
    // Radicale refuses a few (a UID repeated in one collection); the rest is compared below.
    EXPECT_GE(events, 15U);
    std::size_t cards = 0;
    for (const auto& entry : stdfs::directory_iterator(vcards)) {
      cards += created(radicale.request("alice", "PUT", "/alice/book/" + entry.path().filename().string(),
                                        read_file(entry.path()), "text/vcard"));
    }
    // Radicale refuses cards without FN, most of the "sorted" and "custom" ones.
    EXPECT_GE(cards, 10U);
    // Asserted rather than counted, because the photo checks below depend on this card being
    // stored.
    ASSERT_TRUE(created(radicale.request("alice", "PUT", "/alice/book/big.vcf", big_card, "text/vcard")));
  }

  const auto alice = storage / "collection-root/alice";
  // Without a cache folder on disk, the comparisons below would not show that the import leaves it
  // out.
  ASSERT_TRUE(stdfs::exists(alice / "book/.Radicale.cache")) << "Radicale keeps a cache beside the items";

  // With a single user, the storage folder, collection-root and the user's folder must all lead to
  // the same collections.
  for (const auto& pick : {storage, storage / "collection-root", alice}) {
    auto calendars = import(pick, CollectionKind::calendar);
    ASSERT_TRUE(calendars) << calendars.error();
    EXPECT_EQ(calendars->folders, (Strings{"Calendar/Work-Team", "Calendar/Home", "Calendar/home-2"})) << pick;
    EXPECT_EQ(calendars->settings,
              (Strings{"displayName: Work/Team\ncolor: '#3d6fb4ff'\ntimezone: Europe/Berlin\n", "displayName: Home\n",
                       "displayName: home\n"}));
    auto books = import(pick, CollectionKind::address_book);
    ASSERT_TRUE(books) << books.error();
    EXPECT_EQ(books->folders, Strings{"Contacts/Friends"});
  }

  auto one = import(alice / "c1", CollectionKind::calendar);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->folders, Strings{"Calendar/Work-Team"});

  // Calendar items: byte for byte as stored, under their stored names.
  EXPECT_EQ(one->reasons[0], Strings{});
  const auto stored_events = stored_items(alice / "c1");
  // Equal sizes are asserted first because the loop uses one index for both lists.
  ASSERT_EQ(one->items[0].size(), stored_events.size());
  for (std::size_t i = 0; i < stored_events.size(); ++i) {
    EXPECT_EQ(one->items[0][i].path, "Calendar/Work-Team/" + stored_events[i].filename().string());
    EXPECT_EQ(one->items[0][i].content, read_file(stored_events[i])) << stored_events[i];
  }

  // Cards: vCard 4.0; lines the upgrade does not touch stay as Radicale wrote them.
  auto book = import(alice / "book", CollectionKind::address_book);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->reasons[0], Strings{});
  const auto stored_cards = stored_items(alice / "book");
  ASSERT_EQ(book->items[0].size(), stored_cards.size());
  // These flags prove that both photo branches ran; otherwise the loop would pass even if neither
  // card had been stored.
  bool saw_big = false;
  bool saw_inline = false;
  for (std::size_t i = 0; i < stored_cards.size(); ++i) {
    const auto& item = book->items[0][i];
    const std::string stored = read_file(stored_cards[i]);
    auto card = vcard::parse_vcard(item.content);
    ASSERT_TRUE(card) << item.path;
    EXPECT_EQ(ical::property_text(card->properties, "VERSION"), "4.0") << item.path;
    auto original = ical::parse_content_lines(stored);
    ASSERT_TRUE(original);
    for (const auto& p : original->front().properties) {
      // The upgrade replaces VERSION and may rewrite parameters, as with TYPE=CELL, so only
      // properties without parameters are expected unchanged.
      if (p.name == "VERSION" || !p.parameters.empty()) continue;
      for (const auto& line : *p.raw_lines) EXPECT_NE(item.content.find(line + "\r\n"), std::string::npos) << line;
    }
    const auto uid = ical::property_text(card->properties, "UID").value_or("");
    if (uid == "big/photo") {
      saw_big = true;
      // The card keeps its stored name, while the photo is named after the UID, "big/photo" made
      // safe as "big-photo".
      EXPECT_EQ(item.path, "Contacts/Friends/big.vcf");
      ASSERT_TRUE(item.photo);
      EXPECT_EQ(item.photo->path, "Contacts/Friends/big-photo.jpg");
      ASSERT_EQ(item.photo->bytes.size(), 262'146U);
      // Steps of 997 make 263 checks over the whole photo. The expected value moves at each step,
      // starting 0, then 997 % 253 = 238, so a constant fill would fail.
      for (std::size_t k = 0; k < item.photo->bytes.size(); k += 997) ASSERT_EQ(item.photo->bytes[k], k % 253);
      EXPECT_EQ(vcard::vcard_photo_uri(card->properties), "Contacts/Friends/big-photo.jpg");
    } else if (uid == "photo-1") {
      saw_inline = true;
      EXPECT_FALSE(item.photo);
      // The inline photo becomes a data: URI carrying the same bytes as the sample file.
      auto sample = vcard::parse_vcard(read_file(vcards / "photo-1.vcf"));
      ASSERT_TRUE(sample);
      const auto expected = vcard::vcard_photo_uri(sample->properties);
      const auto uri = vcard::vcard_photo_uri(card->properties);
      ASSERT_TRUE(uri && expected);
      // In a data: URI the payload follows the first comma. Decoded bytes are compared, so a
      // difference in how the Base64 is written does not matter.
      const auto comma = uri->find(',');
      auto bytes = codec::decode_base64(uri->substr(comma + 1));
      auto expected_bytes = codec::decode_base64(expected->substr(expected->find(',') + 1));
      ASSERT_TRUE(bytes && expected_bytes);
      EXPECT_EQ(*bytes, *expected_bytes);
      // Media type and encoding now stand inside the URI, so the old ENCODING and TYPE parameters
      // must be gone.
      EXPECT_EQ(ical::find_property(card->properties, "PHOTO")->parameters, std::vector<ical::Parameter>{});
    } else {
      EXPECT_FALSE(item.photo);
    }
  }
  EXPECT_TRUE(saw_big && saw_inline);

  // A second user: picks above the users' folders are refused, each user's folder works.
  {
    // Starts again on the same storage, so alice's collections stay and bob's folder is added
    // beside hers.
    Radicale radicale(storage, dir);
    ASSERT_TRUE(radicale.running()) << read_file(dir / "radicale.log");
    ASSERT_EQ(radicale.request("bob", "MKCOL", "/bob/contacts/", mkcol_book("Bob's"), "application/xml"), 201);
  }
  const std::string several = "that folder holds several Radicale users (alice, bob); pick one user's folder";
  for (const auto& pick : {storage, storage / "collection-root"}) {
    auto r = import(pick, CollectionKind::calendar);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), several);
  }
  // Bob has only an address book. Asking for calendars succeeds with an empty list, because a
  // collection was found even though it is of the other kind.
  auto bob = import(storage / "collection-root/bob", CollectionKind::calendar);
  ASSERT_TRUE(bob);
  EXPECT_TRUE(bob->folders.empty());
  auto bob_books = import(storage / "collection-root/bob", CollectionKind::address_book);
  ASSERT_TRUE(bob_books);
  // The apostrophe is allowed in a vault folder name and stays.
  EXPECT_EQ(bob_books->folders, Strings{"Contacts/Bob's"});
}

}  // namespace
}  // namespace nimbrel::davimport
