#include "testing/fakeserver/events_hub.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "libs/contracts/wire_records.h"
#include "libs/syncclient/events/ws_event.h"
#include "platform/codec/ulid.h"
#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether a comma-separated header value holds `token`, in any case.
bool lists_token(std::string_view value, std::string_view token) {
  const std::string all = lower_ascii(value);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    std::string_view item(all.data() + start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == token) return true;
    start = end + 1;
  }
  return false;
}

// The vault query as the model names vaults (upper-case ULID text), or none.
std::optional<std::string> vault_id(std::string_view text) {
  auto id = codec::Ulid::parse(text);
  if (!id) return std::nullopt;
  return id->to_string();
}

}  // namespace

WsFrame WsFrame::of_text(std::string payload) { return WsFrame{text, std::move(payload)}; }
WsFrame WsFrame::of_binary(std::string payload) { return WsFrame{binary, std::move(payload)}; }
WsFrame WsFrame::of_ping(std::string payload) { return WsFrame{ping, std::move(payload)}; }
WsFrame WsFrame::of_pong(std::string payload) { return WsFrame{pong, std::move(payload)}; }
WsFrame WsFrame::of_close(std::optional<std::uint16_t> code, std::string reason) {
  std::string payload;
  if (code) {
    payload += static_cast<char>(*code >> 8);
    payload += static_cast<char>(*code & 0xff);
    payload += reason;
  }
  return WsFrame{close, std::move(payload)};
}
WsFrame WsFrame::of_raw(std::string bytes) {
  WsFrame f{binary, std::move(bytes)};
  f.raw = true;
  return f;
}

UpgradeAnswer UpgradeAnswer::with_status(int status, std::string body) {
  UpgradeAnswer a;
  a.kind = Kind::status;
  a.status = status;
  a.body = std::move(body);
  return a;
}
UpgradeAnswer UpgradeAnswer::late(std::chrono::milliseconds delay) {
  UpgradeAnswer a;
  a.kind = Kind::late;
  a.delay = delay;
  return a;
}
UpgradeAnswer UpgradeAnswer::garbage_after(std::string bytes) {
  UpgradeAnswer a;
  a.kind = Kind::garbage_after_101;
  a.garbage = std::move(bytes);
  return a;
}

EventsHub::EventsHub(FakeServer& server) : server_(server) {}

bool EventsHub::is_upgrade(std::string_view method, std::string_view path, std::string_view upgrade_header) {
  return method == "GET" && path == "/api/v1/events" && !upgrade_header.empty();
}

std::optional<UpgradeAnswer> EventsHub::take_rule(const std::string& vault) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->vault != "*" && it->vault != vault) continue;
    UpgradeAnswer answer = it->answer;
    if (it->times > 0 && --it->times == 0) rules_.erase(it);
    return answer;
  }
  return std::nullopt;
}

UpgradeDecision EventsHub::decide_upgrade(const Request& req) {
  UpgradeDecision d;
  const SteadyTime arrived = std::chrono::steady_clock::now();
  const std::string bearer = req.header("authorization");
  d.token = bearer.starts_with("Bearer ") ? bearer.substr(7) : std::string();
  const std::string vault_text = req.query_value("vault").value_or("");
  auto refuse = [&](int status, std::string_view code, std::string_view message) {
    Response res;
    write_error(res, status, code, message);
    d.status = res.status;
    d.content_type = res.content_type;
    d.body = res.body;
  };

  if (!lists_token(req.header("connection"), "upgrade") || lower_ascii(req.header("upgrade")) != "websocket" ||
      req.header("sec-websocket-version") != "13" || req.header("sec-websocket-key").empty()) {
    refuse(400, "bad_request", "not a WebSocket upgrade");
  } else if (auto caller = server_.with_model([&](Model& m) { return m.caller_of(d.token); }); !caller) {
    refuse(401, "unauthorized", "device token refused");
  } else {
    d.device = caller->device_id;
    if (req.query_value("vault")) {
      auto id = vault_id(vault_text);
      bool member = id && server_.with_model([&](Model& m) { return m.role_of(*id, caller->user_id).has_value(); });
      if (member) {
        d.vault = *id;
      } else {
        refuse(403, "forbidden", "vault out of reach");
      }
    }
  }
  if (auto hooked = take_rule(d.status == 101 ? d.vault : vault_text)) {
    switch (hooked->kind) {
      case UpgradeAnswer::Kind::status:
        d.status = hooked->status;
        d.content_type = hooked->body.empty() ? std::string() : "application/json";
        d.body = hooked->body;
        break;
      case UpgradeAnswer::Kind::late:
        d.delay = hooked->delay;
        break;
      case UpgradeAnswer::Kind::garbage_after_101:
        d.status = 101;
        d.garbage = hooked->garbage;
        break;
    }
  }
  std::lock_guard lock(mutex_);
  upgrades_.push_back(UpgradeRecord{arrived, d.token, vault_text, d.status});
  changed_.notify_all();
  return d;
}

