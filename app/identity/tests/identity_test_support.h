#pragma once
// Test support of the identity library: the outside checks (link_reference.py beside these
// tests, with python3-mnemonic and python3-nacl) and small builders of hand-over records.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/identity/link_seeds.h"
#include "testing/run_program.h"

namespace nimbrel::app::identity::testing {

// Null when python3 or its modules did not run.
inline nlohmann::json identity_reference(const nlohmann::json& request) {
  auto ran = nimbrel::testing::run_program(
      {"/usr/bin/python3", NIMBREL_SOURCE_DIR "/app/identity/tests/link_reference.py"}, {.input = request.dump()});
  if (!ran || ran->exit_code != 0) return nullptr;
  return nlohmann::json::parse(ran->output, nullptr, false);
}

inline crypto::ByteView bytes_of(std::string_view text) { return crypto::as_bytes(text); }

inline LinkProfile main_link_profile(std::string id, std::uint32_t n, std::string name, std::string tag) {
  return {std::move(id), n, std::move(name), std::move(tag), PhraseKind::main, std::nullopt};
}
inline LinkProfile own_link_profile(std::string id, std::string name, std::string tag,
                                    std::optional<std::string> seed) {
  return {std::move(id), std::nullopt, std::move(name), std::move(tag), PhraseKind::own, std::move(seed)};
}
inline ProfileRecord record_of(const LinkProfile& profile) {
  return {profile.id, profile.n, profile.name, profile.tag, profile.phrase};
}
inline LinkSeeds link_seeds(std::optional<std::string> main, std::vector<LinkProfile> profiles,
                            std::optional<std::vector<LinkServer>> servers = std::nullopt) {
  return {link_seeds_version, std::move(main), std::move(profiles), std::move(servers)};
}

}  // namespace nimbrel::app::identity::testing
