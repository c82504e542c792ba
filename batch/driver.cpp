// The driver: from the command line to a store brought up to date, or a
// whole table, step by step.
#include <cerrno>
#include <climits>

#include <sys/wait.h>
#include <unistd.h>

#include "batch.hpp"

namespace {

volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) {
  if (stop_signal == 0)
    stop_signal = sig;
}

// Says what this run's machines lack; false when the run cannot start. This
// machine runs jobs with no -S, or with ":" among its logins (as "N/:" too).
bool check_tools(const driver_options &opts) {
  const std::string all = "," + opts.logins + ",";
  const bool here = opts.logins.empty() ||
                    all.find(",:,") != std::string::npos ||
                    all.find("/:,") != std::string::npos;
  std::string missing = on_path("parallel") ? "" : " parallel";
  for (const char *cmd : {"bandsway", "spline"})
    if (here && !on_path(cmd))
      missing += std::string(" ") + cmd;
  if (here && !on_path("sox") && !on_path("ffmpeg"))
    missing += " sox (or ffmpeg)";
  if (!missing.empty())
    say("not on the PATH:" + missing +
        " (sox, ffmpeg, plotutils' spline and GNU parallel are packages; "
        "bandsway is this project)");
  return missing.empty();
}

// Says what kept files from their results; true when something did.
bool report(const run &r, int pstatus) {
  if (!r.other_version.empty())
    say("a job of another version of bandsway-batch answered (" +
        quote(r.other_version) +
        "); it is not believed: install this version on every machine");
  // 1 to 101 count failed jobs, which the job log named; more is
  // parallel's own failure (a full TMPDIR, where it keeps the output).
  const bool par_failed = WIFSIGNALED(pstatus) || WEXITSTATUS(pstatus) > 101;
  if (par_failed)
    say("parallel failed: it " + status_text(pstatus));
  if (r.n.damaged != 0)
    say(std::to_string(r.n.damaged) +
        " lines of the jobs' output came damaged (a job cut off?) and were "
        "not taken");
  std::size_t missing = 0;
  for (const run_file &f : r.todo)
    if (!f.done && ++missing <= 10)
      say_about(f.path, "missing: no result came for it");
  if (missing != 0)
    say(std::to_string(missing) + " of " + std::to_string(r.todo.size()) +
        " files got no result (their jobs did not run or were cut off): "
        "run again");
  return par_failed || missing != 0 || r.n.damaged != 0 ||
         r.n.failed_jobs != 0 || !r.other_version.empty();
}

} // namespace

int run_driver(const driver_options &opts) {
  std_fds was;
  if (!guard_std_fds(&was))
    return 1;
  catch_stop_signals(on_stop_signal);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    say("cannot tell the current folder: " + error_text(errno));
    return 1;
  }
  if (!check_tools(opts))
    return 1;
  if (opts.out.empty() && !was.out_open) {
    say("cannot write to standard output: " + error_text(EBADF));
    return 1;
  }
  run r;
  r.opts = &opts;
  r.stop = &stop_signal;
  r.started = std::chrono::steady_clock::now();
  r.show_progress = opts.progress == 1 || (opts.progress == -1 && isatty(2));
  const std::vector<std::string> all(std::begin(audio_extensions),
                                     std::end(audio_extensions));
  scan_result found = scan_arguments(opts.args, all, &stop_signal);
  // A store goes on without files: the entries under a missing folder
  // are kept, and said so.
  if (stop_signal == 0 && found.paths.empty()) {
    say("no audio files found");
    if (opts.out.empty() || access(opts.out.c_str(), F_OK) != 0)
      return 1;
  }
  store s;
  if (!opts.out.empty()) {
    std::string why = open_store(opts.out, true, &s);
    if (why.empty())
      why = note_run(s, false);
    if (!why.empty()) {
      say(why);
      return 1;
    }
    r.db = &s;
  }
  r.write_error = stop_signal == 0 ? plan_run(r, std::move(found.paths)) : "";
  int pstatus = 0;
  if (r.write_error.empty() && stop_signal == 0 && !r.todo.empty()) {
    if (r.db == nullptr)
      r.held.resize(r.todo.size());
    draw_status(r, true);
    pstatus = run_parallel(r, cwd);
    if (pstatus == -1)
      return finish_run(r, true);
  }
  // A stop, or a write that failed, cut the jobs short on purpose.
  const bool cut = stop_signal == 0 && r.write_error.empty() &&
                   !r.todo.empty() && report(r, pstatus);
  return finish_run(r, found.failed || cut);
}
