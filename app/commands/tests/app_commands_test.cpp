/*
 * Runs the app commands by name against a state built in a temporary setting, with and without a
 * desktop shell, and checks both the answers and what reached the shell. Tests that need a shell
 * replace the fixture's state with one holding a fake handle, which records opened targets and
 * notifications and can be told to fail. The notification and line-escaping tests skip the
 * commands and call the desktop functions directly.
 */
#include "app/commands/app_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <fstream>


#include "app/state/app_state.h"
#include "app/desktop/desktop_services.h"
#include "app/desktop/notifications.h"
#include "app/desktop/tests/fake_desktop_handle.h"
#include "app/commands/run_command.h"
#include "app/state/tests/state_test_support.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::app::commands {
namespace {

using desktop::DesktopServices;
using desktop::NotificationLinks;
using desktop::one_line_text;
using desktop::show_notification;

// Serves the notification tests that need no state. Each call is recorded before its failure is
// looked at, so a refused call still shows up in the lists.
class FakeDesktop final : public DesktopServices {
 public:
  std::string version() const override { return "2.3.4"; }
  std::optional<std::string> scheme_error() const override { return scheme_failure; }
  Result<void, std::string> open(const std::string& target) override {
    opened.push_back(target);
    if (open_failure) return fail(*open_failure);
    return {};
  }
  Result<void, std::string> show_notification(std::int32_t id, const std::string& title,
                                              const std::string& body) override {
    shown.push_back({id, title + "|" + body});
    if (notify_failure) return fail(*notify_failure);
    return {};
  }

  // Unset means success; a text set here makes the matching call fail with it.
  std::optional<std::string> scheme_failure, open_failure, notify_failure;
  std::vector<std::string> opened;
  std::vector<std::pair<std::int32_t, std::string>> shown;
};

using FakeHandle = desktop::testing::FakeDesktopHandle;

// The desktop shell: `state` is made anew with this handle as its desktop.
struct WithDesktop {
  // Declared before the handle, which takes this context's executor while it is being constructed.
  boost::asio::io_context context;
  std::shared_ptr<FakeHandle> desktop = std::make_shared<FakeHandle>(desktop::DesktopHooks{}, context.get_executor());
  WithDesktop(nimbrel::app::testing::StateFixture& fixture, SharedState& state) {
    desktop->version_text = "2.3.4";
    // The desktop has to be in the fixture before make(), which builds the new state from it. The
    // state made earlier is replaced, so tests create this first and fill the registry afterwards;
    // records written before would go to the old state.
    fixture.desktop = desktop;
    state = fixture.make();
  }
};

class AppCommandTest : public ::testing::Test {
 protected:
  CommandResult run(std::string_view name, const char* args) {
    return fixture.wait(run_command(state, name, nlohmann::json::parse(args)));
  }
  // Declared before the state, which is made from it.
  nimbrel::app::testing::StateFixture fixture;
  SharedState state = fixture.make();
};

TEST_F(AppCommandTest, AppInfoWithoutADesktopShell) {
  const auto info = run("app_info", "{}");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["version"], "0.1.1");
  EXPECT_EQ((*info)["platform"], "linux");
  EXPECT_EQ((*info)["fixture"], false);
  EXPECT_FALSE(info->contains("schemeError"));
  // The four keys are version, platform, fixture and buildHash. Without an error schemeError is
  // left out rather than sent as null.
  EXPECT_EQ(info->size(), 4u);
  // The digest of this very test program, as sha256sum sees it.
  char self[4096];
  // readlink puts no terminator after the path, so the length n is what bounds the string built
  // from it.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const auto reference = nimbrel::testing::program_output({"sha256sum", std::string(self, n)});
  ASSERT_TRUE(reference);
  // sha256sum prints the digest as 64 hex characters and then the file name, so the first 64 are
  // compared.
  EXPECT_EQ((*info)["buildHash"], reference->substr(0, 64));
}

