/*
 * Answers the version and update routes with whatever the test has stored in the server's
 * UpdateAnswers, including statuses, lengths and cut bodies that a healthy server would not send.
 */
#include "testing/fakeserver/update_routes.h"

namespace nimbrel::fakeserver {

void set_update_answers(FakeServer& server, const std::function<void(UpdateAnswers&)>& change) {
  server.with_model([&](Model&) { change(server.extension<UpdateAnswers>()); });
}

void install_update_routes(FakeServer& server) {
  // Returns a copy taken under the model's lock, so a handler works from one consistent set even
  // if a test changes the answers meanwhile.
  const auto answers = [&server] {
    return server.with_model([&](Model&) { return server.extension<UpdateAnswers>(); });
  };
  server.on("GET", "/api/v1/version", [answers](const Request&, Response& res) {
    const UpdateAnswers a = answers();
    res.status = a.version_status;
    res.content_type = "application/json";
    res.body = a.version_body;
  });
  server.on("GET", "/api/v1/updates/app", [answers](const Request&, Response& res) {
    const UpdateAnswers a = answers();
    res.status = a.releases_status;
    res.content_type = "application/json";
    res.body = a.releases_body;
  });
  server.on("GET", "/api/v1/updates/app/([^/]+)/([^/]+)", [answers](const Request& req, Response& res) {
    const UpdateAnswers a = answers();
    // A request for .../app/1.2.0/linux looks up "1.2.0/linux". An unknown file is 404 whatever
    // file_status says, as the override is applied only after the lookup.
    const auto file = a.files.find(req.captures[0] + "/" + req.captures[1]);
    if (file == a.files.end()) {
      write_error(res, 404, "not_found", "no such release file");
      return;
    }
    res.status = a.file_status.value_or(200);
    res.content_type = "application/octet-stream";
    res.body = file->second;
    res.content_length = a.file_content_length;
    res.abort = a.file_abort;
  });
}

}  // namespace nimbrel::fakeserver
