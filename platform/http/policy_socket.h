#pragma once
// Internal: the curl side of an address policy. Every socket of a policed transfer is opened
// by our callback, which asks the policy first; the transfer never joins or leaves behind a
// pooled connection and goes through no proxy, so no connection escapes the check.
#include "platform/http/error.h"

namespace nimbrel::http::detail {

struct Transfer;

// Sets the socket callback and the options above; false when curl refused one.
bool apply_address_policy(Transfer& t);

Error address_refused_error(Stage stage);

}  // namespace nimbrel::http::detail
