// Parallel's output as the driver takes it: a file's line believed only
// whole, its result written in order to standard output or to the store,
// committed after every read; the job log read; the jobs' messages passed on.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include <poll.h>
#include <unistd.h>

#include "batch.hpp"

namespace {

// How long a stopped run waits for parallel before it kills it outright.
constexpr auto parallel_grace = std::chrono::seconds(3);

// The first `n` tab-separated fields of s, the last one holding the rest;
// fewer when s has fewer.
std::vector<std::string_view> fields_of(std::string_view s, std::size_t n) {
  std::vector<std::string_view> f;
  for (std::size_t from = 0; from <= s.size() && f.size() < n;) {
    const std::size_t end =
        f.size() + 1 < n ? std::min(s.find('\t', from), s.size()) : s.size();
    f.push_back(s.substr(from, end - from));
    from = end + 1;
  }
  return f;
}

// Prints the rows that are next on standard output, in order: those whose
// results came, or at the end all, past files that got no result.
void advance(run &r, bool all) {
  std::string out;
  for (; r.next < r.todo.size() && (all || r.todo[r.next].done); r.next++)
    out += std::exchange(r.held[r.next], std::string());
  const int err = out.empty() || !r.write_error.empty() ? 0 : write_all(1, out);
  if (err != 0)
    r.write_error = "cannot write to standard output: " + error_text(err);
}

// Commits the open transaction, or after a failure rolls it back whole.
void end_transaction(run &r, std::string why) {
  if (why.empty() && r.writing)
    why = store_exec(*r.db, "COMMIT");
  if (!why.empty()) {
    static_cast<void>(store_exec(*r.db, "ROLLBACK"));
    r.write_error = why;
  }
  r.writing = false;
}

// Counts file i's result, names a failure (and for the table a short file),
// and holds its row for the table or writes its entry, in a transaction.
void record(run &r, std::size_t i, entry_update &u, std::string row) {
  run_file &f = r.todo[i];
  f.done = true;
  r.done++;
  r.bytes_done += f.entry.size;
  (f.entry.id != 0 ? r.n.replaced : r.n.added)++;
  const entry_status st = u.entry.status;
  r.n.short_files += st == entry_status::short_file ? 1 : 0;
  if (st == entry_status::failed) {
    (f.retried ? r.n.failed_before : r.n.failed)++;
    say_about(f.path, shown_name(u.reason));
  } else if (st == entry_status::short_file && r.db == nullptr) {
    say_about(f.path, "short, no row: " + shown_name(u.reason));
  }
  if (r.db == nullptr) {
    r.held[i] = std::move(row);
    advance(r, false);
    return;
  }
  if (!r.write_error.empty())
    return;
  u.entry.real = escape_path(real_path(unescape_path(f.path)));
  std::string why = r.writing ? "" : store_exec(*r.db, "BEGIN IMMEDIATE");
  r.writing = why.empty();
  if (why.empty())
    why = put_entry(*r.db, &u);
  if (!why.empty())
    end_transaction(r, why);
}

// Takes "\tbsw3 LENGTH\tSTATUS\tSECONDS\tPATH\tREST"; false for damage.
bool take_result(run &r, std::string_view line) {
  const std::vector<std::string_view> f =
      fields_of(line.substr(job_mark.size()), 5);
  const auto it =
      f.size() < 5
          ? r.todo.end()
          : std::lower_bound(r.todo.begin(), r.todo.end(), f[3],
                             [](const run_file &x, std::string_view p) {
                               return x.path < p;
                             });
  if (it == r.todo.end() || it->path != f[3] || it->done || f[4].empty() ||
      f[0] != std::to_string(line.size() - job_mark.size() - f[0].size() - 1))
    return false;
  const auto i = static_cast<std::size_t>(it - r.todo.begin());
  entry_update u;
  u.entry = r.todo[i].entry;
  if ((f[1] != "ok" && f[1] != "short" && f[1] != "failed") ||
      (f[2] != "-" && (!parse_value(f[2], "", &u.entry.seconds).empty() ||
                       u.entry.seconds < 0)))
    return false;
  // An entry keeps the path it was first found by.
  u.entry.path = u.entry.id == 0 ? normal_path(r.todo[i].path) : "";
  u.entry.status = f[1] == "ok"      ? entry_status::ok
                   : f[1] == "short" ? entry_status::short_file
                                     : entry_status::failed;
  u.reason = f[1] == "ok" ? "" : f[4];
  std::string text = table_field(f[3]) + "\t" + std::string(f[4]) + "\n";
  parsed_row row;
  if (f[1] == "ok" &&
      !parse_row(std::string_view(text).substr(0, text.size() - 1), 0, &row)
           .empty())
    return false;
  u.chunks = row.chunks;
  u.values = row.values;
  record(r, i, u, f[1] == "ok" ? std::move(text) : std::string());
  return true;
}

// Hands each whole line that fd brings into buf, without its newline, to
// take; marks *fd -1 at its end (its owner closes it). A line longer than
// any result is damage.
template <typename taker>
void read_lines_of(int *fd, std::string &buf, run &r, const taker &take) {
  char chunk[65536];
  const ssize_t got = read(*fd, chunk, sizeof chunk);
  if (got <= 0) {
    *fd = got < 0 && (errno == EINTR || errno == EAGAIN) ? *fd : -1;
    return;
  }
  const std::size_t scanned = buf.size();
  buf.append(chunk, static_cast<std::size_t>(got));
  std::size_t from = 0;
  for (std::size_t nl = buf.find('\n', scanned); nl != std::string::npos;
       nl = buf.find('\n', from)) {
    take(std::string_view(buf).substr(from, nl - from));
    from = nl + 1;
  }
  buf.erase(0, from);
  if (buf.size() > max_table_line) {
    r.n.damaged++;
    buf.clear();
  }
}

} // namespace

