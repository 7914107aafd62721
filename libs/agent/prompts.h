#pragma once
// The generated parts of a chat turn's system prompt: the uploads attached for the model,
// the "## Today" section, the vault section, and the local zone name.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/messages.h"
#include "libs/agent/run_request.h"
#include "libs/agent/vault_text.h"
#include "libs/ical/time_zone.h"
#include "platform/codec/ulid.h"

namespace nimbrel::agent {

// Attaches the uploads to the last user message (images when `images`, text and exactly
// "application/json" inline); the ids of those it could not attach, in order.
std::vector<std::string> provider_messages(std::vector<Message>& messages, const std::vector<Upload>& uploads,
                                           bool images);

// The zone names of the turn's prompt, as the calendar reads them.
using ical::is_known_zone;
using ical::local_time_zone_name;

std::string today_prompt(std::chrono::system_clock::time_point now, const std::optional<std::string>& zone);


struct PromptVault {
  codec::Ulid id{};
  LayoutKind layout = LayoutKind::personal;
  std::vector<std::string> readable_folders;
  // The readable files; only the folders they lie in shape the text, so one per folder will do
  // (folder_samples).
  std::vector<std::string> paths;
};

// Of `paths`, the first file of each folder that `readable` admits: what vault_prompt describes
// of a vault is the same as for every readable file, without checking the rest.
std::vector<std::string> folder_samples(std::vector<std::string> paths,
                                        const std::function<bool(std::string_view)>& readable);

std::string vault_prompt(const std::vector<PromptVault>& vaults, std::string_view user);

}  // namespace nimbrel::agent
