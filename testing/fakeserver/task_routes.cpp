/*
 * Holds the canned task lists as an extension of the fake server, reached inside with_model so
 * that a test and a request handler do not touch the record at once.
 */
#include "testing/fakeserver/task_routes.h"

namespace nimbrel::fakeserver {

void set_task_answers(FakeServer& server, const std::function<void(TaskAnswers&)>& change) {
  server.with_model([&](Model&) { change(server.extension<TaskAnswers>()); });
}

TaskAnswers task_answers(FakeServer& server) {
  return server.with_model([&](Model&) { return server.extension<TaskAnswers>(); });
}

void install_task_routes(FakeServer& server) {
  server.on("GET", "/api/v1/vaults/([^/]+)/tasks", [&server](const Request& req, Response& res) {
    auto caller = server.authorize(req, res);
    if (!caller) return;
    server.with_model([&](Model& m) {
      // A refused request returns here, before its query is recorded, so queries lists just the
      // requests that were answered.
      if (!member_vault(m, *caller, req.captures[0], Role::view, res)) return;
      TaskAnswers& answers = server.extension<TaskAnswers>();
      answers.queries.push_back(req.query);
      const auto body = answers.bodies.find(req.captures[0]);
      res.json(200, body == answers.bodies.end() ? R"({"tasks":[]})" : body->second);
    });
  });
}

}  // namespace nimbrel::fakeserver
