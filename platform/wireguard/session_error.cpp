/*
 * Gives each SessionError its own name as text. The views point at string literals and stay valid
 * for the whole run.
 */
#include "platform/wireguard/session_error.h"

namespace nimbrel::wireguard {

std::string_view message(SessionError error) noexcept {
  switch (error) {
    case SessionError::invalid_message: return "invalid_message";
    case SessionError::invalid_mac: return "invalid_mac";
    case SessionError::invalid_tag: return "invalid_tag";
    case SessionError::replayed: return "replayed";
    case SessionError::wrong_index: return "wrong_index";
    case SessionError::wrong_key: return "wrong_key";
    case SessionError::stale_timestamp: return "stale_timestamp";
    case SessionError::no_session: return "no_session";
    case SessionError::expired: return "expired";
    case SessionError::under_load: return "under_load";
    case SessionError::rate_limited: return "rate_limited";
  }
  // Reached only by a value outside the enum; without a default label, compilers can warn about an
  // enumerator that lacks a case.
  return "invalid_message";
}

}  // namespace nimbrel::wireguard
