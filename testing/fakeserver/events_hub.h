#pragma once
// The fake server's events WebSocket (`GET /api/v1/events[?vault={vault}]`): who may open
// one, the open sockets by vault, the change frames sent after each accepted write, and the
// hooks tests use to send any frame, misanswer upgrades, drop sockets or stop reading. Every
// socket, upgrade and frame is recorded with its time (steady clock, comparable with
// `LoggedRequest::at`). The listener that carries the sockets (`make_ws_listener`) does the
// I/O; this class decides and records, and is safe to use from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/contracts/change.h"

namespace nimbrel::syncclient::events {
struct WsEvent;
}

namespace nimbrel::fakeserver {

class FakeServer;
struct Request;
struct Response;

using SteadyTime = std::chrono::steady_clock::time_point;

// One WebSocket frame as it goes over the wire. `opcode` is any 4-bit value, so a test can
// send reserved ones; `raw` sends `payload` as bytes on the connection, with no framing.
struct WsFrame {
  enum Opcode : std::uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };
  std::uint8_t opcode = text;
  std::string payload;
  bool fin = true;
  bool raw = false;

  static WsFrame of_text(std::string payload);
  static WsFrame of_binary(std::string payload);
  static WsFrame of_ping(std::string payload = {});
  static WsFrame of_pong(std::string payload = {});
  // A Close frame; without a code its payload is empty.
  static WsFrame of_close(std::optional<std::uint16_t> code = std::nullopt, std::string reason = {});
  static WsFrame of_raw(std::string bytes);
};

// The server's end of one open socket, as the listener provides it. Calls come from any
// thread; the listener hands them to the connection's own thread.
class EventsSocket {
 public:
  virtual ~EventsSocket() = default;
  virtual void send(WsFrame frame) = 0;
  // With a Close frame (code 1000) and then the end of the connection, or cut at once.
  virtual void drop(bool with_close) = 0;
  // A socket that stops reading answers no ping and sees no Close until it reads again.
  virtual void set_reading(bool reading) = 0;
};

// How the next upgrades are answered in place of the usual way.
struct UpgradeAnswer {
  enum class Kind { status, late, garbage_after_101 };
  Kind kind = Kind::status;
  int status = 0;                      // status: this status and `body`, then the end of the connection
  std::string body;
  std::chrono::milliseconds delay{0};  // late: the usual answer after this long
  std::string garbage;                 // garbage_after_101: these bytes follow a good 101

  static UpgradeAnswer with_status(int status, std::string body = {});
  static UpgradeAnswer late(std::chrono::milliseconds delay);
  // By default bytes that no WebSocket frame starts with (reserved bits and opcode set).
  static UpgradeAnswer garbage_after(std::string bytes = std::string("\xff\xfe\xfd\xfc", 4));
};

struct UpgradeRecord {
  SteadyTime at;        // when the upgrade request arrived
  std::string token;    // the Bearer token sent, empty when none
  std::string vault;    // the `vault` query as sent, empty when none
  int status = 0;       // 101, 400, 401, 403 or a hooked status
};

struct FrameRecord {
  SteadyTime at;             // sent: once written to the connection; received: once read
  std::uint64_t socket = 0;  // the socket's number, in order of opening from 1
  std::string vault;         // the socket's vault (upper-case text), empty when none
  std::string device;        // the device of the socket's token
  std::uint8_t opcode = 0;
  std::string payload;
  bool raw = false;
};

// What the listener does with one upgrade request.
struct UpgradeDecision {
  int status = 101;            // 101: accept; otherwise answer `response` and end
  std::string content_type;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::optional<std::string> garbage;  // after the 101, instead of serving frames
  std::string vault;           // of the accepted socket
  std::string token;
  std::string device;
};

class EventsHub {
 public:
  explicit EventsHub(FakeServer& server);
  EventsHub(const EventsHub&) = delete;
  EventsHub& operator=(const EventsHub&) = delete;

  // True for a request the events route takes (the path, with an Upgrade header).
  static bool is_upgrade(std::string_view method, std::string_view path, std::string_view upgrade_header);
  // Checks the headers, the token and the vault, applies the upgrade hooks and records the
  // upgrade.
  UpgradeDecision decide_upgrade(const Request& request);
  // Registers an accepted socket; returns its number. `closed` must follow once it ends.
  std::uint64_t opened(const UpgradeDecision& decision, std::shared_ptr<EventsSocket> socket);
  void closed(std::uint64_t socket);
  void record_sent(std::uint64_t socket, const WsFrame& frame);
  void record_received(std::uint64_t socket, std::uint8_t opcode, std::string payload);
  // The listener stops: every socket is forgotten.
  void forget_sockets();

  // Fan-out: the `change` event of an accepted write to every socket of the vault.
  void publish_change(std::string_view vault, const contracts::Change& change);

  // Hooks. `vault` empty means the sockets opened without a vault; "*" means every socket.
  void send(std::string_view vault, WsFrame frame);
  void send_event(std::string_view vault, const syncclient::events::WsEvent& event);
  void drop_sockets(std::string_view vault, bool with_close);
  // The same for the sockets opened with a token of one of these devices (an account's).
  void send_to_devices(const std::vector<std::string>& devices, WsFrame frame);
  // An event to the vault's sockets opened by one of these devices.
  void send_event_to(std::string_view vault, const std::vector<std::string>& devices,
                     const syncclient::events::WsEvent& event);
  void drop_device_sockets(const std::vector<std::string>& devices, bool with_close);
  void set_reading(std::string_view vault, bool reading);
  // The next `times` upgrades (0: all) of the vault ("*": of any) answered as said.
  void answer_upgrades(UpgradeAnswer answer, int times = 1, std::string vault = "*");
  void clear_upgrade_answers();

  // Records and waits.
  std::size_t open_sockets(std::string_view vault) const;
  bool wait_for_sockets(std::string_view vault, std::size_t n,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // True once `pred` holds for the frames sent so far, false on time-out.
  bool wait_for_sent(const std::function<bool(const std::vector<FrameRecord>&)>& pred,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_received(const std::function<bool(const std::vector<FrameRecord>&)>& pred,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::vector<UpgradeRecord> upgrades() const;
  std::vector<FrameRecord> sent_frames() const;
  std::vector<FrameRecord> received_frames() const;
  void clear_records();

 private:
  struct Open {
    std::string vault;
    std::string device;
    std::shared_ptr<EventsSocket> socket;
  };
  struct Rule {
    UpgradeAnswer answer;
    int times = 1;
    std::string vault;
  };
  std::vector<std::shared_ptr<EventsSocket>> matching(std::string_view vault) const;  // under mutex_
  std::optional<UpgradeAnswer> take_rule(const std::string& vault);

  FakeServer& server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::uint64_t, Open> sockets_;
  std::uint64_t next_socket_ = 1;
  std::deque<Rule> rules_;
  std::vector<UpgradeRecord> upgrades_;
  std::vector<FrameRecord> sent_;
  std::vector<FrameRecord> received_;
};

}  // namespace nimbrel::fakeserver
