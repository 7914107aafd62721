#include "libs/vaultstore/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nimbrel::vaultstore {

SystemCalls& system_calls() {
  static SystemCalls calls{::linkat, ::fsync, ::flock};
  return calls;
}

}  // namespace nimbrel::vaultstore
