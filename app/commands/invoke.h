#pragma once
// The web view's dispatcher: each call names a command and carries an object whose member
// "args" holds the record. The call runs as a task of its own and is answered once, through
// its resolver: resolved with JSON text (the command's value, or {"error": {...}} when the
// command failed) or rejected with a text (no such name, no readable "args"). Every call first
// passes the front-end permission set's gate, with the calling page and labels.
#include <functional>
#include <string>
#include <string_view>

#include "app/commands/command_table.h"
#include "app/commands/invoke_arguments.h"
#include "app/shell/frontend_access.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

struct InvokeReply {
  bool resolved = false;
  std::string body;  // the JSON text when resolved; the rejection text otherwise
};

using InvokeResolver = std::function<void(InvokeReply)>;

struct Invocation {
  std::string name;
  std::string payload;  // the call's JSON text (or its raw bytes)
  PayloadKind kind = PayloadKind::json;
  InvokeResolver resolve;
  // The caller: a page from elsewhere until said otherwise.
  PageOrigin page{false, {}};
  std::string window_label;
  std::string webview_label;
};

// A call the gate refuses is rejected at once, before its name is looked up, with
// "Command {name} not allowed by ACL", and the answer is true. Otherwise: starts the
// command's task on `executor` and answers true at once when `name` has a row; answers
// false, leaving the call unanswered, otherwise (the shell then rejects it with
// command_not_found). A null `state` rejects the call without running anything.
bool invoke_handler(const asio::any_io_executor& executor, SharedState state, Invocation invocation);
bool invoke_handler(const CommandTable& table, const FrontEndAccess& access, const asio::any_io_executor& executor,
                    SharedState state, Invocation invocation);

// "Command {name} not found"
std::string command_not_found(std::string_view name);

}  // namespace nimbrel::app::commands
