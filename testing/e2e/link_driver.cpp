// nimbrel-e2e-driver: what needs one process across several commands, for the end-to-end
// tests. `nimbrel-e2e-driver link-approve SERVER` builds the state of NIMBREL_APP_DATA as a
// headless run does, then runs device_link_start, device_link_poll and device_link_approve
// on that one state, printing "payload {text}", then "fingerprint {text}", then "approved",
// one line each, as they happen. An error is printed as the error document, exit status 1.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/commands/run_command.h"
#include "app/shell/console_event_sink.h"
#include "app/settings/data_paths.h"
#include "app/state/keychain.h"
#include "app/startup/state_construction.h"
#include "platform/log/log.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "src/data_folder_lock.h"

namespace {

using nimbrel::app::ShellError;
using nlohmann::json;
namespace asio = nimbrel::runtime::asio;

void say(const std::string& line) { std::cout << line << std::endl; }

asio::awaitable<nimbrel::Result<void, ShellError>> link_approve(std::string server,
                                                                std::shared_ptr<nimbrel::runtime::BlockingPool> pool,
                                                                std::optional<nimbrel::program::DataFolderLock>& lock) {
  const auto folder = nimbrel::app::app_data_folder_from_env();
  if (!folder) co_return nimbrel::fail(ShellError::bad_request("set NIMBREL_APP_DATA"));
  auto acquired = nimbrel::program::DataFolderLock::acquire(*folder);
  if (!acquired) co_return nimbrel::fail(std::move(acquired.error()));
  lock.emplace(std::move(*acquired));
  nimbrel::app::StartupServices services;
  services.blocking = std::move(pool);
  auto created = co_await nimbrel::app::AppState::create(*folder, nimbrel::app::open_keychain(),
                                                         std::make_shared<nimbrel::app::ConsoleEventSink>(),
                                                         /*headless=*/true, std::move(services));
  if (!created) co_return nimbrel::fail(std::move(created.error()));
  nimbrel::app::SharedState state = std::move(*created);

  json start_args = {{"server", server}};
  auto started = co_await nimbrel::app::commands::run_command(state, "device_link_start", std::move(start_args));
  if (!started) co_return nimbrel::fail(std::move(started.error()));
  say("payload " + (*started)["payload"].get<std::string>());
  const json code = (*started)["code"];
  json poll_args = {{"code", code}};
  auto polled = co_await nimbrel::app::commands::run_command(state, "device_link_poll", std::move(poll_args));
  if (!polled) co_return nimbrel::fail(std::move(polled.error()));
  say("fingerprint " + (*polled)["fingerprint"].get<std::string>());
  json approve_args = {{"code", code}, {"fingerprint", (*polled)["fingerprint"]}};
  auto approved = co_await nimbrel::app::commands::run_command(state, "device_link_approve", std::move(approve_args));
  if (!approved) co_return nimbrel::fail(std::move(approved.error()));
  say("approved");
  co_return nimbrel::Result<void, ShellError>{};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "link-approve") {
    std::cerr << "usage: nimbrel-e2e-driver link-approve SERVER\n";
    return 2;
  }
  nimbrel::log::init_logging();
  std::optional<nimbrel::program::DataFolderLock> lock;
  nimbrel::runtime::IoRunner runner(0);
  auto pool = std::make_shared<nimbrel::runtime::BlockingPool>(2);
  auto outcome = runner.block_on(link_approve(argv[2], pool, lock));
  int status = 0;
  if (!outcome) {
    std::cerr << "driver: " << outcome.error().message << "\n";
    status = 1;
  } else if (!*outcome) {
    std::cerr << nimbrel::app::serialize_error(outcome->error()) << "\n";
    status = 1;
  }
  pool->stop();
  pool->join();
  return status;
}
