#pragma once
// Argument record of the command that mirrors an assistant conversation to a server.
#include <string>

#include "platform/json/record.h"

namespace nimbrel::app::chat::chat_mirror_args {

// chat_mirror.
struct MirrorArgs {
  std::string conversation;  // a conversation kept on this device
  bool enabled = false;
  friend bool operator==(const MirrorArgs&, const MirrorArgs&) = default;
};
constexpr auto json_record(json::tag_t<MirrorArgs>) {
  return json::record("MirrorArgs", json::required("conversation", &MirrorArgs::conversation).describe("The id of a conversation kept on this device"),
                      json::required("enabled", &MirrorArgs::enabled).describe("true mirrors the conversation to a server from now on, false stops mirroring"));
}

}  // namespace nimbrel::app::chat::chat_mirror_args
