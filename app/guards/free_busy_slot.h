#pragma once
// Free/busy publishing, which the calendars supply: the guard runs it after a shared vault's
// copy has synced. Empty until then, and an empty slot is skipped.
#include <functional>
#include <memory>

#include "app/app_state.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

using PublishFreeBusy = std::function<runtime::asio::awaitable<void>(std::shared_ptr<AppState>)>;

PublishFreeBusy publish_free_busy_slot();
void set_publish_free_busy(PublishFreeBusy publish);

}  // namespace nimbrel::app
