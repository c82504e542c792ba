#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "defs.hpp"

void end_points(int to) {
  // spline sees the end of its input only when our write end closes, but
  // pclose, which closes it, also waits for spline, and spline may wait
  // for us to read. /dev/null put in its place closes it and leaves the
  // stream whole for pclose.
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd == -1 || dup2(null_fd, to) == -1) {
    std::perror("error do_spline: /dev/null");
    std::exit(1);
  }
  close(null_fd);
}
