/*
 * Runs a Python script as a child process for as long as a WsPeer lives, and lets a test read what
 * the script logs. The constructor blocks until the script prints its port as a line on standard
 * output; the destructor sends SIGTERM and reaps the child. The log is a file in the object's own
 * temporary folder, read afresh on each query, so waiting for a record is plain polling. Check
 * ok() before using the port or a URL.
 */
#pragma once
// The python3-websockets peer (ws_peer.py) as a child process: a real WebSocket server
// whose scenarios are picked by the first path segment, and the facts it recorded.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

extern char** environ;

namespace nimbrel::testing {

class WsPeer {
 public:
  WsPeer() {
    record_ = (folder_.path() / "record.jsonl").string();
    std::vector<std::string> args{"/usr/bin/python3", NIMBREL_SOURCE_DIR "/platform/ws/tests/ws_peer.py", record_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made by dup2 as its standard
    // output stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now, so a child that exits without printing ends the
    // loop with an empty line, and the port stays 0.
    std::string line;
    char c = 0;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.empty()) port_ = std::stoi(line);
  }
  ~WsPeer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT/" followed by `path`.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }

  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) {
      // Parsing doesn't throw: a line caught half written becomes a discarded value, which
      // wait_for_key skips through is_object().
      if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return out;
  }

  // The first record that satisfies `pred`, waiting up to `patience` for the peer to write it.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& pred,
                                         std::chrono::milliseconds patience = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      for (const auto& r : records()) {
        if (pred(r)) return r;
      }
      // Checked after the scan, so the records are looked at once even with zero patience.
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::optional<nlohmann::json> wait_for_key(const std::string& key) const {
    return wait_for([&](const nlohmann::json& r) { return r.is_object() && r.contains(key); });
  }

 private:
  TempDir folder_;
  std::string record_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace nimbrel::testing
