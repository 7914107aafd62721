/*
 * Keeps a server stocked with this device's key packages. top_up_key_packages holds the account's
 * engine for the whole exchange, while top_up reads the count, makes a batch, saves the engine and
 * uploads, stopping at the first failure.
 */
#include "app/messages/key_packages.h"

#include "app/messages/held_engine.h"
#include "app/messages/engine_transport.h"
#include "platform/codec/base64.h"
#include "platform/log/log.h"

namespace nimbrel::app::messages {
namespace {

runtime::asio::awaitable<Result<void, e2e::E2eError>> top_up(AccountEngine& account, AppEngineTransport& transport) {
  auto stock = co_await transport.request("GET", "/devices/me/key-packages", std::nullopt);
  if (!stock) co_return fail(std::move(stock.error()));
  // A count of 10 ends here and 9 goes on. No readable count also goes on, at the cost of a
  // perhaps needless batch.
  if (const auto count = stock_count(*stock); count && *count > key_package_low_water) co_return Result<void, e2e::E2eError>{};
  auto batch = account.engine.new_key_packages();
  if (!batch) co_return fail(std::move(batch.error()));
  // The private halves reach the disk before their packages reach the server.
  if (auto saved = account.engine.save_state(); !saved) co_return fail(std::move(saved.error()));
  nlohmann::json texts = nlohmann::json::array();
  for (const auto& package : *batch) texts.push_back(codec::encode_base64url(package));
  nlohmann::json body = {{"keyPackages", std::move(texts)}};
  auto uploaded = co_await transport.request("POST", "/devices/me/key-packages", std::move(body));
  if (!uploaded) co_return fail(std::move(uploaded.error()));
  co_return Result<void, e2e::E2eError>{};
}

}  // namespace

std::optional<std::uint64_t> stock_count(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto count = answer.find("count");
  if (count == answer.end()) return std::nullopt;
  if (count->is_number_unsigned()) return count->get<std::uint64_t>();
  // The library may hold a non-negative integer as signed, for instance one set from an int in
  // code; 5 held that way is accepted here, while -1 falls through to no count.
  if (count->is_number_integer() && count->get<std::int64_t>() >= 0) return count->get<std::uint64_t>();
  return std::nullopt;
}

runtime::asio::awaitable<void> top_up_key_packages(SharedState state, std::string server) {
  // Declared outside the block, so that the engine is released before the warning is written.
  Result<void, e2e::E2eError> done;
  {
    auto held = co_await hold_engine(state, server);
    if (!held) co_return;
    AppEngineTransport transport(server, state);
    done = co_await top_up(*held->engine, transport);
  }
  if (!done) {
    log::warn("nimbrel_lib::mls", "key packages not uploaded", {{"server", server}, {"error", done.error().message()}});
  }
}

}  // namespace nimbrel::app::messages
