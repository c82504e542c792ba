// The batches, and GNU parallel run on them.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>
#if defined(__FreeBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

#include "batch.hpp"

namespace {

// The program that local jobs run: this one as the system knows it (FreeBSD's
// procfs, when mounted at all, has no self/exe), else argv[0] made absolute
// when it has a slash, and only then the one on the PATH, which may be
// another version; remote jobs run the one on their machine's PATH.
std::string self_path(bool remote, const std::string &argv0) {
  if (remote)
    return prog_name;
#if defined(__FreeBSD__)
  char buf[PATH_MAX] = {};
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
  std::size_t len = sizeof buf;
  if (sysctl(mib, 4, buf, &len, nullptr, 0) == 0 && len > 1)
    return buf;
#elif defined(__linux__) && !defined(BANDSWAY_PORTABLE)
  char buf[PATH_MAX] = {};
  if (readlink("/proc/self/exe", buf, sizeof buf - 1) > 0)
    return buf;
#endif
  const std::string real =
      argv0.find('/') != std::string::npos ? real_path(argv0) : "";
  return real.empty() ? prog_name : real;
}

// Splits the files into batches for `slots` job slots, counted in *batches,
// into an unlinked temporary file; returns it, or -1 after saying why not.
int write_batches(const run &r, std::size_t slots, std::size_t *batches) {
  const std::string dir = temp_dir();
  const int fd = unlinked_temp(dir);
  if (fd < 0) {
    say("cannot make a temporary file in " + shown_path(dir) + ": " +
        error_text(errno));
    return -1;
  }
  // Half of what is left per job slot, at most max_batch_files: the last
  // jobs are single files, and no slot idles long while another finishes.
  std::string buf;
  int err = 0;
  for (std::size_t at = 0, n = r.todo.size(); at < n && err == 0; ++*batches) {
    const std::size_t end = at + std::clamp<std::size_t>((n - at) / (slots * 2),
                                                         1, max_batch_files);
    for (; at < end; at++)
      buf += r.todo[at].path + (at + 1 < end ? '\t' : '\0');
    if (buf.size() >= (1U << 16) || end == n) {
      err = write_all(fd, buf);
      buf.clear();
    }
  }
  if (err == 0 && lseek(fd, 0, SEEK_SET) != 0)
    err = errno;
  if (err == 0)
    return fd;
  say("cannot write a temporary file in " + shown_path(dir) + ": " +
      error_text(err));
  close(fd);
  return -1;
}

// Starts parallel with `slots` job slots on the batches (fds[0]), the jobs'
// output and its job log on fds[1], its messages on fds[2].
pid_t start_parallel(const run &r, const std::string &cwd, std::size_t slots,
                     const int fds[3]) {
  const driver_options &opts = *r.opts;
  char min_seconds[32];
  std::snprintf(min_seconds, sizeof min_seconds, "%.17g", opts.min_seconds);
  child_spec spec;
  // The job log comes on the jobs' output, between whole lines.
  spec.argv = {"parallel", "--will-cite", "-0", "-q",
               "--joblog", "-",           "-j", std::to_string(slots)};
  // With --line-buffer each file's line comes when the file is done, not
  // when its batch is; it costs parallel some 7% of a run's processor
  // time, so a table that shows no progress goes without.
  if (r.db != nullptr || r.show_progress)
    spec.argv.emplace_back("--line-buffer");
  if (!opts.logins.empty())
    spec.argv.insert(spec.argv.end(), {"--sshlogin", opts.logins});
  spec.argv.insert(spec.argv.end(),
                   {self_path(!opts.logins.empty(), opts.argv0), "--job",
                    "--cwd", cwd, "--min-seconds", min_seconds});
  spec.in = fds[0];
  spec.out = fds[1];
  spec.err = fds[2];
  // A job is one plain command: any shell runs it, here or remotely.
  setenv("PARALLEL_SHELL", "sh", 0);
  const pid_t pid = spawn_child(spec);
  if (pid < 0)
    say("cannot start parallel: " + error_text(errno));
  return pid;
}

} // namespace

int run_parallel(run &r, const std::string &cwd) {
  const std::string &logins = r.opts->logins;
  const auto jobs = static_cast<std::size_t>(r.opts->jobs);
  std::size_t batches = 0;
  int batch_fd = write_batches(
      r, jobs * (1 + std::count(logins.begin(), logins.end(), ',')), &batches);
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int life[2] = {-1, -1};
  pid_t par = -1;
  if (batch_fd >= 0 &&
      (!make_pipe(out) || !make_pipe(err) || !make_pipe(life))) {
    say("cannot make a pipe: " + error_text(errno));
  } else if (batch_fd >= 0) {
    // Only this process holds the lifeline's write end: when it ends, even
    // by SIGKILL, the jobs on this machine end themselves.
    fcntl(life[0], F_SETFD, 0);
    setenv(lifeline_env, std::to_string(life[0]).c_str(), 1);
    hold_stop_signals(true);
    const int fds[3] = {batch_fd, out[1], err[1]};
    // A slot per batch at most: parallel starts a probe per slot.
    par = start_parallel(r, cwd, std::min(jobs, batches), fds);
  }
  for (int *fd : {&out[1], &err[1], &life[0], &batch_fd})
    close_fd(fd);
  int status = -1;
  // The table's header comes only once parallel has started, so that a run
  // that cannot start prints nothing.
  if (par > 0) {
    const int werr = r.db == nullptr ? write_all(1, table_header() + "\n") : 0;
    if (werr != 0)
      r.write_error = "cannot write to standard output: " + error_text(werr);
    const int fds[2] = {out[0], err[0]};
    collect(r, par, fds, &life[1]);
    status = wait_child(par);
  }
  for (int *fd : {&out[0], &err[0], &life[1]})
    close_fd(fd);
  return status;
}
