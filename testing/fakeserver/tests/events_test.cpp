// The events WebSocket of the fake server, with python3-websockets as the client, and the
// HTTP routes as they pass through the same port.
#include "testing/fakeserver/events_hub.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "libs/contracts/chunker.h"
#include "libs/syncclient/events/ws_event.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/run_program.h"

namespace nimbrel::fakeserver {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The client (python3-websockets): `python3 -c CLIENT url token mode`. Modes:
//   status: one connection attempt; prints the upgrade's status (101 when it opened).
//   read N: prints each message as {"text"} or {"binary": hex} until N arrived, then how
//           the connection ended: {"rcvd": code|null, "sent": code|null}.
//   ping URL2: pings, stops, pings again (see PongsStopWhileReadingStops).
constexpr const char* CLIENT = R"PY(
import asyncio, json, sys, time
import websockets
url, token, mode = sys.argv[1], sys.argv[2], sys.argv[3]
hdrs = {"Authorization": "Bearer " + token}
def connect(u):
    return websockets.connect(u, extra_headers=hdrs, compression=None, ping_interval=None,
                              open_timeout=10, close_timeout=2, max_size=None)
async def main():
    if mode == "status":
        start = time.monotonic()
        try:
            async with connect(url):
                print(json.dumps({"status": 101, "ms": (time.monotonic() - start) * 1000}))
        except websockets.exceptions.InvalidStatusCode as e:
            print(json.dumps({"status": e.status_code}))
        return
    ws = await connect(url)
    if mode == "read":
        left = int(sys.argv[4])
        try:
            while left > 0:
                m = await ws.recv()
                print(json.dumps({"text": m} if isinstance(m, str) else {"binary": m.hex()}), flush=True)
                left -= 1
            await ws.close()
        except websockets.exceptions.ConnectionClosed:
            pass
        print(json.dumps({"rcvd": ws.close_rcvd.code if ws.close_rcvd else None,
                          "sent": ws.close_sent.code if ws.close_sent else None}))
    elif mode == "ping":
        await asyncio.wait_for(await ws.ping(b"abc"), 5)
        print("pong abc", flush=True)
        await ws.send("next")
        assert await ws.recv() == "go"
        try:
            await asyncio.wait_for(await ws.ping(b"def"), 0.3)
            print("pong def")
        except asyncio.TimeoutError:
            print("no pong def")
        other = await connect(sys.argv[4])
        await other.send("timed out")
        await asyncio.wait_for(await ws.ping(b"ghi"), 5)
        print("pong ghi")
        await other.close()
        await ws.close()
asyncio.run(main())
)PY";

std::string run_client(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", CLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = nimbrel::testing::program_output(argv);
  return out ? *out : std::string("(client failed)");
}

std::vector<json> json_lines_of(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line, nullptr, false));
  return out;
}

struct EventsWorld {
  FakeServer server;
  std::string owner, device, token, vault, other_vault, stranger_token;

  EventsWorld() {
    server.with_model([&](Model& m) {
      owner = m.add_user("owner");
      device = m.add_device(owner, "laptop");
      token = m.issue_token(device);
      vault = m.add_vault("Notes", owner);
      other_vault = m.add_vault("Other", owner);
      stranger_token = m.issue_token(m.add_device(m.add_user("stranger"), "pc"));
    });
  }
  std::string ws_url(std::string_view query = "") const {
    return "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/events" + std::string(query);
  }
  std::string vault_url() const { return ws_url("?vault=" + vault); }
  EventsHub& events() { return server.events(); }
  // The client in the background; the test acts once its socket is open.
  std::future<std::string> client(std::vector<std::string> args) {
    return std::async(std::launch::async, [args] { return run_client(args); });
  }
};

