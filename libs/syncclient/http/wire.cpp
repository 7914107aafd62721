#include "libs/syncclient/http/wire.h"

#include "libs/contracts/wire_records.h"
#include "platform/json/record.h"

namespace nimbrel::syncclient {

constexpr auto json_record(json::tag_t<Manifest>) {
  return json::record("Manifest", json::required("journalId", &Manifest::journal_id),
                      json::required("latestRev", &Manifest::latest_rev),
                      json::required("changes", &Manifest::changes, json::list_of(contracts::as_change)),
                      json::required("truncated", &Manifest::truncated));
}

constexpr auto json_record(json::tag_t<Remote>) {
  return json::record("Remote", json::required("rev", &Remote::rev),
                      json::required("hash", &Remote::hash, contracts::as_content_hash),
                      json::required("size", &Remote::size),
                      json::required("chunks", &Remote::chunks, json::list_of(contracts::as_chunk_ref)));
}

constexpr auto json_record(json::tag_t<Missing>) {
  return json::record("Missing",
                      json::required("missing", &Missing::missing, json::list_of(contracts::as_content_hash)));
}

Result<Manifest, json::Error> read_manifest(std::string_view body) { return json::from_text<Manifest>(body); }
Result<Remote, json::Error> read_remote(std::string_view body) { return json::from_text<Remote>(body); }
Result<Missing, json::Error> read_missing(std::string_view body) { return json::from_text<Missing>(body); }

}  // namespace nimbrel::syncclient
