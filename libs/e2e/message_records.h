#pragma once
// The application's message records: one message as the log keeps, shows and hands it over
// (`LocalMessage`), an earlier version of an edited message (`LocalVersion`, carried in a
// `VersionEntry`), and an account's readable history (`History`). Records are read from an
// object by key or from an array by position; unknown keys are skipped, and a wrong type or
// a missing required key makes the record, and the list it is in, unreadable.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/json/error.h"
#include "platform/json/record.h"

namespace nimbrel::e2e {

struct LocalMessage {
  std::string id;
  std::string conversation;
  std::string sender;
  std::string at;
  std::string text;
  std::vector<nlohmann::json> refs;
  std::vector<std::string> mentions;
  std::optional<std::string> edited_at;
  std::optional<nlohmann::json> notice;
  bool unreadable = false;

  friend bool operator==(const LocalMessage&, const LocalMessage&) = default;
};

constexpr auto json_record(json::tag_t<LocalMessage>) {
  return json::record("LocalMessage", json::required("id", &LocalMessage::id),
                      json::required("conversation", &LocalMessage::conversation),
                      json::required("sender", &LocalMessage::sender),
                      json::required("at", &LocalMessage::at),
                      json::required("text", &LocalMessage::text),
                      json::required("refs", &LocalMessage::refs),
                      json::required("mentions", &LocalMessage::mentions),
                      json::optional("editedAt", &LocalMessage::edited_at),
                      json::optional("notice", &LocalMessage::notice),
                      json::defaulted("unreadable", &LocalMessage::unreadable).omit_if_default());
}

struct LocalVersion {
  std::string text;
  std::vector<nlohmann::json> refs;
  std::string at;

  friend bool operator==(const LocalVersion&, const LocalVersion&) = default;
};

constexpr auto json_record(json::tag_t<LocalVersion>) {
  return json::record("LocalVersion", json::required("text", &LocalVersion::text),
                      json::required("refs", &LocalVersion::refs),
                      json::required("at", &LocalVersion::at));
}

// Written and read as the array [conversation, message, seq, version].
struct VersionEntry {
  std::string conversation;
  std::string message;
  std::string seq;  // the ordering key of the edit that replaced this version
  LocalVersion version;

  friend bool operator==(const VersionEntry&, const VersionEntry&) = default;
};

struct VersionEntryDecoder {
  Result<VersionEntry, json::Error> decode(json::Reader& reader) const;
  void encode(const VersionEntry& entry, json::Output& out) const;
};
inline constexpr VersionEntryDecoder as_version_entry{};

struct History {
  std::vector<LocalMessage> messages;
  std::vector<VersionEntry> versions;

  friend bool operator==(const History&, const History&) = default;
};

constexpr auto json_record(json::tag_t<History>) {
  return json::record("History", json::required("messages", &History::messages),
                      json::required("versions", &History::versions,
                                     json::list_of(as_version_entry)));
}

// The readers of the two lists of a handed-over history; the first bad element fails the
// whole list with the JSON reader's text.
Result<std::vector<LocalMessage>, json::Error> read_local_messages(nlohmann::json value);
Result<std::vector<VersionEntry>, json::Error> read_version_entries(nlohmann::json value);

// A history as a tree of JSON values (keys in ascending byte order), and back.
nlohmann::json history_to_value(const History& history);
Result<History, json::Error> history_from_value(const nlohmann::json& value);

// The largest compact JSON text of a history hand-over (server URL → `History`) that a
// newly linked device is sent.
inline constexpr std::size_t history_handover_limit = 1'400'000;

// Brings the hand-over within the limit by dropping the oldest tenth of the largest
// history's messages, and their versions, pass after pass. Never fails.
nlohmann::json trim_history(nlohmann::json handover);

}  // namespace nimbrel::e2e
