/*
 * Splits and joins user ids and holds the username rule, which can also be called alone.
 * UserId::parse checks the server part first and hands the rest to check_username, so text with
 * both parts wrong is reported as NotUserId.
 */
#include "libs/contracts/user_id.h"

#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::contracts {

namespace {
constexpr std::size_t max_username_chars = 64;
}

Result<void, IdError> check_username(std::string_view text) {
  auto refuse = [&] { return fail(IdError{IdError::InvalidUsername{std::string(text)}}); };
  if (text.empty() || !unicode::is_valid_utf8(text)) return refuse();
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = unicode::decode_utf8_char(text, pos);
    pos += c.length;
    // Counted before the character is looked at: the 65th character refuses the name whatever it
    // is.
    if (++count > max_username_chars) return refuse();
    const char32_t cp = c.code_point;
    if (cp == U'@' || cp == U'/' || unicode::is_control(cp) || unicode::is_white_space(cp)) {
      return refuse();
    }
  }
  return {};
}

Result<UserId, IdError> UserId::parse(std::string text) {
  // With "a@b@" and a ULID, the username part is "a@b", which check_username then refuses for its
  // "@".
  const std::size_t at = text.rfind('@');
  if (at == std::string::npos) return fail(IdError{IdError::NotUserId{std::move(text)}});
  auto server = codec::Ulid::parse(std::string_view(text).substr(at + 1));
  if (!server) return fail(IdError{IdError::NotUserId{std::move(text)}});
  // Cut only now, because NotUserId above carries the whole text.
  text.resize(at);
  if (auto checked = check_username(text); !checked) return fail(std::move(checked.error()));
  return UserId{std::move(text), *server};
}

std::string UserId::to_string() const { return username + "@" + server.to_string(); }

}  // namespace nimbrel::contracts
