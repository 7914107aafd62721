#pragma once
// The account list a server keeps for each account: GET /api/v1/account-list answers
// {"version", "blob"} or 404; PUT /api/v1/account-list {"version", "blob"} stores it unless
// the held version is the same or newer (409). Both need the account's token; the blob is
// kept as the text sent, unread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "testing/fakeserver/fake_server.h"

namespace nimbrel::fakeserver {

struct ServerListCopy {
  std::uint64_t version = 0;
  std::string blob;
};

// By user id.
struct AccountListCopies {
  std::map<std::string, ServerListCopy> by_user;
};

std::optional<ServerListCopy> account_list_copy(FakeServer& server, const std::string& user_id);
void set_account_list_copy(FakeServer& server, const std::string& user_id, ServerListCopy copy);

}  // namespace nimbrel::fakeserver
