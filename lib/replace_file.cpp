// A file replaced whole or not at all, by a temporary file and a rename: no
// reader sees it half written, and a failure leaves the earlier file.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "companion.hpp"

namespace {

// Drops the replacement and says why errno's failure happened.
std::string fail(replacement *r) {
  const int err = errno;
  drop_replace(r);
  return error_text(err);
}

} // namespace

std::string start_replace(replacement *r, const std::string &target) {
  r->target = target;
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : target.substr(0, slash);
  // A short name of its own, not the target's name with a suffix, which
  // would pass NAME_MAX for a target name near it.
  r->temp = dir + "/.bandsway.XXXXXX";
  r->fd = mkostemp(r->temp.data(), O_CLOEXEC);
  if (r->fd < 0) {
    r->temp.clear();
    return error_text(errno);
  }
  // A private file stays private: an earlier file's mode (and, for root,
  // owner) are kept; a new one gets what the umask gives.
  struct stat st {};
  mode_t mode = 0;
  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
    if (geteuid() == 0 && fchown(r->fd, st.st_uid, st.st_gid) != 0)
      return fail(r);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  return fchmod(r->fd, mode) != 0 ? fail(r) : "";
}

std::string finish_replace(replacement *r) {
  // A file system may report a failed write only at the close.
  const int closed = close(r->fd);
  r->fd = -1;
  if (closed != 0 || rename(r->temp.c_str(), r->target.c_str()) != 0)
    return fail(r);
  r->temp.clear();
  return "";
}

void drop_replace(replacement *r) {
  close_fd(&r->fd);
  if (!r->temp.empty())
    unlink(r->temp.c_str());
  r->temp.clear();
}
