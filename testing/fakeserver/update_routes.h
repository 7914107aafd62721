#pragma once
// The update routes, without token: GET /api/v1/version, GET /api/v1/updates/app and
// GET /api/v1/updates/app/{version}/{target}. Each server answers what the test sets here.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

struct UpdateAnswers {
  // Bodies exactly as sent, with their statuses.
  int version_status = 200;
  std::string version_body = R"({"version":"1.0.0","channel":"stable","appSupport":{"min":"0.0","max":"99.0"}})";
  int releases_status = 200;
  std::string releases_body = "[]";
  // Release files by "{version}/{target}"; a missing one answers 404.
  std::map<std::string, std::string> files;
  // For the release files: a status in place of 200, a Content-Length in place of the true
  // one, or a cut or stalled body.
  std::optional<int> file_status;
  std::optional<std::uint64_t> file_content_length;
  Abort file_abort = Abort::none;
};

// Changes the server's answers under its model's lock.
void set_update_answers(FakeServer& server, const std::function<void(UpdateAnswers&)>& change);

}  // namespace nimbrel::fakeserver
