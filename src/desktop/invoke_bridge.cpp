/*
 * Translates a page's call into the dispatcher's invocation and its answer into the page's reply.
 */
#include "src/desktop/invoke_bridge.h"

#include <utility>

#include "app/commands/invoke.h"

namespace nimbrel::program {

bool invoke_command(const runtime::asio::any_io_executor& executor, app::SharedState state,
                    const shell::Caller& caller, const std::string& name, std::string payload,
                    shell::InvokeReply reply) {
  app::commands::Invocation invocation;
  invocation.name = name;
  invocation.payload = std::move(payload);
  // Owns the reply, because the answer may come after this function has returned.
  invocation.resolve = [reply = std::move(reply)](app::commands::InvokeReply answer) {
    if (answer.resolved) reply.resolve(std::move(answer.body));
    else reply.reject_text(answer.body);
  };
  // The address is passed on only for foreign pages; for the app's own page it stays empty.
  invocation.page = app::PageOrigin{caller.own_page, caller.own_page ? std::string() : caller.page_uri};
  invocation.window_label = caller.window_label;
  invocation.webview_label = caller.webview_label;
  return app::commands::invoke_handler(executor, std::move(state), std::move(invocation));
}

}  // namespace nimbrel::program