std::uint64_t EventsHub::opened(const UpgradeDecision& decision, std::shared_ptr<EventsSocket> socket) {
  std::lock_guard lock(mutex_);
  const std::uint64_t n = next_socket_++;
  sockets_.emplace(n, Open{decision.vault, decision.device, std::move(socket)});
  changed_.notify_all();
  return n;
}

void EventsHub::closed(std::uint64_t socket) {
  std::lock_guard lock(mutex_);
  sockets_.erase(socket);
  changed_.notify_all();
}

void EventsHub::forget_sockets() {
  std::lock_guard lock(mutex_);
  sockets_.clear();
  changed_.notify_all();
}

void EventsHub::record_sent(std::uint64_t socket, const WsFrame& frame) {
  std::lock_guard lock(mutex_);
  auto s = sockets_.find(socket);
  sent_.push_back(FrameRecord{std::chrono::steady_clock::now(), socket, s == sockets_.end() ? "" : s->second.vault,
                              s == sockets_.end() ? "" : s->second.device, frame.opcode, frame.payload, frame.raw});
  changed_.notify_all();
}

void EventsHub::record_received(std::uint64_t socket, std::uint8_t opcode, std::string payload) {
  std::lock_guard lock(mutex_);
  auto s = sockets_.find(socket);
  received_.push_back(FrameRecord{std::chrono::steady_clock::now(), socket,
                                  s == sockets_.end() ? "" : s->second.vault,
                                  s == sockets_.end() ? "" : s->second.device, opcode, std::move(payload), false});
  changed_.notify_all();
}

std::vector<std::shared_ptr<EventsSocket>> EventsHub::matching(std::string_view vault) const {
  std::vector<std::shared_ptr<EventsSocket>> out;
  for (const auto& [n, open] : sockets_)
    if (vault == "*" || open.vault == vault) out.push_back(open.socket);
  return out;
}

void EventsHub::publish_change(std::string_view vault, const contracts::Change& change) {
  nlohmann::json event{{"type", "change"}, {"vault", vault}, {"change", contracts::change_json(change)}};
  send(vault, WsFrame::of_text(event.dump()));
}

void EventsHub::send(std::string_view vault, WsFrame frame) {
  std::lock_guard lock(mutex_);
  // Handed over under the lock, so two writers' frames keep their order on every socket.
  for (const auto& socket : matching(vault)) socket->send(frame);
}

void EventsHub::send_event(std::string_view vault, const syncclient::events::WsEvent& event) {
  send(vault, WsFrame::of_text(event.serialize().dump()));
}

void EventsHub::send_to_devices(const std::vector<std::string>& devices, WsFrame frame) {
  std::lock_guard lock(mutex_);
  for (const auto& [n, open] : sockets_) {
    if (std::find(devices.begin(), devices.end(), open.device) != devices.end()) open.socket->send(frame);
  }
}

void EventsHub::send_event_to(std::string_view vault, const std::vector<std::string>& devices,
                              const syncclient::events::WsEvent& event) {
  const WsFrame frame = WsFrame::of_text(event.serialize().dump());
  std::lock_guard lock(mutex_);
  for (const auto& [n, open] : sockets_) {
    if (open.vault == vault && std::find(devices.begin(), devices.end(), open.device) != devices.end()) {
      open.socket->send(frame);
    }
  }
}

void EventsHub::drop_device_sockets(const std::vector<std::string>& devices, bool with_close) {
  std::lock_guard lock(mutex_);
  for (const auto& [n, open] : sockets_) {
    if (std::find(devices.begin(), devices.end(), open.device) != devices.end()) open.socket->drop(with_close);
  }
}

void EventsHub::drop_sockets(std::string_view vault, bool with_close) {
  std::lock_guard lock(mutex_);
  for (const auto& socket : matching(vault)) socket->drop(with_close);
}

void EventsHub::set_reading(std::string_view vault, bool reading) {
  std::lock_guard lock(mutex_);
  for (const auto& socket : matching(vault)) socket->set_reading(reading);
}

void EventsHub::answer_upgrades(UpgradeAnswer answer, int times, std::string vault) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{std::move(answer), times, std::move(vault)});
}

void EventsHub::clear_upgrade_answers() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::size_t EventsHub::open_sockets(std::string_view vault) const {
  std::lock_guard lock(mutex_);
  return matching(vault).size();
}

bool EventsHub::wait_for_sockets(std::string_view vault, std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return matching(vault).size() >= n; });
}

bool EventsHub::wait_for_sent(const std::function<bool(const std::vector<FrameRecord>&)>& pred,
                              std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return pred(sent_); });
}

bool EventsHub::wait_for_received(const std::function<bool(const std::vector<FrameRecord>&)>& pred,
                                  std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return pred(received_); });
}

std::vector<UpgradeRecord> EventsHub::upgrades() const {
  std::lock_guard lock(mutex_);
  return upgrades_;
}

std::vector<FrameRecord> EventsHub::sent_frames() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<FrameRecord> EventsHub::received_frames() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void EventsHub::clear_records() {
  std::lock_guard lock(mutex_);
  upgrades_.clear();
  sent_.clear();
  received_.clear();
}

}  // namespace nimbrel::fakeserver
