#pragma once
// Bringing one conversation's group and message log up to date with the server: find, join
// or create the group, cut the history the server names, apply the stream's records one by
// one (each with its cursor and the saved state in one transaction), then make the
// membership changes the server asks for. The caller holds the engine for the whole sync.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/e2e/e2e_engine.h"
#include "libs/e2e/engine_transport.h"

namespace nimbrel::e2e {

enum class SyncOutcome : std::uint8_t {
  up_to_date = 0,
  awaiting_welcome = 1,  // no group here, and none to join yet
  not_in_group = 2,      // a record left this member outside the group
};

// Vault and conversation ids must be canonical ULIDs (invalid otherwise, before any
// request). `manage_members` allows the membership step.
runtime::asio::awaitable<Result<SyncOutcome, E2eError>> sync_conversation(
    E2eEngine& engine, EngineTransport& transport, std::string vault, std::string conversation,
    bool manage_members);

// Posts a staged commit to "{base}/mls": accepted, it is applied and true; refused with a
// conflict, it is discarded, the engine's commit_refused set and false. The state is saved
// either way.
runtime::asio::awaitable<Result<bool, E2eError>> post_commit(E2eEngine& engine, EngineTransport& transport,
                                                             std::string base, std::string conversation,
                                                             CommitToPost commit);

// The (user, identityPub) pairs of an answer's "people"; entries lacking either are skipped.
std::vector<Person> people_from_answer(const nlohmann::json& answer);

}  // namespace nimbrel::e2e