// The executable is hashed once: later calls take the digest kept under its identity.
TEST_F(AppCommandTest, AppInfoHashesTheExecutableOnce) {
  nimbrel::testing::TempDir cache;
  nimbrel::testing::ScopedEnv in_cache("XDG_CACHE_HOME", cache.path().string());
  state = fixture.make();  // the state reads the environment once
  const auto first = run("app_info", "{}");
  ASSERT_TRUE(first);
  const auto kept = cache / "app.nimbrel.Nimbrel" / "build-hash";
  const std::string hash = (*first)["buildHash"];
  std::ifstream in(kept);
  // The kept line ends with a space and the digest; what stands before them is the executable's
  // identity.
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  ASSERT_TRUE(line.ends_with(" " + hash)) << line;
  // Were the file read again, this could not come back.
  const std::string stand_in(64, 'f');
  // Everything but the last 64 characters is kept, so the identity still matches and only the
  // digest differs. The stream is a temporary and closes at the end of this statement, so the new
  // line is on disk before the second call.
  std::ofstream(kept, std::ios::trunc) << line.substr(0, line.size() - 64) << stand_in << "\n";
  const auto second = run("app_info", "{}");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["buildHash"], stand_in);
}

TEST_F(AppCommandTest, AppInfoWithADesktopShellReportsItsVersionAndSchemeError) {
  WithDesktop shell(fixture, state);
  auto info = run("app_info", "[]");
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["version"], "2.3.4");
  EXPECT_FALSE(info->contains("schemeError"));
  // Changed on the live handle without making the state anew: the second answer shows that the
  // error is asked for on each call.
  shell.desktop->scheme_failure = "no handler registry";
  info = run("app_info", "{}");
  EXPECT_EQ((*info)["schemeError"], "no handler registry");
}

TEST_F(AppCommandTest, AppInfoSendsHeldEventsOnce) {
  // Held and not yet sent, as the empty sink shows. The first app_info releases the event and the
  // second finds nothing left to send.
  state->intake.emit_or_hold({{"type", "deepLink"}, {"url", "nimbrel://sync"}});
  EXPECT_TRUE(fixture.sink->take().empty());
  ASSERT_TRUE(run("app_info", "{}"));
  const auto sent = fixture.sink->take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["url"], "nimbrel://sync");
  ASSERT_TRUE(run("app_info", "{}"));
  EXPECT_TRUE(fixture.sink->take().empty());
}

TEST_F(AppCommandTest, QrScanIsAlwaysUnavailable) {
  // With a desktop present, the refusal cannot be put down to a missing shell.
  WithDesktop shell(fixture, state);
  EXPECT_EQ(run("qr_scan", "{}").error(),
            ShellError::unavailable("this device has no QR scanner; paste the text under the QR instead"));
}

TEST_F(AppCommandTest, NotifyLinksMustBeNimbrelLinks) {
  WithDesktop shell(fixture, state);
  // Each value carries its own JSON quotes, since it is pasted into the arguments as text. The
  // prefix must match exactly: another case, a single slash or no slashes are all refused, and so
  // is an empty string, unlike null.
  for (const char* open : {R"("NIMBREL://sync")", R"("nimbrel:/sync")", R"("https://x")", R"("")", R"("nimbrel:")"}) {
    const auto answer = run("notify", (std::string(R"({"title": "T", "body": "B", "open": )") + open + "}").c_str());
    ASSERT_FALSE(answer) << open;
    EXPECT_EQ(answer.error(), ShellError::bad_request("open must be a nimbrel:// link")) << open;
  }
  EXPECT_TRUE(shell.desktop->notifications.empty());
  // The bare prefix with nothing after it is accepted, as are a null and an absent link.
  for (const char* args : {R"({"title": "T", "body": "B", "open": "nimbrel://"})",
                           R"({"title": "T", "body": "B", "open": "nimbrel://messages"})",
                           R"({"title": "T", "body": "B", "open": null})", R"(["T", "B"])"}) {
    const auto answer = run("notify", args);
    ASSERT_TRUE(answer) << args << ": " << answer.error();
    EXPECT_EQ(*answer, nlohmann::json::object());
  }
  ASSERT_EQ(shell.desktop->notifications.size(), 4u);
  EXPECT_EQ(shell.desktop->notifications[1].title + "|" + shell.desktop->notifications[1].body, "T|B");
  // The second accepted call is the one for messages. The id after it has no link, because the
  // later two calls gave none.
  const std::int32_t second = shell.desktop->notifications[1].id;
  EXPECT_EQ(shell.desktop->notification_links().link_of(second), "nimbrel://messages");
  EXPECT_EQ(shell.desktop->notification_links().link_of(second + 1), std::nullopt);
}

TEST(Notifications, TheHundredAndFirstEvictsTheOldest) {
  FakeDesktop desktop;
  NotificationLinks links;
  // Ids count up from 1, and 100 links are kept at most. The 101st pushes out id 1, which leaves 2
  // to 101.
  for (int i = 1; i <= 101; ++i) {
    ASSERT_TRUE(show_notification(&desktop, links, "T", "B", "nimbrel://n/" + std::to_string(i)));
  }
  const auto ids = links.ids();
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.front(), 2);
  EXPECT_EQ(ids.back(), 101);
  EXPECT_EQ(links.link_of(101), "nimbrel://n/101");
}

