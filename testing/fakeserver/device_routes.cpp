#include "testing/fakeserver/device_routes.h"

#include <nlohmann/json.hpp>

namespace nimbrel::fakeserver {

void set_device_answers(FakeServer& server, const std::function<void(DeviceListAnswers&)>& change) {
  server.with_model([&](Model&) { change(server.extension<DeviceListAnswers>()); });
}

DeviceListAnswers device_answers(FakeServer& server) {
  return server.with_model([&](Model&) { return server.extension<DeviceListAnswers>(); });
}

void install_device_routes(FakeServer& server) {
  server.on("GET", DEVICES_ROUTE, [&server](const Request& req, Response& res) {
    auto caller = server.authorize(req, res);
    if (!caller) return;
    server.with_model([&](Model& m) {
      DeviceListAnswers& answers = server.extension<DeviceListAnswers>();
      if (answers.body) {
        res.json(200, *answers.body);
        return;
      }
      nlohmann::json list = nlohmann::json::array();
      for (const auto& [id, device] : m.devices) {
        if (device.user_id != caller->user_id) continue;
        nlohmann::json entry = {{"id", id}, {"name", device.name}};
        if (const auto kind = answers.kinds.find(id); kind != answers.kinds.end()) entry["kind"] = kind->second;
        // The device that asks is marked, as only the server knows which one it is.
        if (id == caller->device_id) entry["current"] = true;
        list.push_back(std::move(entry));
      }
      res.json(200, list.dump());
    });
  });
}

}  // namespace nimbrel::fakeserver
