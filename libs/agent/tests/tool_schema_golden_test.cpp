// Every tool's name, description and schema as a provider receives them, compared with the
// texts checked in under data/tool_schemas/. The model is tuned against these bytes: a change
// must be deliberate. NIMBREL_WRITE_GOLDEN=1 rewrites the files from the code.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "libs/agent/tools/tool_set.h"

namespace nimbrel::agent {
namespace {

const std::filesystem::path golden_dir = NIMBREL_SOURCE_DIR "/libs/agent/tests/data/tool_schemas";

std::vector<SharedTool> every_tool() {
  const auto context = std::make_shared<ToolContext>();
  return {make_search_tool(context),          make_read_page_tool(context),       make_list_dir_tool(context),
          make_write_page_tool(context),      make_edit_page_tool(context),       make_append_log_tool(context),
          make_tasks_tool(context),           make_calendar_query_tool(context),  make_calendar_write_tool(context),
          make_contacts_query_tool(context),  make_contacts_write_tool(context),  make_save_attachment_tool(context),
          make_move_page_tool(context),       make_delete_page_tool(context),     make_web_fetch_tool(context)};
}

// What a provider is handed for the tool: its schema as it is dumped into a request.
std::string sent_text(const ToolSpec& spec) {
  return "name: " + spec.name + "\ndescription: " + spec.description + "\nschema: " + spec.schema.dump() + "\n";
}

TEST(ToolSchemaGolden, EveryToolSendsTheCheckedInText) {
  const auto specs = tool_specs(every_tool());
  ASSERT_EQ(specs.size(), 15u);
  const bool rewrite = std::getenv("NIMBREL_WRITE_GOLDEN") != nullptr;
  for (const ToolSpec& spec : specs) {
    const auto file = golden_dir / (spec.name + ".txt");
    if (rewrite) {
      std::filesystem::create_directories(golden_dir);
      std::ofstream(file, std::ios::binary) << sent_text(spec);
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file << " is missing; NIMBREL_WRITE_GOLDEN=1 writes it";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(sent_text(spec), golden.str()) << spec.name << " changed what the model is sent";
  }
}

}  // namespace
}  // namespace nimbrel::agent
