#pragma once
// Everything one agent run needs: who runs it, on which endpoint, over which vaults, with
// which prompt, conversation, uploads and limits.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/agent/endpoints.h"
#include "libs/agent/messages.h"
#include "platform/codec/ulid.h"

namespace nimbrel::agent {

class PendingConfirmations;

// Who a run acts for. The user principal carries the user's name, the id of the user's
// server and this device; a member of a server's shared space carries a name too; the
// server's own runs and anonymous callers carry none.
struct Principal {
  enum class Kind : std::uint8_t { user, member, server, anonymous };
  Kind kind = Kind::user;
  std::string user;
  codec::Ulid server{};
  codec::Ulid device{};

  static Principal user_principal(std::string user, codec::Ulid server, codec::Ulid device) {
    return {Kind::user, std::move(user), server, device};
  }
  bool carries_user() const { return kind == Kind::user || kind == Kind::member; }
};

// A scheduled job: its own read and write patterns over its one vault.
struct Job {
  std::string name;
  std::vector<std::string> read;
  std::vector<std::string> write;
  codec::Ulid vault{};
};

enum class WriteMode : std::uint8_t { none, layout, all };

// One vault a run may use, as the chat turn describes it.
struct ScopeVault {
  std::vector<std::string> write_folders;
  std::vector<std::string> people;
  std::vector<std::string> folders;
  bool organization = false;
  codec::Ulid vault{};
  std::optional<WriteMode> write_mode;  // none given: all
};

// A page as a conversation last saw it: read whole or in part, or written by the assistant.
struct SeenRevision {
  codec::Ulid vault{};
  std::string path;
  std::uint64_t rev = 0;
  friend bool operator==(const SeenRevision&, const SeenRevision&) = default;
};

// A file the person attached to the conversation.
struct Upload {
  std::string id;
  std::string name;
  std::string mime;
  std::vector<std::uint8_t> bytes;
};

struct RunRequest {
  Principal principal;
  std::optional<Job> job;
  EndpointRef endpoint;
  std::string user_id;  // "{user}@{server}" for a user principal, else empty
  std::vector<ScopeVault> vaults;
  std::string system_prompt;
  std::vector<Message> messages;
  std::vector<Upload> uploads;
  // The pages the conversation's earlier turns saw, at the revisions they saw.
  std::vector<SeenRevision> seen_revisions;
  std::optional<std::string> model;  // overrides the endpoint's default model
  std::optional<float> temperature;
  std::uint64_t token_budget = 400000;
  std::uint64_t wall_clock_seconds = 600;
  std::uint32_t turn_cap = 20;
  // Where the person answers confirmations; none for a client that cannot ask.
  std::shared_ptr<PendingConfirmations> confirm_channel;
  std::uint32_t max_output_tokens = 4096;
  std::chrono::seconds model_idle_limit = agent::model_idle_limit;
  bool allow_web = false;
  std::optional<std::string> time_zone;  // the person's IANA zone, when the caller knows it
  // Each turn's whole request goes to the debug log (the program's NIMBREL_DEBUG_PROMPTS=1).
  bool log_prompts = false;

  static RunRequest make(Principal principal, EndpointRef endpoint, std::vector<ScopeVault> vaults,
                         std::string system_prompt, std::vector<Message> messages);
};

}  // namespace nimbrel::agent