TEST(FakeServerEvents, UpgradeStatuses) {
  EventsWorld w;
  struct Case {
    std::string name, token, query;
    int status;
  } cases[] = {
      {"vault socket", w.token, "?vault=" + w.vault, 101},
      {"lower-case vault id", w.token, "?vault=" + [&] {
         std::string v = w.vault;
         for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return v;
       }(), 101},
      {"no vault", w.token, "", 101},
      {"empty token", "", "?vault=" + w.vault, 401},
      {"unknown token", "nonsense", "", 401},
      {"not a member", w.stranger_token, "?vault=" + w.vault, 403},
      {"no such vault", w.token, "?vault=01HZX3Q7N7B0V5Y8K4W2C6M9AC", 403},
      {"not a vault id", w.token, "?vault=..%2Fx", 403},
  };
  for (const auto& c : cases) {
    auto out = json_lines_of(run_client({w.ws_url(c.query), c.token, "status"}));
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0]["status"], c.status) << c.name;
  }
  auto upgrades = w.events().upgrades();
  ASSERT_EQ(upgrades.size(), std::size(cases));
  EXPECT_EQ(upgrades[3].token, "");
  EXPECT_EQ(upgrades[4].token, "nonsense");
  EXPECT_EQ(upgrades[5].status, 403);

  // Without the upgrade headers the path is an ordinary (unknown) HTTP route.
  httplib::Client plain("127.0.0.1", w.server.port());
  plain.set_bearer_token_auth(w.token);
  EXPECT_EQ(plain.Get("/api/v1/events")->status, 404);
  // Upgrade headers that are not WebSocket's.
  auto bad = plain.Get("/api/v1/events", {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

// Every accepted write of a vault reaches that vault's sockets as a change event, in order,
// stamped with the writer's device; other vaults' sockets hear nothing.
TEST(FakeServerEvents, ChangeFanOut) {
  EventsWorld w;
  auto reader = w.client({w.vault_url(), w.token, "read", "4"});
  auto other = w.client({w.ws_url("?vault=" + w.other_vault), w.token, "read", "1"});
  ASSERT_TRUE(w.events().wait_for_sockets(w.vault, 1));
  ASSERT_TRUE(w.events().wait_for_sockets(w.other_vault, 1));

  httplib::Client c("127.0.0.1", w.server.port());
  c.set_bearer_token_auth(w.token);
  const auto at = [&](std::string_view tail) { return "/api/v1/vaults/" + w.vault + "/" + std::string(tail); };
  auto put_text = [&](const std::string& path, const std::string& text, std::string parent) {
    auto cut = contracts::chunk_bytes(text);
    json refs = json::array();
    std::uint64_t offset = 0;
    for (const auto& ch : cut.chunks) {
      c.Put(at("chunks/" + ch.hash.as_str()), text.substr(offset, ch.size), "application/octet-stream");
      offset += ch.size;
      refs.push_back(json{{"hash", ch.hash.as_str()}, {"size", ch.size}});
    }
    return c.Put(at("files/" + path), {{"x-parent-rev", parent}, {"x-hash", cut.hash.as_str()}},
                 json{{"chunks", refs}}.dump(), "application/json");
  };
  ASSERT_EQ(put_text("a.md", "one\n", "0")->status, 200);
  // A commit on top of rev 1 after rev 2 is merged: its new version is announced too.
  ASSERT_EQ(put_text("a.md", "one\ntwo\n", "1")->status, 200);
  auto merged = put_text("a.md", "zero\none\n", "1");
  ASSERT_EQ(merged->status, 200);
  ASSERT_TRUE(json::parse(merged->body)["merged"]);
  ASSERT_EQ(c.Post(at("rename"), json{{"from", "a.md"}, {"to", "b.md"}}.dump(), "application/json")->status, 200);
  ASSERT_EQ(c.Delete(at("files/b.md"))->status, 200);
  w.events().send(w.other_vault, WsFrame::of_text("last"));

  const std::string output = reader.get();
  auto lines = json_lines_of(output);
  ASSERT_EQ(lines.size(), 5u) << output;
  std::vector<std::string> expected_ops{"put", "put", "put", "rename"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto event = syncclient::events::WsEvent::read_text(lines[i]["text"].get<std::string>());
    ASSERT_TRUE(event) << lines[i];
    const auto* change = std::get_if<syncclient::events::WsEvent::Change>(&event->kind);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->vault.to_string(), w.vault);
    EXPECT_EQ(change->change.rev, i + 1);
    EXPECT_EQ(json::parse(lines[i]["text"].get<std::string>())["change"]["op"], expected_ops[i]);
    ASSERT_TRUE(change->change.origin.id());
    EXPECT_EQ(change->change.origin.id()->to_string(), w.device);
  }
  EXPECT_EQ(json::parse(lines[3]["text"].get<std::string>())["change"]["fromPath"], "a.md");
  // The reader closed after four; the delete went to a socket on its way out or to none.
  const auto other_lines = json_lines_of(other.get());
  ASSERT_EQ(other_lines.size(), 2u);
  EXPECT_EQ(other_lines[0]["text"], "last");

  // The record holds each frame with its socket's vault and device, at the time it left.
  auto sent = w.events().sent_frames();
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(sent[0].vault, w.vault);
  EXPECT_EQ(sent[0].device, w.device);
  const auto log = w.server.requests();
  auto commit = std::find_if(log.begin(), log.end(), [](const LoggedRequest& r) { return r.method == "PUT" && r.path.find("/files/") != std::string::npos; });
  ASSERT_NE(commit, log.end());
  EXPECT_GE(sent[0].at, commit->at);
}

// A second address (a fixed port, a tunnel's) serves the events socket as the first does, and
// the request log names the client that came there, not the relay in between.
TEST(FakeServerEvents, SecondAddressServesTheEventsSocket) {
  EventsWorld w;
  const int port = w.server.listen_also("127.0.0.2", 0);
  ASSERT_GT(port, 0);
  const std::string base = "127.0.0.2:" + std::to_string(port);
  auto reader = w.client({"ws://" + base + "/api/v1/events?vault=" + w.vault, w.token, "read", "1"});
  ASSERT_TRUE(w.events().wait_for_sockets(w.vault, 1));
  w.events().send(w.vault, WsFrame::of_text("hello"));
  const auto lines = json_lines_of(reader.get());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["text"], "hello");

  const auto answer = nimbrel::testing::program_output(
      {"/usr/bin/python3", "-c",
       "import http.client, sys\n"
       "c = http.client.HTTPConnection('127.0.0.2', int(sys.argv[1]), source_address=('127.0.0.3', 0), timeout=10)\n"
       "c.request('GET', '/api/v1/server')\n"
       "print(c.getresponse().status)\n",
       std::to_string(port)});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "200\n");
  const auto log = w.server.requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().path, "/api/v1/server");
  EXPECT_EQ(log.back().peer, "127.0.0.3");
}

