/*
 * Supplies update tests with releases that carry real signatures: shell scripts act as app images,
 * JSON builders give the servers' answers, and UpdateFixture signs, publishes and makes the state.
 * A PublishedRelease feeds both the listing and the served file, so a test can spoil one field and
 * leave the rest consistent. SetUp puts the key and the image path into the environment, which has
 * to happen before make_state.
 */
#pragma once
// Two fake servers publishing signed releases, a key made by minisign and handed to the
// program through NIMBREL_UPDATE_KEY, an AppImage stand-in, and a state whose settings
// list the servers.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/state/tests/state_test_support.h"
#include "app/updates/file_swap.h"
#include "app/updates/update_signature.h"
#include "testing/fakeserver/update_routes.h"
#include "testing/minisign_tool.h"
#include "testing/run_program.h"

namespace nimbrel::app::updates::testing {

using app::testing::ScopedEnv;
using app::testing::StateFixture;
using app::testing::read_file;
using app::testing::write_file;

// A runnable image that prints its own version, so running it tells which release is in place.
inline std::string script(std::string_view version) { return "#!/bin/sh\necho " + std::string(version) + "\n"; }

// What the image prints when run.
inline std::string run_image(const std::filesystem::path& image) {
  return nimbrel::testing::program_output({image.string()}).value_or("(did not run)");
}

inline std::string version_answer(std::string_view version, std::string_view min, std::string_view max) {
  return nlohmann::json{{"version", version}, {"channel", "stable"}, {"appSupport", {{"min", min}, {"max", max}}}}
      .dump();
}

struct PublishedRelease {
  std::string version;
  // The lowest server version the release works with.
  std::string needs = "0.0";
  std::string bytes;
  std::string signature;
  std::string sha256;  // empty: the bytes' own
  std::string target = "linux-x86_64";
  std::optional<std::uint64_t> size;  // none: the bytes' length
};

inline nlohmann::json release_json(const PublishedRelease& r) {
  const std::string sha = r.sha256.empty() ? sha256_hex(as_bytes(r.bytes)) : r.sha256;
  // The extra pair of braces around the target makes "targets" an array with one object.
  return {{"version", r.version},
          {"channel", "stable"},
          {"date", "2026-12-01"},
          {"notes", "notes of " + r.version},
          {"appSupportsServers", {{"min", r.needs}}},
          {"targets",
           {{{"target", r.target}, {"size", r.size.value_or(r.bytes.size())}, {"sha256", sha}, {"signature", r.signature}}}}};
}

class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from this function only; a derived SetUp has to ask IsSkipped() before it
    // goes on.
    if (!nimbrel::testing::program_available("minisign")) GTEST_SKIP() << "minisign is not installed";
    ASSERT_TRUE(key_.ok());
    key_env_.emplace("NIMBREL_UPDATE_KEY", key_.public_base64());
    image_ = f_.dir / "Nimbrel.AppImage";
    write_file(image_, script("0.1.1"));
    ::chmod(image_.c_str(), 0755);
    appimage_env_.emplace("APPIMAGE", image_.string());
  }

  // The version is given apart from the bytes, so a test can sign for one version and offer
  // another. The target in the trusted comment is fixed, so a release for another platform needs
  // its own signature.
  std::string sign(const std::string& bytes, const std::string& version, bool legacy = false) {
    return key_.sign(bytes, "version:" + version + "\ttarget:linux-x86_64", legacy);
  }

  // Publishes the releases on `server` with their files.
  void publish(fakeserver::FakeServer& server, const std::vector<PublishedRelease>& releases) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : releases) list.push_back(release_json(r));
    fakeserver::set_update_answers(server, [&](fakeserver::UpdateAnswers& a) {
      a.releases_body = list.dump();
      // Files are added under keys such as "0.2.0/linux-x86_64". The listing is replaced as a
      // whole, but files of earlier calls stay served.
      for (const auto& r : releases) a.files[r.version + "/" + r.target] = r.bytes;
    });
  }

  std::shared_ptr<AppState> make_state(std::vector<std::pair<std::string, std::string>> servers) {
    Prefs prefs;
    for (auto& [name, url] : servers) {
      // The growing list size at the end gives each server a different text, 26 characters long
      // for the first ten.
      ServerRecord record = app::testing::server_record(
          url, "01J" + std::string(22, '0') + std::to_string(prefs.servers.size()));
      record.name = name;
      prefs.servers.push_back(std::move(record));
    }
    return f_.make(std::move(prefs));
  }

  StateFixture f_;
  nimbrel::testing::MinisignKey key_;
  // Optional because the key's text is known only once SetUp runs, and so that a test can drop the
  // variable before making a new state.
  std::optional<ScopedEnv> key_env_;
  std::optional<ScopedEnv> appimage_env_;
  std::filesystem::path image_;
};

}  // namespace nimbrel::app::updates::testing
