/*
 * Gives a change's origin two forms: JSON that keeps its id or job name, and words for people.
 * Only the words depend on the device-name table, so they may change once a name is learned.
 */
#include "app/sync/origin_naming.h"

#include <string_view>

#include "app/sync/device_names.h"

namespace nimbrel::app {

using contracts::ChangeOrigin;

nlohmann::json origin_json(const ChangeOrigin& origin) {
  const std::string kind(contracts::kind_name(origin.kind()));
  // A kind with neither id nor job name ends as bare text.
  if (const codec::Ulid* id = origin.id()) return nlohmann::json{{kind, id->to_string()}};
  if (const std::string* name = origin.job_name()) return nlohmann::json{{kind, *name}};
  return kind;
}

OriginName describe_origin(const ChangeOrigin& origin) {
  switch (origin.kind()) {
    case ChangeOrigin::Kind::device: {
      const auto known = lookup_device_name(*origin.id());
      // The dereference above relies on a device origin carrying an id.
      if (!known) return {"another device", "device"};
      if (known->kind == "browser") return {known->name + " (browser)", "browser"};
      return {known->name, "device"};
    }
    case ChangeOrigin::Kind::peer: return {"a peer server", "peer"};
    case ChangeOrigin::Kind::job: {
      constexpr std::string_view server_run = "server:";
      const std::string& name = *origin.job_name();
      // "server:nightly" reads "a server-side run for nightly"; other names are quoted whole.
      if (name.starts_with(server_run)) return {"a server-side run for " + name.substr(server_run.size()), "job"};
      return {"the job \u201c" + name + "\u201d", "job"};
    }
    case ChangeOrigin::Kind::replica: return {"the server's replica", "server"};
    case ChangeOrigin::Kind::local:
    case ChangeOrigin::Kind::access: return {"the server", "server"};
  }
  // Reached only by a value outside the enumerators.
  return {"the server", "server"};
}

}  // namespace nimbrel::app
