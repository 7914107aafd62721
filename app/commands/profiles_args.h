/*
 * Describes the JSON arguments of the profile commands, pairing each plain struct with a
 * `json_record` function that names its keys.
 */
#pragma once
// The argument records of the profile commands.
#include <string>

#include "app/settings/prefs_state_records.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands::profiles_args {

// `phrase` is a required key in the record below, so the default `main` serves only code that
// builds the struct itself and never fills in for a missing key.
struct CreateArgs {
  std::string name;
  PhraseKind phrase = PhraseKind::main;

  friend bool operator==(const CreateArgs&, const CreateArgs&) = default;
};
constexpr auto json_record(json::tag_t<CreateArgs>) {
  return json::record("CreateArgs", json::required("name", &CreateArgs::name).describe("The profile's name"),
                      json::required("phrase", &CreateArgs::phrase).describe("\"main\": the identity comes from the main recovery phrase; \"own\": a phrase of its own, answered once"));
}

struct IdArgs {
  std::string id;

  friend bool operator==(const IdArgs&, const IdArgs&) = default;
};
constexpr auto json_record(json::tag_t<IdArgs>) {
  return json::record("IdArgs", json::required("id", &IdArgs::id).describe("The profile's id"));
}

}  // namespace nimbrel::app::commands::profiles_args
