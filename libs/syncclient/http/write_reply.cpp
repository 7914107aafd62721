/*
 * Turns the status and body of a write reply into an outcome or an error. The status picks the
 * case first, and JSON is parsed only inside the cases that need it. A body that is not JSON is an
 * error for 200, while for 409 it only costs the conflict its entry.
 */
#include "libs/syncclient/http/write_reply.h"

#include <nlohmann/json.hpp>

#include "libs/contracts/api_error.h"
#include "libs/contracts/wire_records.h"
#include "platform/json/reader.h"

namespace nimbrel::syncclient {

namespace {

Result<contracts::Entry, json::Error> entry_of(const nlohmann::json& value) {
  auto reader = json::Reader::from_value(value);
  return contracts::as_entry.decode(reader);
}

}  // namespace

SyncError api_error(int status, std::string_view body) {
  auto code = static_cast<std::uint16_t>(status);
  if (auto doc = contracts::ApiError::deserialize(body)) {
    return SyncError::server(code, doc->error.code, std::move(doc->error.message));
  }
  return SyncError::server(code, std::nullopt, "HTTP " + std::to_string(status));
}

SyncError unreadable_answer() {
  return SyncError::server(200, std::nullopt, "the server answered something this device cannot read");
}

// Must agree with the switch in read_write_reply: a status excluded here has to be one whose case
// ignores the body.
bool write_reply_reads_body(int status) { return status != 204 && status != 403 && status != 404; }

Result<WriteOutcome, SyncError> read_write_reply(int status, std::string_view body) {
  switch (status) {
    case 200: {
      auto value = json::parse_or_discard(body);
      if (value.is_discarded()) return fail(unreadable_answer());
      nlohmann::json entry_value;
      // Stays null when the body has no "entry", so a missing entry goes through the same decoding
      // as a present one.
      if (value.is_object() && value.contains("entry")) entry_value = value["entry"];
      auto entry = entry_of(entry_value);
      if (!entry) return fail(SyncError::server(200, std::nullopt, "entry in response: " + entry.error().message()));
      // Only a JSON true counts; 1 or "true" reads as not merged.
      bool merged = value.is_object() && value.contains("merged") && value["merged"] == true;
      return Written{std::move(*entry), merged};
    }
    case 204:
      return Written{contracts::Entry{}, false};
    case 403:
      return Forbidden{};
    case 404:
      return NotFound{};
    case 409: {
      Conflict conflict;
      if (auto doc = contracts::ApiError::deserialize(body)) {
        const auto& details = doc->error.details;
        if (details.is_object() && details.contains("entry")) {
          // An entry that does not decode leaves current empty; the conflict itself still stands.
          if (auto entry = entry_of(details["entry"])) conflict.current = std::move(*entry);
        }
      }
      return conflict;
    }
    case 422: {
      auto doc = contracts::ApiError::deserialize(body);
      if (!doc) return fail(SyncError::server(422, std::nullopt, "HTTP 422"));
      if (doc->error.code != contracts::ErrorCode::missing_chunks) {
        return fail(SyncError::server(422, doc->error.code, std::move(doc->error.message)));
      }
      MissingChunks out;
      const auto& details = doc->error.details;
      if (details.is_object() && details.contains("missing") && details["missing"].is_array()) {
        for (const auto& item : details["missing"]) {
          auto hash = item.is_string() ? contracts::ContentHash::from_hex(item.get_ref<const std::string&>())
                                       : Result<contracts::ContentHash, contracts::StoreError>(
                                             fail(contracts::StoreError::io("not a string")));
          if (!hash) {
            // One bad item empties the list and ends the loop: two good hashes followed by a
            // number give an empty MissingChunks, not a partial one.
            out.missing.clear();
            break;
          }
          out.missing.push_back(std::move(*hash));
        }
      }
      return out;
    }
    default:
      return fail(api_error(status, body));
  }
}

}  // namespace nimbrel::syncclient
