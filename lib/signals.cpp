// Stop signals and the standard descriptors, alike in every companion.
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "companion.hpp"

namespace {

// Whether fd is open, and for writing when `write` is set.
bool is_open(int fd, bool write) {
  // O_RDONLY is 0, not a bit, so the access mode is compared whole.
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (!write || (flags & O_ACCMODE) != O_RDONLY);
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&set, s);
  return set;
}

} // namespace

// Each stop signal blocks all three while the handler runs; SIGPIPE and SIGXFSZ are ignored, so
// such writes fail with an error instead of ending the process.
void catch_stop_signals(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_mask = stop_signals();
  for (const int s : {SIGINT, SIGTERM, SIGHUP})
    sigaction(s, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

// Blocked stop signals stay pending and arrive at the unblock.
void hold_stop_signals(bool hold) {
  const sigset_t set = stop_signals();
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

std::string signal_name(int sig) {
  return sig == SIGINT    ? "SIGINT"
         : sig == SIGTERM ? "SIGTERM"
         : sig == SIGHUP  ? "SIGHUP"
                          : "signal " + std::to_string(sig);
}

// open returns the lowest free descriptor, so filling 0 to 2 in order lands each /dev/null on the
// gap; any other number means failure.
bool guard_std_fds(std_fds *was) {
  was->in_open = is_open(0, false);
  was->out_open = is_open(1, true);
  for (int fd = 0; fd < 3; fd++)
    if (!is_open(fd, false) && open("/dev/null", O_RDWR) != fd)
      return false;
  return true;
}
