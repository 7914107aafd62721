#pragma once
// The task list of a vault: GET /api/v1/vaults/{vault}/tasks?state&folder&tag&priority&limit
// answers what the test sets for that vault (a viewer may ask; a non-member gets 404). The
// server applies no filter of its own; each request's query is kept for the test to check.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

struct TaskAnswers {
  // The JSON body per vault id (upper-case ULID text); a vault without one answers {"tasks":[]}.
  std::map<std::string, std::string> bodies;
  // The decoded query of each task-list request, in arrival order.
  std::vector<std::multimap<std::string, std::string>> queries;
};

// Changes, or reads, the answers under the model's lock.
void set_task_answers(FakeServer& server, const std::function<void(TaskAnswers&)>& change);
TaskAnswers task_answers(FakeServer& server);

}  // namespace nimbrel::fakeserver
