// The job mode that parallel runs on each machine: one batch of files,
// and a line for each with what it came to.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch.hpp"

namespace {

volatile sig_atomic_t job_signal = 0;

void on_job_signal(int sig) { job_signal = sig; }

// The lifeline's read end, when the driver on this machine left one; the
// decoder and bandsway need not hold it.
int take_lifeline() {
  const char *v = std::getenv(lifeline_env);
  const auto fd =
      static_cast<int>(v != nullptr ? std::strtol(v, nullptr, 10) : -1);
  struct stat st {};
  if (fd < 3 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
    return -1;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// The file's line (see job_mark): its row, or its name and the reason made
// safe for a terminal, as one field.
std::string line_of(const std::string &name, const file_outcome &o) {
  const bool ok = o.reason.empty() && !o.row.empty();
  char seconds[32] = "-";
  if (o.seconds >= 0)
    std::snprintf(seconds, sizeof seconds, "%.3f", o.seconds);
  std::string body = ok ? "ok" : o.short_file ? "short" : "failed";
  body += std::string("\t") + seconds + "\t";
  if (ok)
    body.append(o.row, 0, o.row.size() - 1);
  else
    body += name + "\t" + shown_name(o.reason.empty() ? "no row" : o.reason);
  return std::string(job_mark) + std::to_string(body.size()) + "\t" + body +
         "\n";
}

} // namespace

std::string host_name() {
  char buf[256] = {};
  return gethostname(buf, sizeof buf - 1) == 0 && buf[0] != '\0' ? buf
                                                                 : "localhost";
}

int run_job(const std::string &cwd, const std::string &batch,
            double min_seconds) {
  catch_stop_signals(on_job_signal);
  job_context job;
  job.life = take_lifeline();
  job.host = host_name();
  job.have_sox = on_path("sox");
  job.have_ffmpeg = on_path("ffmpeg");
  job.stop = &job_signal;
  job.buf.resize(1U << 20); // the relay's: more than a pipe holds
  job.min_seconds = min_seconds;
  for (std::size_t from = 0, end = 0; from < batch.size(); from = end + 1) {
    end = std::min(batch.find('\t', from), batch.size());
    const std::string name = batch.substr(from, end - from);
    std::string path = unescape_path(name);
    if (path[0] != '/')
      path.insert(0, cwd + "/");
    const file_outcome o = analyse(name, path, job);
    if (o.stopped)
      return job_signal != 0 ? 128 + job_signal : job_broken;
    if (const int err = write_all(1, line_of(name, o)); err != 0) {
      say_about(name, "cannot write its result: " + error_text(err));
      return job_broken;
    }
  }
  return 0;
}
