#pragma once
// Which shell plug-in commands the front end may call, from which window and
// which kind of page, and the scopes that travel with them. Fixed when the
// program is built; read-only while it runs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

namespace nimbrel::app {

// A page the shell serves itself (local) or one from elsewhere, with its URL.
struct PageOrigin {
  bool local = true;
  std::string url;  // remote pages only
};

// Which pages a grant is for: local pages, or remote pages whose URL matches the pattern.
struct GrantOrigin {
  bool local = true;
  std::string url_pattern;
  friend bool operator==(const GrantOrigin&, const GrantOrigin&) = default;
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<std::string> window_labels;   // shell-style wildcard patterns
  std::vector<std::string> webview_labels;
  std::optional<std::uint64_t> scope_number;
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

struct GrantScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct FrontEndAccess {
  GrantTable allow_table;
  GrantTable deny_table;
  std::map<std::uint64_t, GrantScope> command_scopes;
  std::map<std::string, GrantScope, std::less<>> plugin_scopes;
  bool app_permissions_declared = false;

  // The grants of `allow_table` that apply to the call; none when the call is
  // not allowed (denied, no entry, or no grant fits).
  std::optional<std::vector<CommandGrant>> check_call(std::string_view name, std::string_view window_label,
                                                      std::string_view webview_label, const PageOrigin& page) const;

  // The plug-in's scope; an empty one when it has none.
  GrantScope plugin_scope(std::string_view plugin) const;

  // The gate every front-end call passes: the applicable grants (none for an
  // unchecked application command), or the refusal text
  // "Command {name} not allowed by ACL".
  Result<std::vector<CommandGrant>, std::string> gate(std::string_view name, std::string_view window_label,
                                                      std::string_view webview_label, const PageOrigin& page) const;
};

// The application's set: built once.
const FrontEndAccess& frontend_access();

// Whether the opener may open this URL under its scope: an allow pattern under
// "url" matches and no deny pattern does.
bool opener_url_allowed(const FrontEndAccess& access, std::string_view url);

// Shell-style wildcards: '*' any run of characters, '?' one character.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace nimbrel::app
