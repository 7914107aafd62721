#include "app/messages/messaging_frame.h"

#include "app/records/ids.h"
#include "app/vaults/vault_lookup.h"
#include "libs/contracts/user_id.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::messages {

Result<VaultMessagesBase, ShellError> vault_messages_base(AppState& state, std::string_view vault) {
  auto id = parse_vault_id(vault);
  if (!id) return fail(std::move(id.error()));
  auto record = vault_record(state, *id);
  if (!record) return fail(std::move(record.error()));
  std::string canonical = id->to_string();
  return VaultMessagesBase{record->server, "/vaults/" + canonical + "/messages", std::move(canonical)};
}

Result<std::string, ShellError> check_user_id(std::string_view text) {
  const auto refuse = [&] { return fail(ShellError::bad_request("not a user id: " + std::string(text))); };
  if (text.empty() || text.size() > 200 || text.find('@') == std::string_view::npos) return refuse();
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = unicode::decode_utf8_char(text, pos);
    pos += c.length;
    if (unicode::is_white_space(c.code_point)) return refuse();
    switch (c.code_point) {
      case U'/':
      case U'\\':
      case U'?':
      case U'#':
      case U'%':
        return refuse();
      default:
        break;
    }
  }
  return std::string(text);
}

std::string user_path_segment(std::string_view user) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : user) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '@';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

Result<std::string, ShellError> account_user_id(AppState& state, std::string_view server) {
  std::string_view stripped = server;
  while (stripped.ends_with('/')) stripped.remove_suffix(1);
  const Prefs prefs = state.prefs();
  for (const ServerRecord& record : prefs.servers) {
    if (record.url != stripped) continue;
    if (auto checked = contracts::check_username(record.username); !checked) {
      return fail(ShellError::internal(checked.error().message()));
    }
    return record.username + "@" + record.server_id.to_string();
  }
  return fail(ShellError::not_found("no account on " + std::string(server)));
}

}  // namespace nimbrel::app::messages
