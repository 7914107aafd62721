#pragma once
// Redirects followed one hop at a time, for requests under an address policy: each hop is a
// transfer of its own, so each new host is checked before it is connected to. Up to
// `max_redirects` hops (301, 302, 303, 307, 308 with a Location), each to http or https only;
// the request's time-out bounds the whole chain, the last body included.
#include <boost/asio/awaitable.hpp>

#include "platform/base/result.h"
#include "platform/http/client.h"

namespace nimbrel::http {

boost::asio::awaitable<Result<ResponseStream, Error>> open_following(const Client& client, Request request,
                                                                     long max_redirects = 10);

}  // namespace nimbrel::http
