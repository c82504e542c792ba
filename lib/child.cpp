// Children started without a shell, waited for, and described.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "companion.hpp"

extern char **environ; // NOLINT(readability-redundant-declaration)

namespace {

// What we ignore, catch or block at times: a child starts with each at its
// default.
constexpr int reset_signals[] = {SIGINT,  SIGTERM, SIGHUP,
                                 SIGPIPE, SIGXFSZ, SIGCHLD};

// Our environment less the variables named in `unset`.
std::vector<char *> child_environment(const std::vector<std::string> &unset) {
  std::vector<char *> env;
  for (char **e = environ; *e != nullptr; e++) {
    const std::string_view var(*e);
    const bool dropped =
        std::any_of(unset.begin(), unset.end(), [var](const std::string &u) {
          return var.size() > u.size() && var.compare(0, u.size(), u) == 0 &&
                 var[u.size()] == '=';
        });
    if (!dropped)
      env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// Sets up a forked child and runs its program; returns only on a failure.
void become_child(const child_spec &spec, char *const *argv, char **env) {
  const int fds[3] = {spec.in, spec.out, spec.err};
  for (int to = 0; to < 3; to++) {
    const int from =
        fds[to] >= 0
            ? fds[to]
            : open("/dev/null", O_CLOEXEC | (to == 0 ? O_RDONLY : O_WRONLY));
    if (from < 0 || dup2(from, to) < 0 || fcntl(to, F_SETFD, 0) < 0)
      return;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (const int sig : reset_signals)
    sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit most{static_cast<rlim_t>(spec.memory_limit),
                    static_cast<rlim_t>(spec.memory_limit)};
  if (spec.memory_limit > 0 && setrlimit(RLIMIT_AS, &most) != 0)
    return;
  environ = env;
  execvp(argv[0], argv);
}

// Fork and exec, as posix_spawn cannot set a memory limit; a pipe that closes
// on exec brings back the errno of a step that failed in the child.
pid_t fork_child(const child_spec &spec, char *const *argv, char **env) {
  int report[2] = {-1, -1};
  if (!make_pipe(report))
    return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    become_child(spec, argv, env);
    const int err = errno;
    static_cast<void>(write(report[1], &err, sizeof err));
    _exit(127);
  }
  int err = errno;
  close_fd(&report[1]);
  ssize_t n = 0;
  while (pid > 0 && (n = read(report[0], &err, sizeof err)) < 0 &&
         errno == EINTR) {
  }
  close_fd(&report[0]);
  if (pid > 0 && n != static_cast<ssize_t>(sizeof err))
    return pid;
  if (pid > 0)
    wait_child(pid);
  errno = err;
  return -1;
}

// Writes the child's input (our end does not block: what the pipe has room
// for) while gathering what it prints, until it closes both outputs.
void pump(int fds[3], std::string_view input, child_output *got,
          std::size_t err_cap) {
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  if (input.empty())
    close_fd(&fds[0]);
  char buf[65536];
  while (fds[1] >= 0 || fds[2] >= 0) {
    pollfd p[3] = {
        {fds[0], POLLOUT, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
    if (poll(p, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[0] >= 0 && p[0].revents != 0) {
      const ssize_t n = write(fds[0], input.data(), input.size());
      if (n > 0)
        input.remove_prefix(static_cast<std::size_t>(n));
      // A child that stopped reading says why on its standard error.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty())
        close_fd(&fds[0]);
    }
    for (int k = 1; k < 3; k++) {
      if (fds[k] < 0 || p[k].revents == 0)
        continue;
      const ssize_t n = read(fds[k], buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        close_fd(&fds[k]);
      else if (k == 1)
        got->out.append(buf, static_cast<std::size_t>(n));
      else if (got->err.size() < err_cap)
        got->err.append(buf, std::min(static_cast<std::size_t>(n),
                                      err_cap - got->err.size()));
    }
  }
}

} // namespace

bool make_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

void close_fd(int *fd) {
  if (*fd >= 0)
    close(*fd);
  *fd = -1;
}

pid_t spawn_child(const child_spec &spec) {
  if (spec.argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char *> argv(spec.argv.size() + 1, nullptr);
  std::transform(
      spec.argv.begin(), spec.argv.end(), argv.begin(),
      [](const std::string &a) { return const_cast<char *>(a.c_str()); });
  std::vector<char *> env = child_environment(spec.unset);
  return fork_child(spec, argv.data(), env.data());
}

int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return status;
}

std::string status_text(int status) {
  if (WIFSIGNALED(status))
    return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

bool on_path(const char *name) {
  const char *path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty())
      dir = ".";
    const std::string file = dir + "/" + name;
    struct stat st {};
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(file.c_str(), X_OK) == 0)
      return true;
    if (colon == std::string_view::npos)
      return false;
    rest.remove_prefix(colon + 1);
  }
}

int run_child(const child_spec &spec, std::string_view input, child_output *got,
              std::size_t err_cap) {
  // The child reads pipe 0 and writes pipes 1 and 2; ours are the other ends.
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  pid_t pid = -1;
  if (make_pipe(pipes[0]) && make_pipe(pipes[1]) && make_pipe(pipes[2])) {
    child_spec s = spec;
    s.in = pipes[0][0];
    s.out = pipes[1][1];
    s.err = pipes[2][1];
    pid = spawn_child(s);
  }
  const int failure = errno;
  int ours[3] = {pipes[0][1], pipes[1][0], pipes[2][0]};
  for (int k = 0; k < 3; k++)
    close_fd(&pipes[k][k == 0 ? 0 : 1]);
  *got = {};
  if (pid >= 0)
    pump(ours, input, got, err_cap);
  for (int &fd : ours)
    close_fd(&fd);
  errno = failure;
  return pid >= 0 ? wait_child(pid) : -1;
}