// Frames of any kind go out; sockets are dropped with or without a Close; upgrades are
// answered late, with a status, or with garbage after the 101.
TEST(FakeServerEvents, Hooks) {
  EventsWorld w;
  {
    auto reader = w.client({w.vault_url(), w.token, "read", "3"});
    ASSERT_TRUE(w.events().wait_for_sockets(w.vault, 1));
    w.events().send(w.vault, WsFrame::of_binary(std::string("\x01\x02", 2)));
    syncclient::events::WsEvent ping{syncclient::events::WsEvent::Ping{}};
    w.events().send_event(w.vault, ping);
    w.events().drop_sockets(w.vault, true);
    auto lines = json_lines_of(reader.get());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["binary"], "0102");
    EXPECT_EQ(json::parse(lines[1]["text"].get<std::string>()), json::parse(R"({"type":"ping"})"));
    EXPECT_EQ(lines[2]["rcvd"], 1000);
  }
  {
    auto reader = w.client({w.vault_url(), w.token, "read", "1"});
    ASSERT_TRUE(w.events().wait_for_sockets(w.vault, 1));
    w.events().drop_sockets(w.vault, false);
    auto lines = json_lines_of(reader.get());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["rcvd"], nullptr);  // 1006: no Close came
  }
  EXPECT_TRUE(w.events().wait_for_sockets(w.vault, 0));
  {
    w.events().answer_upgrades(UpgradeAnswer::garbage_after());
    auto lines = json_lines_of(run_client({w.vault_url(), w.token, "read", "1"}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["sent"], 1002);  // the client saw a protocol error
  }
  {
    w.events().answer_upgrades(UpgradeAnswer::with_status(503), 2, w.vault);
    EXPECT_EQ(json_lines_of(run_client({w.ws_url(), w.token, "status"}))[0]["status"], 101);  // not that vault
    EXPECT_EQ(json_lines_of(run_client({w.vault_url(), w.token, "status"}))[0]["status"], 503);
    EXPECT_EQ(json_lines_of(run_client({w.vault_url(), w.token, "status"}))[0]["status"], 503);
    EXPECT_EQ(json_lines_of(run_client({w.vault_url(), w.token, "status"}))[0]["status"], 101);
  }
  {
    w.events().answer_upgrades(UpgradeAnswer::late(300ms));
    auto out = json_lines_of(run_client({w.vault_url(), w.token, "status"}));
    EXPECT_EQ(out[0]["status"], 101);
    EXPECT_GE(out[0]["ms"].get<double>(), 300.0);
  }
  // A token revoked while its socket is open keeps the socket; the next upgrade is refused.
  w.server.with_model([&](Model& m) { m.revoke_token(w.token); });
  EXPECT_EQ(json_lines_of(run_client({w.vault_url(), w.token, "status"}))[0]["status"], 401);
}

// Pings are answered with their payload; a socket that stops reading answers none until it
// reads again, and then answers the pings that waited.
TEST(FakeServerEvents, PongsStopWhileReadingStops) {
  EventsWorld w;
  auto client = w.client({w.vault_url(), w.token, "ping", w.ws_url()});
  auto texts_include = [](std::string text) {
    return [text](const std::vector<FrameRecord>& frames) {
      return std::ranges::any_of(frames, [&](const FrameRecord& f) { return f.opcode == WsFrame::text && f.payload == text; });
    };
  };
  ASSERT_TRUE(w.events().wait_for_received(texts_include("next")));
  w.events().set_reading(w.vault, false);
  w.events().send(w.vault, WsFrame::of_text("go"));
  ASSERT_TRUE(w.events().wait_for_received(texts_include("timed out")));
  w.events().set_reading(w.vault, true);
  EXPECT_EQ(client.get(), "pong abc\nno pong def\npong ghi\n");

  std::vector<std::string> pongs;
  for (const auto& f : w.events().sent_frames())
    if (f.opcode == WsFrame::pong) pongs.push_back(f.payload);
  EXPECT_EQ(pongs, (std::vector<std::string>{"abc", "def", "ghi"}));
}

}  // namespace
}  // namespace nimbrel::fakeserver
