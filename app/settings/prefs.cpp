/*
 * Binds the settings record to the JSON library: key test, reader and writer all follow one field
 * table.
 */
#include "app/settings/prefs.h"

namespace nimbrel::app {

bool is_prefs_key(std::string_view key) { return json::names_field<Prefs>(key); }

Result<Prefs, json::Error> Prefs::deserialize(std::string_view text) {
  return json::from_text<Prefs>(text);
}

Result<std::string, json::Error> Prefs::serialize() const { return json::to_text(*this); }

}  // namespace nimbrel::app
