// nimbrel-netns-run PROGRAM [ARGS...]: runs PROGRAM in a network namespace of its own with
// only `lo` up, so that tests can make interfaces and addresses without touching the
// machine's network. Exits 77 (ctest's skip code) only when the kernel has no network
// namespaces; any other failure (not root, for one) fails the test.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  int rc = ::ioctl(fd, SIOCGIFFLAGS, &request);
  if (rc == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    rc = ::ioctl(fd, SIOCSIFFLAGS, &request);
  }
  ::close(fd);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nimbrel-netns-run PROGRAM [ARGS...]\n");
    return 2;
  }
  struct stat info{};
  if (::stat("/proc/self/ns/net", &info) != 0) {
    std::printf("skipped: the kernel has no network namespaces\n");
    return 77;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    if (errno == EINVAL) {
      std::printf("skipped: the kernel has no network namespaces\n");
      return 77;
    }
    std::fprintf(stderr, "nimbrel-netns-run: unshare: %s\n", std::strerror(errno));
    return 1;
  }
  if (bring_loopback_up() != 0) {
    std::fprintf(stderr, "nimbrel-netns-run: cannot bring lo up: %s\n", std::strerror(errno));
    return 1;
  }
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "nimbrel-netns-run: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
