#pragma once
// The people of each conversation, the identity key first seen for each person, and the
// user's verification marks. The engine's methods (e2e_engine.h) keep them; these are the
// records and the helpers those methods share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "libs/e2e/e2e_error.h"
#include "platform/base/result.h"

namespace nimbrel::sqlite {
class Connection;
class Statement;
}

namespace nimbrel::e2e {

class E2eEngine;

// A person of a conversation as the server reports it.
struct Person {
  std::string user;
  std::string identity_pub;  // base64url, kept exactly as given
};

struct VerifiedMark {
  std::string user;
  std::string identity_pub;
  bool verified = false;
  std::string at;
  friend bool operator==(const VerifiedMark&, const VerifiedMark&) = default;
};

// The "user" texts of the answer's "people" array in order; entries that are not objects
// with a text "user" are skipped, and a missing or non-array "people" gives none.
std::vector<std::string> people_of_conversation(const nlohmann::json& answer);

// Steps the statement to its end and gives each row's first column as text; the first
// database failure is returned instead.
Result<std::vector<std::string>, E2eError> first_column_texts(sqlite::Statement& statement);

// A user other than `user` for whom `key` is the recorded identity key, if any.
Result<std::optional<std::string>, E2eError> other_holder_of_key(sqlite::Connection& conn, std::string_view account,
                                                                 std::string_view user, std::string_view key);

// Whether a message whose credential proves `identity_pub` may be credited to `user`: the key
// recorded for `user` is that one (recorded now from `offered` when nothing is, and `offered`
// names that key), and no other user holds it.
bool credited_to(E2eEngine& engine, std::string_view user, std::string_view identity_pub,
                 const std::optional<std::string>& offered);

// How a person is named to the user: the user id before its "@".
std::string person_name(std::string_view user);

// The current UTC time as the engine writes it: RFC 3339 with milliseconds and "Z".
std::string engine_now();

}  // namespace nimbrel::e2e
