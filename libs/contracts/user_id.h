#pragma once
// A person's identity on one server, written "username@serverid", and the username rule.
#include <string>
#include <string_view>

#include "libs/contracts/id_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"

namespace nimbrel::contracts {

// 1 to 64 characters (scalar values, not bytes), none of them a control character,
// White_Space, "@" or "/". Nothing is trimmed or normalised first; text that is not valid
// UTF-8 is no username either.
Result<void, IdError> check_username(std::string_view text);

struct UserId {
  std::string username;
  codec::Ulid server;

  // Splits at the last "@": the server part must be a ULID (either case), else NotUserId
  // with the whole text; the part before must pass check_username, else InvalidUsername
  // with that part only.
  static Result<UserId, IdError> parse(std::string text);

  // "username@SERVERID", the id in upper case.
  std::string to_string() const;

  friend bool operator==(const UserId&, const UserId&) = default;
};

}  // namespace nimbrel::contracts
