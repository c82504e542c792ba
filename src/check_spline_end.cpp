#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>

#include "defs.hpp"

void check_spline_end(int status, bool all_taken, int n) {
  // A lost point or a command that did not run must not pass for a curve.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 127) {
    std::fprintf(stderr,
                 "error do_spline: could not run \"%s\" (status 127; "
                 "is GNU plotutils installed and on the PATH?)\n",
                 spline_cmd);
    std::exit(1);
  }
  // The shell reports a command killed by signal N as status 128 + N.
  if (WIFSIGNALED(status) || code > 128) {
    std::fprintf(stderr, "error do_spline: \"%s\" killed by signal %d\n",
                 spline_cmd,
                 WIFSIGNALED(status) ? WTERMSIG(status) : code - 128);
    std::exit(1);
  }
  if (code != 0) {
    std::fprintf(stderr, "error do_spline: \"%s\" exited with status %d\n",
                 spline_cmd, code);
    std::exit(1);
  }
  if (!all_taken) {
    std::fprintf(stderr, "error do_spline: \"%s\" did not read all %d points\n",
                 spline_cmd, n / 2);
    std::exit(1);
  }
}
