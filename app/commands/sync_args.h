/*
 * Describes what the sync commands accept, as plain structs that each have a json_record naming
 * their keys and saying which are required. Choices stay free text here, so a misspelt one still
 * reads as a valid record and is refused later by the command, which can list the accepted words.
 */
#pragma once
// The argument records of the sync commands. The answers' texts are the commands' to judge.
#include <optional>
#include <string>

#include "platform/json/record.h"

namespace nimbrel::app::commands::sync_args {

struct PauseArgs {
  std::string vault;
  bool paused = false;

  friend bool operator==(const PauseArgs&, const PauseArgs&) = default;
};
// Stays in the namespace of its struct, because the tag argument is what lets a call find it by
// argument-dependent lookup.
constexpr auto json_record(json::tag_t<PauseArgs>) {
  return json::record("PauseArgs", json::required("vault", &PauseArgs::vault).describe("The vault's id"),
                      json::required("paused", &PauseArgs::paused).describe("true pauses the copy's syncing, false resumes it"));
}

struct AnswerDeletesArgs {
  std::string vault;
  std::string choice;  // "deleteEverywhere", "bringBack", "deleteHere", "keepHere", "putBack"

  friend bool operator==(const AnswerDeletesArgs&, const AnswerDeletesArgs&) = default;
};
constexpr auto json_record(json::tag_t<AnswerDeletesArgs>) {
  return json::record("AnswerDeletesArgs", json::required("vault", &AnswerDeletesArgs::vault).describe("The vault's id"),
                      json::required("choice", &AnswerDeletesArgs::choice).describe("What to do with the held deletions: \"deleteEverywhere\", \"bringBack\", \"deleteHere\", \"keepHere\" or \"putBack\""));
}

struct AnswerFolderArgs {
  std::string vault;
  std::string choice;  // "download", "relocate", "stop"
  // Optional in the record because the need for it depends on `choice`: "relocate" without a path
  // reads fine and is then refused by the command.
  std::optional<std::string> path;  // the new folder; needed for "relocate"

  friend bool operator==(const AnswerFolderArgs&, const AnswerFolderArgs&) = default;
};
constexpr auto json_record(json::tag_t<AnswerFolderArgs>) {
  return json::record("AnswerFolderArgs", json::required("vault", &AnswerFolderArgs::vault).describe("The vault's id"),
                      json::required("choice", &AnswerFolderArgs::choice).describe("What to do about the missing folder: \"download\", \"relocate\" or \"stop\""),
                      json::optional("path", &AnswerFolderArgs::path).describe("The copy's new folder; needed for \"relocate\""));
}

}  // namespace nimbrel::app::commands::sync_args
