/*
 * Runs choose_release over a table of server answers and checks its three results: the offer that
 * can be installed, the newest one that is held back, and the servers that hold it back. Small
 * builders turn short version texts into releases and server answers, and describe folds an offer
 * into one text so that a row can state its expectation briefly. Nothing is fetched and no state
 * is kept between rows, so a row can be read, changed or added alone.
 */
#include "app/updates/release_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel::app::updates {
namespace {

constexpr std::string_view target = "linux-x86_64";

// needs is the lowest server version the release works with. The default 1.0 is met by all servers
// in the table, so a row names it only where that demand matters. Offers are expected despite the
// filler size, hash and signature: choosing does not verify them.
AppRelease release(std::string version, std::string needs = "1.0", Channel channel = Channel::stable,
                   std::string platform = std::string(target)) {
  AppRelease r;
  r.version = std::move(version);
  r.channel = channel;
  r.date = "2026-01-01";
  r.app_supports_servers.min = std::move(needs);
  r.targets = {AppTarget{std::move(platform), 1, "00", "sig"}};
  return r;
}

// min and max bound the app versions this server accepts, while version is the server's own and is
// compared with a release's needs. It has to parse, since value() is taken without a check.
ServerUpdates server(std::string name, std::string version, std::string min, std::string max,
                     std::vector<AppRelease> releases = {}) {
  return ServerUpdates{name, "https://" + name + ".example", Range{std::move(min), std::move(max)},
                       std::move(releases), parse_version(version).value()};
}

struct Expected {
  std::string compatible;  // version and source's server, "1.3.0@A"; empty: none
  std::string held_back;
  std::vector<std::string> held_back_by;
};

std::string describe(const std::optional<Offer>& offer) {
  if (!offer) return "";
  return offer->release.version + "@" + offer->source.substr(8, offer->source.find('.') - 8);
}

TEST(ChooseRelease, PicksTheNewestReleaseEveryServerAccepts) {
  struct Case {
    std::string name;
    std::string running;
    bool testing;
    std::vector<ServerUpdates> answers;
    Expected expected;
  };
  // In the first row 1.5.0 fails at A, whose max is 1.4, and at B, whose 2.1.0 is below the needed
  // 2.3. 1.3.0 needs only 2.0 and lies within both ranges, so it is the compatible offer. Platform
  // names match by exact case, and a testing release that is not followed is not reported as held
  // back either.
  const std::vector<Case> cases = {
      {"held back by both, older one suits",
       "1.2.0",
       false,
       {server("A", "2.3.0", "1.0", "1.4", {release("1.3.0", "2.0"), release("1.5.0", "2.3")}),
        server("B", "2.1.0", "1.0", "1.5")},
       {"1.3.0@A", "1.5.0@A", {"A", "B"}}},
      {"first server supplies a shared version",
       "1.2.0",
       false,
       {server("A", "2.3.0", "1.0", "1.9", {release("1.3.0")}), server("B", "2.3.0", "1.0", "1.9", {release("1.3.0")})},
       {"1.3.0@A", "", {}}},
      {"later server's copy of a version is ignored",
       "1.2.0",
       false,
       {server("A", "2.3.0", "1.0", "1.9", {release("1.3.0", "9.0")}),
        server("B", "2.3.0", "1.0", "1.9", {release("1.3.0", "1.0")})},
       {"", "1.3.0@A", {"A", "B"}}},
      {"pre-release below its release", "1.2.0", false,
       {server("A", "2.0.0", "1.0", "1.9", {release("1.3.0-rc.1"), release("1.3.0")})}, {"1.3.0@A", "", {}}},
      {"running pre-release is offered the release", "1.3.0-rc.1", false,
       {server("A", "2.0.0", "1.0", "1.9", {release("1.3.0")})}, {"1.3.0@A", "", {}}},
      {"equal version is not newer", "1.3.0", false, {server("A", "2.0.0", "1.0", "1.9", {release("1.3.0")})},
       {"", "", {}}},
      {"testing release not followed", "1.2.0", false,
       {server("A", "2.0.0", "1.0", "1.4", {release("1.3.0"), release("1.9.0", "1.0", Channel::testing)})},
       {"1.3.0@A", "", {}}},
      {"testing release followed", "1.2.0", true,
       {server("A", "2.0.0", "1.0", "1.9", {release("1.3.0"), release("1.9.0", "1.0", Channel::testing)})},
       {"1.9.0@A", "", {}}},
      {"other platform", "1.2.0", false,
       {server("A", "2.0.0", "1.0", "1.9",
               {release("1.5.0", "1.0", Channel::stable, "Linux-x86_64"), release("1.6.0", "1.0", Channel::stable, "win")})},
       {"", "", {}}},
      {"unreadable max holds everything back", "1.2.0", false,
       {server("A", "2.0.0", "1.0", "1.9", {release("1.3.0")}), server("B", "2.0.0", "1.0", "1.x")},
       {"", "1.3.0@A", {"B"}}},
      {"only major and minor count", "1.2.0", false, {server("A", "2.0.0", "1.0", "1.4", {release("1.4.9")})},
       {"1.4.9@A", "", {}}},
      {"bound with a pre-release", "1.2.0", false,
       {server("A", "2.0.0", "1.0", "1.9.7-rc1", {release("1.9.9")})}, {"1.9.9@A", "", {}}},
      {"older held-back candidates leave no trace", "1.0.0", false,
       {server("A", "1.0.0", "1.0", "1.9", {release("1.5.0", "2.0"), release("1.4.0", "2.0")})},
       {"", "1.5.0@A", {"A"}}},
      {"unparsable release version skipped", "1.0.0", false,
       {server("A", "1.0.0", "1.0", "1.9", {release("1.5"), release("1.1.0")})}, {"1.1.0@A", "", {}}},
      {"no answers", "1.0.0", false, {}, {"", "", {}}},
  };
  for (const Case& c : cases) {
    const UpdateChoice choice = choose_release(parse_version(c.running).value(), c.testing, target, c.answers);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's name
    // tells them apart.
    EXPECT_EQ(describe(choice.compatible), c.expected.compatible) << c.name;
    EXPECT_EQ(describe(choice.held_back), c.expected.held_back) << c.name;
    EXPECT_EQ(choice.held_back_by, c.expected.held_back_by) << c.name;
  }
}

}  // namespace
}  // namespace nimbrel::app::updates
