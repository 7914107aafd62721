#pragma once
// Inside of InvokeReply: the web view's pending reply, kept until answered.
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "platform/shell/invoke_reply.h"

namespace nimbrel::shell {

struct InvokeReply::State {
  explicit State(WebKitScriptMessageReply* reply);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void answer(char kind, std::string json);

 private:
  void send(char kind, std::string json);

  WebKitScriptMessageReply* reply_;
  std::atomic<bool> answered_{false};
};

}  // namespace nimbrel::shell
