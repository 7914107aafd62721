#include "src/desktop/invoke_bridge.h"

#include <utility>

#include "app/commands/invoke.h"

namespace nimbrel::program {

bool invoke_command(const runtime::asio::any_io_executor& executor, app::SharedState state, const std::string& name,
                    std::string payload, shell::InvokeReply reply) {
  app::commands::Invocation invocation;
  invocation.name = name;
  invocation.payload = std::move(payload);
  invocation.resolve = [reply = std::move(reply)](app::commands::InvokeReply answer) {
    if (answer.resolved) reply.resolve(std::move(answer.body));
    else reply.reject_text(answer.body);
  };
  return app::commands::invoke_handler(executor, std::move(state), std::move(invocation));
}

}  // namespace nimbrel::program
