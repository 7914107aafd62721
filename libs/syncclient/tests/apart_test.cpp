// Two devices of one person changing the same page while apart, then syncing in turn: a
// rename against an edit, and one page renamed to two names.
#include <gtest/gtest.h>

#include <filesystem>

#include "libs/syncclient/client/conflict_copy.h"
#include "libs/syncclient/tests/copy_fixture.h"

namespace nimbrel::syncclient {
namespace apart_tests {
namespace {

using testing::DeviceCopy;
using testing::run;

const std::string PAGE = "# Page\n\nline one\nline two\nline three\n";

struct Apart {
  testing::World world;
  DeviceCopy laptop{world, "laptop"}, phone{world, "phone"};

  explicit Apart(const std::string& path, std::string_view text = PAGE) {
    world.put(path, text);
    sync(laptop);
    sync(phone);
  }
  static void sync(DeviceCopy& device) {
    auto cycle = device.cycle();
    ASSERT_TRUE(cycle) << cycle.error();
  }
  // The store's own rename, as the window's does it.
  static void rename_in_store(DeviceCopy& device, const std::string& from, const std::string& to) {
    auto moved = run(device.registry().rename(device.client().vault, from, to, vaultstore::WriteIntent{}));
    ASSERT_TRUE(moved) << moved.error().message();
  }
  // The files of the server's vault.
  std::vector<std::string> server_paths() {
    return world.server.with_model([&](fakeserver::Model& m) {
      std::vector<std::string> out;
      for (const auto& [path, file] : m.vault(world.vault_text).files)
        if (!path.starts_with(".nimbrel")) out.push_back(path);
      return out;
    });
  }
  std::optional<std::string> on_server(const std::string& path) {
    return world.server.with_model([&](fakeserver::Model& m) { return m.file_bytes(world.vault_text, path); });
  }
};

std::vector<std::string> files_of(const DeviceCopy& device) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(device.root())) {
    const std::string path = std::filesystem::relative(e.path(), device.root()).generic_string();
    if (e.is_regular_file() && !path.starts_with(".nimbrel")) out.push_back(path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Apart, ARenameOnOneSideAndAnEditOnTheOtherLeaveOnePageAtTheNewNameWithTheEdit) {
  struct Case {
    const char* from;
    const char* to;
    bool editor_first;
  };
  const std::string edited = "# Page\n\nline one, from the phone\nline two\nline three\n";
  for (const Case& k : {Case{"Page.md", "Renamed.md", true}, Case{"Page.md", "Renamed.md", false},
                        Case{"Notes.md", "notes.md", true}, Case{"Notes.md", "notes.md", false}}) {
    SCOPED_TRACE(std::string(k.from) + " -> " + k.to + (k.editor_first ? ", the editor first" : ", the renamer first"));
    Apart a(k.from);
    std::filesystem::rename(a.laptop.root() / k.from, a.laptop.root() / k.to);
    a.phone.write(k.from, edited);
    if (k.editor_first) {
      a.sync(a.phone);
      a.sync(a.laptop);
    } else {
      a.sync(a.laptop);
      a.sync(a.phone);
    }
    a.sync(a.laptop);
    a.sync(a.phone);

    for (DeviceCopy* device : {&a.laptop, &a.phone}) {
      EXPECT_EQ(files_of(*device), std::vector<std::string>{k.to}) << device->client().device_name;
      EXPECT_EQ(device->read(k.to), edited) << device->client().device_name;
      EXPECT_EQ(device->client().status().conflicts, 0u);
      EXPECT_EQ(device->client().status().state, CopyState::synced);
    }
    EXPECT_EQ(a.server_paths(), std::vector<std::string>{k.to});
    EXPECT_EQ(a.on_server(k.to), edited);
  }
}

// Where both changed the content and the server cannot merge it, the other side's version is
// kept beside the renamed file, as a conflict copy its device counts and names.
TEST(Apart, ARenamedAndEditedFileAgainstAnEditKeepsTheEditBesideTheNewName) {
  for (const bool editor_first : {true, false}) {
    SCOPED_TRACE(editor_first ? "the editor first" : "the renamer first");
    Apart a("img.png", "v1");
    a.rename_in_store(a.laptop, "img.png", "pic.png");
    a.laptop.write("pic.png", "laptop's");
    a.phone.write("img.png", "phone's");
    DeviceCopy& first = editor_first ? a.phone : a.laptop;
    DeviceCopy& second = editor_first ? a.laptop : a.phone;
    a.sync(first);
    a.sync(second);
    a.sync(first);
    a.sync(second);

    // The second to sync met the other's change, and kept its own version beside the file.
    const auto status = second.client().status();
    ASSERT_EQ(status.conflicts, 1u);
    ASSERT_EQ(status.conflict_copies.size(), 1u);
    const std::string copy = status.conflict_copies[0];
    EXPECT_TRUE(copy.starts_with("pic (conflict from " + second.client().device_name)) << copy;
    EXPECT_EQ(second.read(copy), editor_first ? "laptop's" : "phone's");
    for (DeviceCopy* device : {&a.laptop, &a.phone}) {
      EXPECT_EQ(files_of(*device), (std::vector<std::string>{copy, "pic.png"})) << device->client().device_name;
      EXPECT_EQ(device->read("pic.png"), editor_first ? "phone's" : "laptop's");
    }
    EXPECT_EQ(a.server_paths(), (std::vector<std::string>{copy, "pic.png"}));
  }
}

TEST(Apart, OnePageRenamedToTwoNamesKeepsTheFirstNameWithBothEditsAndNamesTheOther) {
  for (const bool laptop_first : {true, false}) {
    SCOPED_TRACE(laptop_first ? "the laptop first" : "the phone first");
    Apart a("Page.md");
    a.rename_in_store(a.laptop, "Page.md", "A.md");
    a.laptop.write("A.md", "# Page\n\nline one\nline two\nline three, from the laptop\n");
    a.rename_in_store(a.phone, "Page.md", "B.md");
    a.phone.write("B.md", "# Page\n\nline one, from the phone\nline two\nline three\n");
    DeviceCopy& first = laptop_first ? a.laptop : a.phone;
    DeviceCopy& second = laptop_first ? a.phone : a.laptop;
    const std::string kept = laptop_first ? "A.md" : "B.md";
    const std::string dropped = laptop_first ? "B.md" : "A.md";
    a.sync(first);
    a.sync(second);
    a.sync(first);

    const std::string both = "# Page\n\nline one, from the phone\nline two\nline three, from the laptop\n";
    for (DeviceCopy* device : {&a.laptop, &a.phone}) {
      EXPECT_EQ(files_of(*device), std::vector<std::string>{kept}) << device->client().device_name;
      EXPECT_EQ(device->read(kept), both) << device->client().device_name;
    }
    EXPECT_EQ(a.server_paths(), std::vector<std::string>{kept});
    EXPECT_EQ(second.client().status().rename_conflicts, (std::vector<RenameConflict>{{kept, dropped}}));
    EXPECT_TRUE(first.client().status().rename_conflicts.empty());
  }
}

}  // namespace
}  // namespace apart_tests
}  // namespace nimbrel::syncclient
