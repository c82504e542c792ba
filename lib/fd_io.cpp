// Reads and writes that ride over a signal, a short count, and a descriptor
// that another process sharing it made non-blocking (we wait, not fail).
#include <cerrno>

#include <poll.h>
#include <unistd.h>

#include "companion.hpp"

namespace {

// Runs io again after a signal, or once fd is ready for `events` when it
// would block; an error of poll shows at the next try.
template <typename Io> ssize_t retried(int fd, short events, const Io &io) {
  for (;;) {
    const ssize_t n = io();
    if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
      return n;
    pollfd p = {fd, events, 0};
    if (errno != EINTR)
      poll(&p, 1, -1);
  }
}

} // namespace

ssize_t read_some(int fd, char *buf, std::size_t size) {
  return retried(fd, POLLIN, [&] { return read(fd, buf, size); });
}

ssize_t read_full(int fd, char *buf, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read_some(fd, buf + got, size - got);
    if (n <= 0)
      return n < 0 ? -1 : static_cast<ssize_t>(got);
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool pread_full(int fd, std::uint64_t at, std::uint64_t n, std::string *out) {
  out->assign(n, '\0');
  std::uint64_t got = 0;
  while (got < n) {
    const ssize_t r = retried(fd, POLLIN, [&] {
      return pread(fd, &(*out)[got], n - got, static_cast<off_t>(at + got));
    });
    if (r < 0)
      return false;
    if (r == 0)
      break;
    got += static_cast<std::uint64_t>(r);
  }
  out->resize(got);
  return true;
}

int read_to_end(int fd, std::string *text, std::size_t cap) {
  char buf[16384];
  ssize_t n = 1;
  while (text->size() <= cap && (n = read_some(fd, buf, sizeof buf)) > 0)
    text->append(buf, static_cast<std::size_t>(n));
  return n < 0 ? errno : 0;
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = retried(
        fd, POLLOUT, [&] { return write(fd, data.data(), data.size()); });
    if (n <= 0)
      return n < 0 ? errno : EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}
