/*
 * Declares one factory per tool, which lets agent_tools assemble the run's list through the Tool
 * interface without seeing the concrete classes.
 */
#pragma once
// The makers of the run's tools, one per tool, each holding the run's context.
#include "libs/agent/tools/tool.h"

namespace nimbrel::agent {

SharedTool make_search_tool(SharedToolContext context);
SharedTool make_read_page_tool(SharedToolContext context);
SharedTool make_list_dir_tool(SharedToolContext context);
SharedTool make_write_page_tool(SharedToolContext context);
SharedTool make_edit_page_tool(SharedToolContext context);
SharedTool make_append_log_tool(SharedToolContext context);
SharedTool make_tasks_tool(SharedToolContext context);
SharedTool make_calendar_query_tool(SharedToolContext context);
SharedTool make_calendar_write_tool(SharedToolContext context);
SharedTool make_contacts_query_tool(SharedToolContext context);
SharedTool make_contacts_write_tool(SharedToolContext context);
SharedTool make_save_attachment_tool(SharedToolContext context);
SharedTool make_move_page_tool(SharedToolContext context);
// Kept out of a job's list by agent_tools, so a job is not offered this tool.
SharedTool make_delete_page_tool(SharedToolContext context);
// agent_tools calls this after checking that the context holds a fetch client.
SharedTool make_web_fetch_tool(SharedToolContext context);

}  // namespace nimbrel::agent
