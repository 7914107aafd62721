#include "libs/vaultstore/template_texts.h"
#include "libs/vaultstore/vault_templates.h"

namespace nimbrel::vaultstore {
namespace {

namespace texts = template_texts;

constexpr std::string_view calendar_yaml =
    "displayName: Personal\n"
    "color: '#3d6fb4'\n";

constexpr std::string_view book_yaml = "displayName: Personal\n";

constexpr std::string_view blank_description =
    "id: blank\n"
    "name: Blank\n"
    "description: An empty vault with a Personal calendar and address book. Shape it as you go.\n"
    "needsModel: false\n";

constexpr std::string_view second_brain_description =
    "id: second-brain\n"
    "name: Second brain\n"
    "description: Sources go in, a wiki grows out of them. Daily notes, subject pages and "
    "deliverables, with the ingest, lint, morning brief and delegated jobs set up.\n"
    "needsModel: true\n";

constexpr std::string_view home_md =
    "# Home\n"
    "\n"
    "Your subject pages go here, one link each.\n"
    "\n"
    "## Deliverables\n";

constexpr std::string_view daily_md =
    "# {{date}}\n"
    "\n"
    "## Agenda\n"
    "\n"
    "## Top 3\n"
    "\n"
    "## Log\n"
    "\n"
    "## Captured\n";

constexpr std::string_view page_md =
    "---\n"
    "type: \n"
    "area: \n"
    "tags: []\n"
    "created: \n"
    "updated: \n"
    "sources: []\n"
    "---\n"
    "\n"
    "Lead paragraph.\n"
    "\n"
    "## Related\n";

constexpr std::string_view subject_md =
    "# {{subject}}\n"
    "\n"
    "## Tasks\n"
    "\n"
    "## Decisions\n"
    "\n"
    "## Delegated\n"
    "\n"
    "## Notes\n"
    "\n"
    "%% RELATED BELOW: rebuilt nightly from tags. Edit above this line only. %%\n";

constexpr std::string_view wiki_index_md =
    "# Wiki index\n"
    "\n"
    "Catalog of every wiki page, one line each: link, what it is, updated date, number of "
    "sources. Rebuilt by nimbrel after every run that writes under Wiki/; do not edit.\n";

constexpr std::string_view wiki_log_md = "# Log\n";

}  // namespace

std::span<const TemplateFile> template_table() {
  static const TemplateFile table[] = {
      {"blank/Calendar/Personal/calendar.yaml", calendar_yaml},
      {"blank/Contacts/Personal/book.yaml", book_yaml},
      {"blank/template.yaml", blank_description},
      {"second-brain/.nimbrel/agent/brief.md", texts::agent_brief},
      {"second-brain/.nimbrel/agent/chat.md", texts::agent_chat},
      {"second-brain/.nimbrel/agent/delegated.md", texts::agent_delegated},
      {"second-brain/.nimbrel/agent/ingest.md", texts::agent_ingest},
      {"second-brain/.nimbrel/agent/lint.md", texts::agent_lint},
      {"second-brain/.nimbrel/agent/system.md", texts::agent_system},
      {"second-brain/.nimbrel/jobs.yaml", texts::jobs_yaml},
      {"second-brain/AGENTS.md", texts::agents_md},
      {"second-brain/Calendar/Personal/calendar.yaml", calendar_yaml},
      {"second-brain/Contacts/Personal/book.yaml", book_yaml},
      {"second-brain/Home.md", home_md},
      {"second-brain/Templates/Daily.md", daily_md},
      {"second-brain/Templates/Page.md", page_md},
      {"second-brain/Templates/Subject.md", subject_md},
      {"second-brain/Wiki/index.md", wiki_index_md},
      {"second-brain/Wiki/log.md", wiki_log_md},
      {"second-brain/template.yaml", second_brain_description},
  };
  return table;
}

}  // namespace nimbrel::vaultstore