void take_line(run &r, std::string_view line) {
  if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
    // The job log: Seq, Host, Starttime, JobRuntime, Send, Receive,
    // Exitval, Signal, Command.
    const std::vector<std::string_view> f = fields_of(line, 9);
    if (f.size() == 9 && (f[6] != "0" || f[7] != "0")) {
      say("a job on " +
          (f[1] == ":" ? std::string("this machine") : shown_name(f[1])) +
          (f[7] != "0" ? " was killed by signal " + shown_name(f[7])
                       : " exited with status " + shown_name(f[6])));
      r.n.failed_jobs++;
    }
    r.n.damaged += f.size() == 9 ? 0 : 1;
    return;
  }
  if (line.substr(0, job_mark.size()) != job_mark) {
    // "\tbsw" but not this version's mark: a job of another version.
    const bool other = line.substr(0, 4) == "\tbsw";
    if (other && r.other_version.empty())
      r.other_version = line.substr(0, 24);
    r.n.damaged += other || line.substr(0, 4) == "Seq\t" ? 0 : 1;
    return;
  }
  r.n.damaged += take_result(r, line) ? 0 : 1;
}

void collect(run &r, pid_t par, const int fds[2], int *life_w) {
  int fd[2] = {fds[0], fds[1]};
  std::string buf[2];
  bool stopping = false;
  auto stop_at = std::chrono::steady_clock::now();
  sigset_t open_mask;
  sigemptyset(&open_mask);
  // A stopped table takes no more rows; a store keeps every result.
  const auto take_output = [&](std::string_view l) {
    if (!stopping || r.db != nullptr)
      take_line(r, l);
  };
  const auto take_message = [](std::string_view l) {
    put_error_line(shown_name(l) + "\n");
  };
  while (fd[0] >= 0 || fd[1] >= 0) {
    if (!stopping && (*r.stop != 0 || !r.write_error.empty())) {
      stopping = true;
      stop_at = std::chrono::steady_clock::now();
      close_fd(life_w); // this machine's jobs end at once
    }
    // parallel ignores SIGTERM while it starts up: it is said again until
    // parallel has gone, and at last it is killed.
    if (stopping)
      kill(par, std::chrono::steady_clock::now() - stop_at > parallel_grace
                    ? SIGKILL
                    : SIGTERM);
    pollfd p[2] = {{fd[0], POLLIN, 0}, {fd[1], POLLIN, 0}};
    // The clock on the status line moves on between results.
    const timespec tick = {0, 250000000};
    // The stop signals are blocked but here, so that none is lost between
    // the check above and the wait.
    const int n =
        ppoll(p, 2, stopping || r.show_progress ? &tick : nullptr, &open_mask);
    if (n < 0 && errno != EINTR)
      break;
    if (n > 0 && p[1].revents != 0)
      read_lines_of(&fd[1], buf[1], r, take_message);
    if (n > 0 && p[0].revents != 0) {
      read_lines_of(&fd[0], buf[0], r, take_output);
      end_transaction(r, "");
    }
    draw_status(r, false);
  }
  r.n.damaged += buf[0].empty() ? 0 : 1; // a last line without its end
  if (!buf[1].empty())
    take_message(buf[1]);
  end_transaction(r, "");
  if (r.db == nullptr)
    advance(r, true);
}
