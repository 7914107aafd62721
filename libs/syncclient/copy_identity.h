#pragma once
// The identity and fixed settings of one open vault copy, kept by its sync client.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/codec/rfc3339.h"
#include "platform/codec/ulid.h"

namespace nimbrel::syncclient {

struct CopyIdentity {
  codec::Ulid vault;
  std::filesystem::path root;     // the copy's folder
  std::filesystem::path sync_db;  // the copy's "sync.db"
  std::string device_name;
  codec::Ulid device_id;
  // The time source of the sync cycle; none means the system clock.
  std::function<codec::UtcTime()> clock;
  bool skip_marker_check = false;
  bool read_only = false;
  bool rescan_first = true;
};

}  // namespace nimbrel::syncclient
