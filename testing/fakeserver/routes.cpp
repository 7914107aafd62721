/*
 * Expands routes.def twice: first to declare one install function per entry, then to call them in
 * the listed order.
 */
#include "testing/fakeserver/routes.h"

namespace nimbrel::fakeserver {

#define ROUTE_SET(name) void install_##name(FakeServer&);
#include "testing/fakeserver/routes.def"
#undef ROUTE_SET

void install_all_routes(FakeServer& server) {
#define ROUTE_SET(name) install_##name(server);
#include "testing/fakeserver/routes.def"
#undef ROUTE_SET
}

}  // namespace nimbrel::fakeserver
