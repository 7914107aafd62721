/*
 * Builds the scope, context and tool list for a request, then calls tools directly with no model
 * in between. start() must run before any call, as it fills the spec, context and tools that
 * call() hands to execute_tool_call. ok() and error() wrap call(), expect success or failure, and
 * return the answer or the error's message.
 */
#pragma once
// The run's tools called one by one, outside a run, over the fixture's vault.
#include "libs/agent/tests/run_fixture.h"
#include "libs/agent/tool_host.h"

namespace nimbrel::agent::testing {

class ToolFixture : public RunFixture {
 protected:
  // The context and tools a run of `req` would get.
  void start(RunRequest req) {
    spec = build_run_scope(*services, req).value();
    context = std::make_shared<ToolContext>();
    context->scope = RunScope::compile(req.principal, services->hook, spec).value();
    context->vaults = unique_vault_ids(context->scope.read);
    context->origin = req.job ? contracts::ChangeOrigin::job(req.job->name) : contracts::ChangeOrigin::device(device_id);
    context->store = registry;
    context->search = search;
    context->uploads = req.uploads;
    context->fetch_client = client;
    context->is_job = req.job.has_value();
    // A test that wants its own policy sets fetch_policy before start(); while it is null the
    // context keeps the one it was made with.
    if (fetch_policy) context->fetch_policy = fetch_policy;
    tools = agent_tools(context, spec.allow_web);
  }
  void start() { start(request()); }

  ToolOutcome call(const std::string& name, nlohmann::json args) {
    // Two results are nested here: the outer one says whether the call ran at all, the inner one
    // is the tool's own answer or error.
    auto done = runner.block_on(execute_tool_call(tools, name, args, spec));
    EXPECT_TRUE(done);
    return std::move(*done);
  }
  std::string ok(const std::string& name, nlohmann::json args) {
    auto out = call(name, std::move(args));
    EXPECT_TRUE(out) << name << ": " << out.error().message();
    return out ? *out : std::string();
  }
  std::string error(const std::string& name, nlohmann::json args) {
    auto out = call(name, std::move(args));
    EXPECT_FALSE(out) << name << " answered " << (out ? *out : "");
    return out ? std::string() : out.error().message();
  }

  ScopeSpec spec;
  SharedToolContext context;
  std::vector<SharedTool> tools;
  std::shared_ptr<const http::AddressPolicy> fetch_policy;
};

}  // namespace nimbrel::agent::testing
