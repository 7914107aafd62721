#pragma once
// The log-in that renews a device session's token when the server refuses it: the key source
// from the settings' record of the server, the account's keys, and the challenge log-in
// through the server's current route. The session stores what it gets.
#include <memory>

#include "app/state/app_state.h"
#include "app/vaults/device_session.h"

namespace nimbrel::app {

// None when the keys cannot be loaded or the server refuses them (unauthorized or
// forbidden); any other failure is the sync error "offline: " and its message. The state is
// held weakly: once it is gone, the account counts as one without a key source.
DeviceRenewal device_login_renewal(std::weak_ptr<AppState> state);

// The state's renewal source: device_login_renewal for each state.
DeviceRenewalSource device_login_renewal_source();

}  // namespace nimbrel::app
