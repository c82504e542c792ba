#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "defs.hpp"

bool take_curve(int curve_fd, char *curve, std::size_t *curve_len, long *lines,
                bool *too_long) {
  char buf[4096];
  const ssize_t r = read(curve_fd, buf, sizeof buf);
  if (r == 0)
    return false;
  if (r < 0) {
    if (errno == EINTR || errno == EAGAIN)
      return true;
    std::perror("error do_spline: reading the curve");
    std::exit(1);
  }
  const auto got = static_cast<std::size_t>(r);
  if (*curve_len < max_curve_bytes) {
    const std::size_t room = max_curve_bytes - *curve_len;
    std::memcpy(curve + *curve_len, buf, got < room ? got : room);
  }
  *curve_len += got;
  for (std::size_t i = 0; i < got; i++)
    *lines += buf[i] == '\n' ? 1 : 0;
  // Past a curve's lines or bytes, what spline prints is no curve, however
  // long it goes on: we stop here, and the caller closes our read end, so
  // that spline's next write fails and ends it.
  *too_long = *lines > curve_points || *curve_len > max_curve_bytes;
  return !*too_long;
}
