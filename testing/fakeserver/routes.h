#pragma once
// Installs every route set named in routes.def.
namespace nimbrel::fakeserver {
class FakeServer;
void install_all_routes(FakeServer& server);
}  // namespace nimbrel::fakeserver
