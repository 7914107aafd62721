#pragma once
// The ts-mls peer (peer.mjs) as a child process spoken to in JSON lines; bytes as hex.
// A test fails, rather than skips, when node or the peer's packages are missing:
// scripts/install-deps installs them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace nimbrel::testing {

class MlsPeer {
 public:
  MlsPeer() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string node = "node";
    std::string script = std::string(NIMBREL_SOURCE_DIR) + "/testing/mlspeer/peer.mjs";
    std::vector<char*> argv{node.data(), script.data(), nullptr};
    const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start node for the ts-mls peer");
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  MlsPeer(const MlsPeer&) = delete;
  MlsPeer& operator=(const MlsPeer&) = delete;
  ~MlsPeer() {
    if (to_) std::fclose(to_);  // end of input: the peer stops
    if (from_) std::fclose(from_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }

  // One request; throws when the peer answers with an error or not at all.
  nlohmann::json call(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    if (std::fwrite(line.data(), 1, line.size(), to_) != line.size() || std::fflush(to_) != 0) {
      throw std::runtime_error("the ts-mls peer is gone");
    }
    std::string answer;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) answer += static_cast<char>(c);
    if (answer.empty()) throw std::runtime_error("no answer from the ts-mls peer");
    auto json = nlohmann::json::parse(answer);
    if (json.contains("error")) {
      throw std::runtime_error("ts-mls peer: " + json["error"].get<std::string>());
    }
    return json;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

}  // namespace nimbrel::testing