TEST(Notifications, ARefusalIsAnInternalErrorAndKeepsTheEntry) {
  FakeDesktop desktop;
  desktop.notify_failure = "no notification daemon";
  NotificationLinks links;
  const auto shown = show_notification(&desktop, links, "T", "B", "nimbrel://sync");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), ShellError::internal("notification: no notification daemon"));
  // The link stays although nothing was shown, and id 1 is used up: the next notification gets 2
  // even after a failure.
  EXPECT_EQ(links.link_of(1), "nimbrel://sync");
  EXPECT_EQ(links.next_id(), 2);
}

TEST_F(AppCommandTest, OpenExternalHandsAllowedTargetsToTheShell) {
  WithDesktop shell(fixture, state);
  const auto vault = fixture.dir / "notes";
  // The folder sub is created but a.md is not, so the page below is accepted by where it lies and
  // not because it exists.
  std::filesystem::create_directories(vault / "sub");
  VaultRecord record;
  record.id = nimbrel::app::testing::ulid("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  record.local_path = vault.string();
  state->registry.write().value()->push_back(record);
  const std::string page = (vault / "sub" / "a.md").string();

  for (const std::string& target : {std::string("https://example.org/x?y=1"), std::string("HTTP://example.org"),
                                   std::string("mailto:ada@example.org"), page, vault.string()}) {
    const auto answer = fixture.wait(run_command(state, "open_external", {{"target", target}}));
    ASSERT_TRUE(answer) << target << ": " << answer.error();
    EXPECT_EQ(*answer, nlohmann::json::object());
  }
  // The vault's own folder counts as inside the vault, and its path arrives unaltered.
  EXPECT_EQ(shell.desktop->opened.back(), vault.string());
  shell.desktop->open_failure = "no application handles this";
  EXPECT_EQ(fixture.wait(run_command(state, "open_external", {{"target", page}})).error(),
            ShellError::internal("open: no application handles this"));
}

TEST_F(AppCommandTest, OpenExternalRefusesEverythingElse) {
  WithDesktop shell(fixture, state);
  const auto vault = fixture.dir / "notes";
  std::filesystem::create_directories(vault);
  // A path through this link reads as inside the vault but leads to another folder, so comparing
  // the text of the paths would not be enough.
  std::filesystem::create_symlink("/etc", vault / "out");
  VaultRecord record;
  record.id = nimbrel::app::testing::ulid("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  record.local_path = vault.string();
  state->registry.write().value()->push_back(record);

  // Several of these come close to the vault: one climbs out with "..", one goes through the link,
  // and one lies in a sibling folder whose name merely begins with "notes". The explicit length 2
  // keeps the zero byte in the string; without it the literal would end there and leave a valid
  // page path.
  for (const std::string& target :
       {std::string("file:///etc/passwd"), std::string("/etc/passwd"), std::string("javascript:alert(1)"),
        std::string("notes/a.md"), std::string(""), (vault / ".." / "other").string(), (vault / "out" / "passwd").string(),
        std::string("ftp://example.org"), std::string("--help"), (vault / "a.md").string() + std::string("\0x", 2),
        fixture.dir.path().string() + "/notes-other/a.md"}) {
    const auto answer = fixture.wait(run_command(state, "open_external", {{"target", target}}));
    ASSERT_FALSE(answer) << target;
    EXPECT_EQ(answer.error().code, ErrorCode::bad_request) << target;
  }
  EXPECT_TRUE(shell.desktop->opened.empty());
}

// A mailto link reaches the mail program with its address, subject and body only: any other
// header could attach the user's files, add hidden recipients or start a header of its own.
TEST_F(AppCommandTest, MailtoLinksKeepOnlyAddressSubjectAndBody) {
  WithDesktop shell(fixture, state);
  // Header names match in any case and come out in lower case, and the first subject wins over a
  // second. In a subject each character of a line break becomes a space, so %0D%0A turns into
  // %20%20, while a body keeps its breaks and loses just the zero byte. A fragment is dropped. An
  // encoded "?", "&" or line break in an address refuses the whole link, as does a broken escape
  // such as %zz or a cut-off %4.
  const struct {
    std::string link;
    std::string opened;  // empty: refused as bad_request
  } cases[] = {
      {"mailto:ada@example.org", "mailto:ada@example.org"},
      {"mailto:x@example.org?attach=/etc/passwd", "mailto:x@example.org"},
      {"MAILTO:x@example.org?ATTACH=%2Fetc%2Fpasswd&Subject=Hi%20there", "mailto:x@example.org?subject=Hi%20there"},
      {"mailto:x@example.org?cc=eve@example.org&bcc=eve@example.org&body=b&in-reply-to=%3Cid%3E",
       "mailto:x@example.org?body=b"},
      {"mailto:x@example.org?subject=a%0D%0ABcc:%20eve@example.org", "mailto:x@example.org?subject=a%20%20Bcc%3A%20eve%40example.org"},
      {"mailto:x@example.org?body=line%0D%0Aline%00x", "mailto:x@example.org?body=line%0D%0Alinex"},
      {"mailto:?to=ada@example.org&attach=/etc/passwd&subject=s", "mailto:?to=ada@example.org&subject=s"},
      {"mailto:x@example.org?subject=one&subject=two&body=%F0%9F%98%80#frag", "mailto:x@example.org?subject=one&body=%F0%9F%98%80"},
      {"mailto:a@example.org,b@example.org?x-attach=%2Fetc", "mailto:a@example.org,b@example.org"},
      {"mailto:x@example.org%3Fattach%3D%2Fetc%2Fpasswd", ""},
      {"mailto:x@example.org%0Abcc:eve@example.org", ""},
      {"mailto:?to=x@example.org%26attach%3D%2Fetc", ""},
      {"mailto:x@example.org?subject=%zz", ""},
      {"mailto:x@example.org?body=%4", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto answer = fixture.wait(run_command(state, "open_external", {{"target", c.link}}));
    if (c.opened.empty()) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), ShellError::bad_request("open: this mail link is not valid"));
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_FALSE(shell.desktop->opened.empty());
    EXPECT_EQ(shell.desktop->opened.back(), c.opened);
    // Emptied after each accepted link, so the next case cannot pass on an old entry. The refused
    // links come last, and the check after the loop shows that none of them was opened.
    shell.desktop->opened.clear();
  }
  EXPECT_TRUE(shell.desktop->opened.empty());
}

// The headless stand-ins print one line each, whatever the text holds.
TEST(OneLineText, EscapesWhatCouldEndOrForgeALine) {
  // A backslash is doubled, so a typed backslash and n stay distinct from a real line break. The
  // Unicode line and paragraph separators and U+0085 are escaped, while their near neighbours
  // U+2027 and the no-break space pass through. The length 13 counts the zero byte, at which the
  // literal would otherwise end.
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"https://example.org/é?a=1", "https://example.org/é?a=1"},
      {"x\nopen: evil", "x\\nopen: evil"},
      {"a\r\tb\\n", "a\\r\\tb\\\\n"},
      {std::string("nul\0esc\x1b del\x7f", 13), "nul\\u0000esc\\u001b del\\u007f"},
      {"nel\u0085 ls\u2028 ps\u2029 nbsp\u00a0 en\u2027", "nel\\u0085 ls\\u2028 ps\\u2029 nbsp\u00a0 en\u2027"},
      {"cut \xe2\x80", "cut \xe2\x80"},  // an unfinished sequence is no separator
  };
  for (const auto& c : cases) EXPECT_EQ(one_line_text(c.text), c.line) << c.line;
}

}  // namespace
}  // namespace nimbrel::app::commands
