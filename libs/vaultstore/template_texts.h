#pragma once
// The long texts of the built-in templates (the assistant's rules files and the
// vault description), kept apart from the table that lists them.
#include <string_view>

namespace nimbrel::vaultstore::template_texts {

extern const std::string_view agent_brief;
extern const std::string_view agent_chat;
extern const std::string_view agent_delegated;
extern const std::string_view agent_ingest;
extern const std::string_view agent_lint;
extern const std::string_view agent_system;
extern const std::string_view agents_md;
extern const std::string_view jobs_yaml;

}  // namespace nimbrel::vaultstore::template_texts
