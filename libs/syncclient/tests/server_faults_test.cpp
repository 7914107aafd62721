// A server (or a cache or proxy before it) that answers wrongly: an entry that is not the
// version its journal names, a chunk whose bytes are not its name's, a manifest that does not
// read. Each costs its own path or its own cycle, is said for what it is, and mends itself
// once the server answers right again.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "libs/syncclient/tests/copy_fixture.h"

namespace nimbrel::syncclient {
namespace {

using namespace testing;
using fakeserver::Fault;

// A rewrite of the server's answer that applies only while `on` holds.
Fault fault_while(std::shared_ptr<std::atomic<bool>> on, std::function<std::string(std::string)> change) {
  return Fault::rewrite([on = std::move(on), change = std::move(change)](std::string body) {
    return on->load() ? change(std::move(body)) : body;
  });
}

std::string served_entry(World& world, const std::string& path) {
  auto entry = run(world.api->file(path));
  EXPECT_TRUE(entry && *entry);
  const Remote& r = **entry;
  std::string chunks;
  for (const auto& c : r.chunks) {
    if (!chunks.empty()) chunks += ",";
    chunks += R"({"hash":")" + c.hash.as_str() + R"(","size":)" + std::to_string(c.size) + "}";
  }
  return R"({"rev":)" + std::to_string(r.rev) + R"(,"hash":")" + r.hash.as_str() + R"(","size":)" +
         std::to_string(r.size) + R"(,"chunks":[)" + chunks + "]}";
}

std::optional<SyncedFile> recorded_base(DeviceCopy& copy, const std::string& path) {
  return *run(copy.client().sync_state.file_record(path));
}

std::vector<SkippedPath> shown_skipped(DeviceCopy& copy) {
  const auto skipped = copy.client().status().skipped;
  return skipped ? skipped->paths : std::vector<SkippedPath>{};
}

// GET files/{path} answers an entry that is not the one the manifest's change names: nothing
// is written or recorded for it, the status names it as skipped, every later cycle refuses it
// again, and the right answer brings the file.
TEST(ServerFaults, AnEntryOtherThanItsChangeIsRefused) {
  struct Case {
    std::string name;
    // The entry served for notes/a.md, made from the world once both versions are in place.
    std::function<std::string(World&, const std::string& older_a)> served;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"an older version of the file", [](World&, const std::string& older) { return older; }, "older version"},
      {"another file's entry", [](World& w, const std::string&) { return served_entry(w, "b.md"); }, "older version"},
      // A later revision, but the journal gave it to another file.
      {"another file's later entry", [](World& w, const std::string&) { return served_entry(w, "z.md"); },
       "another file's entry"},
      {"other content at the change's revision",
       [](World& w, const std::string&) {
         std::string own = served_entry(w, "notes/a.md");
         const std::string other = served_entry(w, "b.md");
         const auto hash_of = [](const std::string& body) { return body.substr(body.find("\"hash\":\"") + 8, 64); };
         const std::string from = hash_of(own), to = hash_of(other);
         for (auto at = own.find(from); at != std::string::npos; at = own.find(from)) own.replace(at, 64, to);
         return own;
       },
       "other content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    Other other{world};
    other.put("notes/a.md", "first text");
    const std::string older = served_entry(world, "notes/a.md");
    other.put("b.md", "another file");
    other.put("notes/a.md", "second text");
    other.put("z.md", "after it");
    const std::uint64_t a_rev = (*run(world.api->file("notes/a.md")))->rev;
    auto stale = std::make_shared<std::atomic<bool>>(true);
    const std::string served = c.served(world, older);
    world.inject("GET", "files/notes/a\\.md", fault_while(stale, [served](std::string) { return served; }), 0);

    DeviceCopy a(world, "alpha");
    for (int cycle = 0; cycle < 2; ++cycle) {
      auto r = a.cycle();
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(a.exists("notes/a.md")) << cycle;
      EXPECT_FALSE(recorded_base(a, "notes/a.md")) << cycle;
      EXPECT_EQ(a.read("b.md"), "another file");
      EXPECT_EQ(a.read("z.md"), "after it");
      const auto shown = shown_skipped(a);
      ASSERT_EQ(shown.size(), 1u) << cycle;
      EXPECT_EQ(shown[0].path, "notes/a.md");
      EXPECT_NE(shown[0].reason.find(c.reason), std::string::npos) << shown[0].reason;
    }

    stale->store(false);
    auto mended = a.cycle();
    ASSERT_TRUE(mended) << mended.error();
    EXPECT_EQ(a.read("notes/a.md"), "second text");
    ASSERT_TRUE(recorded_base(a, "notes/a.md"));
    EXPECT_EQ(recorded_base(a, "notes/a.md")->rev, a_rev);
    EXPECT_TRUE(shown_skipped(a).empty());
    EXPECT_TRUE(run(a.client().sync_state.skip_notes())->empty());
  }
}

// A change that moved on between the manifest and the entry is no fault: the later entry is
// taken, and the journal's next page names it.
TEST(ServerFaults, ALaterEntryThanTheChangeIsTaken) {
  World world;
  Other other{world};
  other.put("a.md", "first");
  auto once = std::make_shared<std::atomic<bool>>(false);
  // The moment the device reads the manifest, another device writes again.
  world.inject("GET", "manifest", Fault::rewrite([&other, once](std::string body) {
                 if (!once->exchange(true)) other.put("a.md", "second");
                 return body;
               }),
               1);
  DeviceCopy a(world, "alpha");
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(a.read("a.md"), "second");
  EXPECT_TRUE(shown_skipped(a).empty());
  ASSERT_TRUE(a.cycle());
  EXPECT_EQ(recorded_base(a, "a.md")->rev, other.latest());
}

// One chunk whose bytes are not its name's: its file is skipped with that reason, the pages
// after it still arrive, and the next cycle fetches it once the server sends it whole.
TEST(ServerFaults, ADamagedChunkSkipsItsFileAndThePullGoesOn) {
  World world;
  Other other{world};
  world.server.with_model([](fakeserver::Model& m) { m.page_size = 3; });
  for (int i = 0; i < 3; ++i) other.put("before" + std::to_string(i) + ".md", "before " + std::to_string(i));
  other.put("damaged.bin", random_bytes(3000, 7));
  for (int i = 0; i < 7; ++i) other.put("after" + std::to_string(i) + ".md", "after " + std::to_string(i));
  const auto chunk = (*run(world.api->file("damaged.bin")))->chunks.at(0).hash.as_str();
  auto damaged = std::make_shared<std::atomic<bool>>(true);
  world.inject("GET", "chunks/" + chunk, fault_while(damaged, [](std::string body) {
                 body[0] = static_cast<char>(body[0] ^ 0x20);
                 return body;
               }),
               0);

  DeviceCopy a(world, "alpha");
  for (int cycle = 0; cycle < 2; ++cycle) {
    auto r = a.cycle();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(a.exists("damaged.bin"));
    EXPECT_FALSE(recorded_base(a, "damaged.bin"));
    EXPECT_EQ(a.read("after6.md"), "after 6");
    EXPECT_EQ(*run(a.client().sync_state.load_applied_rev()), other.latest());
    const auto shown = shown_skipped(a);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].path, "damaged.bin");
    EXPECT_EQ(shown[0].reason, "chunk " + chunk + " came back with other bytes");
  }

  damaged->store(false);
  ASSERT_TRUE(a.cycle());
  EXPECT_EQ(a.read("damaged.bin"), random_bytes(3000, 7));
  EXPECT_TRUE(recorded_base(a, "damaged.bin"));
  EXPECT_TRUE(shown_skipped(a).empty());
}

// A manifest the server answered but that does not read is the server's fault, not a network
// that cannot be reached; nothing of it is applied.
TEST(ServerFaults, AGarbledManifestIsTheServersFault) {
  World world;
  Other other{world};
  other.put("a.md", "text");
  world.inject("GET", "manifest", Fault::trailing_bytes("}"), 1);
  DeviceCopy a(world, "alpha");
  auto r = a.cycle();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SyncError::Kind::server);
  EXPECT_EQ(r.error().status, 200);
  EXPECT_EQ(a.client().status().last_error, r.error().message());
  EXPECT_NE(r.error().message().find("cannot read"), std::string::npos) << r.error();
  EXPECT_FALSE(a.exists("a.md"));
  ASSERT_TRUE(a.cycle());
  EXPECT_EQ(a.read("a.md"), "text");
}

}  // namespace
}  // namespace nimbrel::syncclient
