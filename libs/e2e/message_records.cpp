/*
 * Reads and writes the log's records as JSON and cuts a history hand-over down to its size limit.
 * The version decoder walks a four-element array by position, and the list and history functions
 * hand their work to it and to the record descriptions. The trimming loop measures the compact
 * text, turns the fullest history into records, drops messages with their versions, writes it back
 * and measures again.
 */
#include "libs/e2e/message_records.h"

#include <algorithm>
#include <unordered_set>

#include "platform/json/messages.h"

namespace nimbrel::e2e {

namespace {

constexpr std::string_view tuple_of_four = "a tuple of size 4";

}  // namespace

Result<VersionEntry, json::Error> VersionEntryDecoder::decode(json::Reader& reader) const {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind != json::Kind::array) return fail(reader.invalid_type(tuple_of_four));
  reader.enter_array();
  VersionEntry entry;
  // Slots in array order: element 0 fills the conversation, 1 the message, 2 the ordering key. The
  // version record comes last, as element 3.
  std::string* texts[] = {&entry.conversation, &entry.message, &entry.seq};
  for (std::size_t i = 0; i < 4; ++i) {
    auto more = reader.next_element();
    if (!more) return fail(more.error());
    // The index equals the number of elements read so far, so an array of two texts is reported as
    // having length 2.
    if (!*more) return fail(reader.error(json::invalid_length(i, tuple_of_four)));
    if (i < 3) {
      auto text = json::as_string.decode(reader);
      if (!text) return fail(text.error());
      *texts[i] = std::move(*text);
    } else {
      auto version = json::as_record<LocalVersion>.decode(reader);
      if (!version) return fail(version.error());
      entry.version = std::move(*version);
    }
  }
  auto more = reader.next_element();
  if (!more) return fail(more.error());
  if (*more) return fail(reader.extra_elements(4));
  return entry;
}

void VersionEntryDecoder::encode(const VersionEntry& entry, json::Output& out) const {
  out.begin_array();
  out.string(entry.conversation);
  out.string(entry.message);
  out.string(entry.seq);
  json::as_record<LocalVersion>.encode(entry.version, out);
  out.end_array();
}

Result<std::vector<LocalMessage>, json::Error> read_local_messages(nlohmann::json value) {
  return json::from_value<std::vector<LocalMessage>>(value);
}

Result<std::vector<VersionEntry>, json::Error> read_version_entries(nlohmann::json value) {
  return json::from_value(value, json::list_of(as_version_entry));
}

nlohmann::json history_to_value(const History& history) {
  // Records of texts and JSON values always write; a failure here would be a bug.
  auto value = json::to_value(history);
  return value ? std::move(*value) : nlohmann::json();
}

Result<History, json::Error> history_from_value(const nlohmann::json& value) {
  return json::from_value<History>(value);
}

namespace {

// None when the value cannot be written (a text that is not UTF-8).
std::optional<std::size_t> compact_length(const nlohmann::json& value) {
  try {
    return value.dump().size();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

bool within_limit(const nlohmann::json& value) {
  const auto length = compact_length(value);
  // A value whose length can't be measured counts as within the limit, so trim_history hands it
  // back as it stands.
  return !length || *length <= history_handover_limit;
}

std::size_t message_count(const nlohmann::json& history) {
  // Anything without a message array counts as 0, so it is chosen only when no history has
  // messages left.
  if (!history.is_object()) return 0;
  const auto messages = history.find("messages");
  return messages != history.end() && messages->is_array() ? messages->size() : 0;
}

}  // namespace

nlohmann::json trim_history(nlohmann::json handover) {
  for (;;) {
    if (within_limit(handover)) return handover;
    if (!handover.is_object()) return nullptr;
    if (handover.empty()) return handover;

    nlohmann::json* chosen = nullptr;
    std::size_t most = 0;
    for (auto& [account, history] : handover.items()) {
      const std::size_t count = message_count(history);
      // On a tie the later key wins: with counts 30, 12 and 30, the third history is trimmed in
      // this pass.
      if (chosen == nullptr || count >= most) {
        chosen = &history;
        most = count;
      }
    }
    auto history = history_from_value(*chosen);
    if (!history) {
      *chosen = nullptr;
      continue;
    }
    auto& messages = history->messages;
    // The chosen history has the highest count, so an empty one means no other has a countable
    // message either. Its versions go next, and if that isn't enough the whole hand-over becomes
    // an empty object.
    if (messages.empty()) {
      history->versions.clear();
      *chosen = history_to_value(*history);
      if (!within_limit(handover)) return nlohmann::json::object();
      continue;
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const LocalMessage& a, const LocalMessage& b) { return a.id < b.id; });
    // Rounded up, so a pass drops at least one message: 25 messages lose 3, and a single one loses
    // 1.
    const std::size_t drop = (messages.size() + 9) / 10;
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(drop));
    // The views point into the ids of the remaining messages, so the set is built after the erase
    // and the list must not change while it is in use.
    std::unordered_set<std::string_view> kept;
    for (const LocalMessage& m : messages) kept.insert(m.id);
    std::erase_if(history->versions,
                  [&](const VersionEntry& v) { return !kept.contains(v.message); });
    *chosen = history_to_value(*history);
  }
}

}  // namespace nimbrel::e2e
