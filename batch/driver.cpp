// The driver: from the command line to a store brought up to date, or a
// whole table, step by step.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batch.hpp"

namespace {

volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) {
  if (stop_signal == 0)
    stop_signal = sig;
}

// Whether this machine runs jobs: with no -S, or with ":" among its logins
// (as "N/:" too).
bool runs_here(const std::string &logins) {
  const std::string all = "," + logins + ",";
  return logins.empty() || all.find(",:,") != std::string::npos ||
         all.find("/:,") != std::string::npos;
}

// Says what this run's machines lack; false when the run cannot start.
bool check_tools(const driver_options &opts) {
  std::string missing = on_path("parallel") ? "" : " parallel";
  for (const char *cmd : {"bandsway", "spline"})
    if (runs_here(opts.logins) && !on_path(cmd))
      missing += std::string(" ") + cmd;
  if (runs_here(opts.logins) && !on_path("sox") && !on_path("ffmpeg"))
    missing += " sox (or ffmpeg)";
  if (!missing.empty())
    say("not on the PATH:" + missing +
        " (sox, ffmpeg, plotutils' spline and GNU parallel are packages; "
        "bandsway is this project)");
  return missing.empty();
}

// Runs parallel over the batches and takes its output; returns its wait
// status, or -1 when it could not start. The table's header is printed
// only once parallel has started, so that a run that cannot start prints
// nothing.
int run_parallel(const driver_options &opts, const std::string &cwd, run &r) {
  const std::size_t hosts = static_cast<std::size_t>(
      1 + std::count(opts.logins.begin(), opts.logins.end(), ','));
  std::size_t batches = 0;
  int batch_fd =
      write_batches(r, static_cast<std::size_t>(opts.jobs) * hosts, &batches);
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
    par = start_parallel(opts, cwd,
                         std::min(static_cast<std::size_t>(opts.jobs), batches),
                         r.db != nullptr || r.show_progress, fds);
  }
  for (int *fd : {&out[1], &err[1], &life[0], &batch_fd})
    close_fd(fd);
  int status = -1;
  if (par > 0) {
    const int werr = r.db == nullptr ? write_all(1, table_header() + "\n") : 0;
    if (werr != 0)
      r.write_error = "cannot write to standard output: " + error_text(werr);
    const int fds[2] = {out[0], err[0]};
    collect(r, par, fds, &life[1], &stop_signal);
    status = wait_child(par);
  }
  for (int *fd : {&out[0], &err[0], &life[1]})
    close_fd(fd);
  return status;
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

// How many failures the store holds, and the command that lists them; ""
// when it holds none.
std::string failures_line(store &s) {
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(s.db,
                     "SELECT count(*) FROM entries WHERE status = "
                     "'failed'",
                     -1, &st, nullptr);
  const long long n =
      sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_finalize(st);
  return n == 0
             ? ""
             : shown_path(s.name) + " holds " + std::to_string(n) +
                   (n == 1 ? " failed file" : " failed files") +
                   "; to list them: sqlite3 " + shell_word(shown_path(s.name)) +
                   " \"SELECT path, reason FROM files WHERE status = "
                   "'failed'\"";
}

// Ends the run: the status line cleared, what came of it said, its note in
// the store removed; returns the exit status.
int finish(run &r, bool failed) {
  draw_status(r, true);
  set_status_line("");
  if (stop_signal != 0)
    say("stopped by " + signal_name(stop_signal));
  if (!r.write_error.empty())
    say(r.write_error);
  if (r.db != nullptr && (r.done != r.todo.size() || !r.write_error.empty()))
    say(shown_path(r.db->name) + " keeps every result that came; run the "
                                 "same command again to go on");
  const std::string line = r.db != nullptr ? failures_line(*r.db) : "";
  for (const std::string &s : {summary(r), line})
    if (r.opts->progress != 0 && !s.empty())
      say(s);
  if (r.db != nullptr)
    static_cast<void>(note_run(*r.db, true));
  if (stop_signal != 0)
    return 128 + stop_signal;
  return failed || !r.write_error.empty() || r.n.failed != 0 ? 1 : 0;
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
    pstatus = run_parallel(opts, cwd, r);
    if (pstatus == -1)
      return finish(r, true);
  }
  // A stop, or a write that failed, cut the jobs short on purpose.
  const bool cut = stop_signal == 0 && r.write_error.empty() &&
                   !r.todo.empty() && report(r, pstatus);
  if (r.db == nullptr) {
    // The rows held behind files that got no result.
    for (run_file &f : r.todo)
      f.done = true;
    advance(r);
  }
  return finish(r, found.failed || cut);
}
