/*
 * Builds content security policy strings and extends existing ones. A policy is held as an ordered
 * list of directives, each a name with its sources; parse_policy splits text into that list and
 * join writes it back. content_policy joins a fixed list, while served_content_policy parses its
 * input, adds script and style sources and joins again, so spacing comes out uniform.
 */
#include "app/shell/shell_config.h"

#include <algorithm>
#include <sstream>

#include "platform/codec/base64.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/hash.h"

namespace nimbrel::app {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::istringstream parts{std::string(policy)};
  for (std::string part; std::getline(parts, part, ';');) {
    std::istringstream words(part);
    Directive directive;
    // A part without a word in it, such as the one after a trailing ";", is dropped: "a b;; c"
    // gives two directives.
    if (!(words >> directive.name)) continue;
    for (std::string source; words >> source;) directive.sources.push_back(source);
    directives.push_back(std::move(directive));
  }
  return directives;
}

void add_sources(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& sources) {
  // Leaves before the lookup, since a new directive holding just 'self' would replace default-src
  // for that kind of content.
  if (sources.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) it = directives.insert(directives.end(), Directive{std::string(name), {}});
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
    it->sources.push_back("'self'");
  }
  // Duplicates are checked for 'self' alone; the given sources are appended as they come.
  it->sources.insert(it->sources.end(), sources.begin(), sources.end());
}

std::string join(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
  }
  return out;
}

}  // namespace

std::string content_policy(const ShellOrigins& origins) {
  std::vector<Directive> directives = {
      {"default-src", {"'self'"}},
      {"connect-src", {"'self'", "ipc:"}},
      {"img-src", {"'self'", "data:", "asset:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
  // The indexes depend on the order of the list above: 1 is connect-src and 2 is img-src.
  if (!origins.ipc.empty()) directives[1].sources.emplace_back(origins.ipc);
  if (!origins.asset.empty()) directives[2].sources.emplace_back(origins.asset);
  return join(directives);
}

std::string served_content_policy(std::string_view policy, const std::vector<std::string>& script_sources,
                                  const std::vector<std::string>& style_sources) {
  auto directives = parse_policy(policy);
  add_sources(directives, "script-src", script_sources);
  add_sources(directives, "style-src", style_sources);
  return join(directives);
}

std::string script_hash_source(std::string_view bytes) {
  const auto digest = crypto::sha256(crypto::as_bytes(bytes));
  return "'sha256-" + codec::encode_base64(digest) + "'";
}

}  // namespace nimbrel::app
