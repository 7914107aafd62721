/*
 * Checks how links and files reach a running instance: from a second start's command line, from
 * the deep-link service's event and from the start-up walk over the arguments. The handlers sort
 * the input and pass it, with the state, to the two hooks, which here append to links and files;
 * windows_shown tells whether the window was raised. A lone link on a command line belongs to the
 * deep-link service and several arguments belong to the walk, so the tables for both must be kept
 * in step or a link is lost or handed on twice.
 */
#include "app/desktop/single_instance.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/tests/fake_desktop_handle.h"
#include "testing/temp_dir.h"

namespace nimbrel::app::desktop {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// An opaque stand-in: the handlers only pass the state on to the hooks.
SharedState stand_in_state() {
  // There is no AppState at this address, so the deleter does nothing and the pointer may be
  // copied and compared but not dereferenced.
  return std::shared_ptr<AppState>(reinterpret_cast<AppState*>(0x10), [](AppState*) {});
}

// Runs a test inside a folder that holds a file, a folder, links and a file whose relative
// name looks like a link with one slash; the running instance's relative names start there.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(folder / "note.md") << "x";
    fs::create_directory(folder / "notes");
    // The colon is part of the folder's name. With "today" inside it, "nimbrel:/today" is the
    // relative path of an existing file, which lets a case show that one slash doesn't make a
    // link.
    fs::create_directory(folder / "nimbrel:");
    std::ofstream(folder / "nimbrel:" / "today") << "x";
    fs::create_symlink(folder / "note.md", folder / "link.md");
    fs::create_symlink(folder / "missing.md", folder / "dangling.md");
    // Saved before the change, since the current folder belongs to the whole process. TearDown
    // goes back to it before the temporary folder is removed.
    previous_ = fs::current_path();
    fs::current_path(folder.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  DesktopHooks recording_hooks() {
    DesktopHooks hooks;
    hooks.handle_deep_link = [this](SharedState state, std::string link) {
      // Both hooks check that they get the very state the handle was given.
      EXPECT_EQ(state, state_);
      links.push_back(std::move(link));
    };
    hooks.copy_to_intake = [this](SharedState state, std::string path) {
      EXPECT_EQ(state, state_);
      files.push_back(std::move(path));
    };
    return hooks;
  }
  std::unique_ptr<testing::FakeDesktopHandle> make_handle(bool with_state = true) {
    auto handle = std::make_unique<testing::FakeDesktopHandle>(recording_hooks(), context_.get_executor());
    if (with_state) handle->manage_state(state_);
    return handle;
  }

  nimbrel::testing::TempDir folder;
  Strings links;
  Strings files;

 private:
  // Never run by these tests; it is here for the executor that a handle needs.
  boost::asio::io_context context_;
  SharedState state_ = stand_in_state();
  fs::path previous_;
};

TEST_F(SingleInstance, SecondStartHandsOnItsArgumentsAndShowsTheWindow) {
  const std::string absolute_note = (folder / "note.md").string();
  struct Case {
    const char* name;
    Strings arguments;  // after the program's path
    Strings links;
    Strings files;
    int windows;
  };
  const Case cases[] = {
      {"no arguments", {}, {}, {}, 1},
      {"hidden alone", {"--hidden"}, {}, {}, 0},
      {"hidden with another option", {"--hidden", "-v"}, {}, {}, 0},
      {"hidden with a bare dash", {"-", "--hidden"}, {}, {}, 0},
      {"hidden and a file", {"--hidden", "note.md"}, {}, {"note.md"}, 1},
      {"hidden and an empty argument", {"--hidden", ""}, {}, {}, 1},
      {"a lone link comes through the deep-link service", {"nimbrel://today"}, {}, {}, 1},
      {"two links, in order", {"nimbrel://b", "nimbrel://a"}, {"nimbrel://b", "nimbrel://a"}, {}, 1},
      {"a link and hidden", {"nimbrel://today", "--hidden"}, {"nimbrel://today"}, {}, 1},
      {"the bare link prefix is a link", {"nimbrel://", "-v"}, {"nimbrel://"}, {}, 1},
      {"links, options and files mixed",
       {"note.md", "--x", "nimbrel://a", absolute_note, "notes"},
       {"nimbrel://a"},
       {"note.md", absolute_note},
       1},
      {"a folder", {"notes"}, {}, {}, 1},
      {"a missing file", {"absent.md"}, {}, {}, 1},
      {"a symbolic link to a file", {"link.md"}, {}, {}, 1},
      {"a dangling symbolic link", {"dangling.md"}, {}, {}, 1},
      {"an empty argument", {""}, {}, {}, 1},
      {"one slash after the scheme is a path", {"nimbrel:/today"}, {}, {"nimbrel:/today"}, 1},
      {"the prefix is compared in lower case", {"NIMBREL://today", "x"}, {}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    links.clear();
    files.clear();
    auto handle = make_handle();
    Strings command_line = {"/usr/bin/nimbrel"};
    command_line.insert(command_line.end(), c.arguments.begin(), c.arguments.end());
    // The second start's folder is given as one that holds none of these files. "note.md" is still
    // found, so relative names are looked up from this process's current folder.
    on_second_instance(*handle, command_line, "/elsewhere");
    EXPECT_EQ(links, c.links);
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(handle->windows_shown, c.windows);
  }
}

TEST_F(SingleInstance, WithoutStateOnlyTheWindowComesUp) {
  auto handle = make_handle(false);
  on_second_instance(*handle, Strings{"nimbrel", "nimbrel://a", "nimbrel://b", "note.md"}, "");
  // This call adds nothing to the count: without a state "--hidden" is still obeyed, so the total
  // of 1 comes from the call above.
  on_second_instance(*handle, Strings{"nimbrel", "--hidden"}, "");
  EXPECT_TRUE(links.empty());
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(handle->windows_shown, 1);
}

// With neither hook set, links and files are passed over, and the command line and the event each
// still raise the window once.
TEST_F(SingleInstance, EmptyHookSlotsAreSkipped) {
  boost::asio::io_context context;
  testing::FakeDesktopHandle handle({}, context.get_executor());
  handle.manage_state(stand_in_state());
  on_second_instance(handle, Strings{"nimbrel", "nimbrel://a", "note.md", "nimbrel://b"}, "");
  on_deep_link_event(handle, R"(["nimbrel://a"])");
  EXPECT_EQ(handle.windows_shown, 2);
}

TEST_F(SingleInstance, StartUpWalkLeavesTheWindowAlone) {
  auto handle = make_handle();
  // Unlike on_second_instance, this takes the arguments without the program's path, so the first
  // element is already handled.
  handle_arguments(*handle, handle->state(), Strings{"nimbrel://x", "note.md"});
  EXPECT_EQ(links, Strings{"nimbrel://x"});
  EXPECT_EQ(files, Strings{"note.md"});
  EXPECT_EQ(handle->windows_shown, 0);
}

TEST_F(SingleInstance, DeepLinkEventHandsOnEveryLinkOrNone) {
  struct Case {
    const char* payload;
    Strings links;
    int windows;
  };
  const Case cases[] = {
      {R"(["nimbrel://today"])", {"nimbrel://today"}, 1},
      {" [ \"NIMBREL://Today/x\" ,\n\t\"nimbrel://b\" ] \n", {"nimbrel://Today/x", "nimbrel://b"}, 1},
      {R"(["http://Example.com"])", {"http://example.com/"}, 1},
      {"[]", {}, 1},
      {"{}", {}, 0},
      {R"({"url": "nimbrel://a"})", {}, 0},
      {R"("nimbrel://a")", {}, 0},
      {R"(["nimbrel://a", "not a url"])", {}, 0},
      {R"(["nimbrel://a", 1])", {}, 0},
      {R"(["nimbrel://a", null])", {}, 0},
      {R"(["nimbrel://a", ["nimbrel://b"]])", {}, 0},
      {R"(["nimbrel://a"] x)", {}, 0},
      {R"(["nimbrel://a"]["nimbrel://b"])", {}, 0},
      {R"(["nimbrel://a",])", {}, 0},
      {R"(["nimbrel://a")", {}, 0},
      {"", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    links.clear();
    auto handle = make_handle();
    on_deep_link_event(*handle, c.payload);
    EXPECT_EQ(links, c.links);
    EXPECT_EQ(handle->windows_shown, c.windows);
  }
}

TEST(DeepLinkService, TakesOneNimbrelUrlAsTheWholeCommandLine) {
  struct Case {
    Strings command_line;
    Strings links;
  };
  const Case cases[] = {
      {{"nimbrel", "nimbrel://today"}, {"nimbrel://today"}},
      {{"nimbrel", "NIMBREL://Today/x"}, {"nimbrel://Today/x"}},
      {{"nimbrel", " nimbrel://today "}, {"nimbrel://today"}},
      {{"nimbrel", "nimbrel:today"}, {"nimbrel:today"}},
      {{"nimbrel", "http://today"}, {}},
      {{"nimbrel", "today"}, {}},
      {{"nimbrel", "nimbrel://a", "nimbrel://b"}, {}},
      {{"nimbrel", "nimbrel://a", "--hidden"}, {}},
      {{"nimbrel"}, {}},
      {{}, {}},
  };
  // The last case has no program path at all, so the function must check the size before it skips
  // the first element.
  for (const auto& c : cases) {
    EXPECT_EQ(deep_link_service_links(c.command_line), c.links) << ::testing::PrintToString(c.command_line);
  }
}

}  // namespace
}  // namespace nimbrel::app::desktop
