// What a run shows its user: the status line while it runs, and what came
// of it at its end.
#include <cmath>

#include <sqlite3.h>

#include "batch.hpp"

namespace {

// A span of time as M:SS, or H:MM:SS from an hour on.
std::string clock_text(double seconds) {
  const auto s = static_cast<long long>(std::lround(std::max(0.0, seconds)));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600,
                  s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t)
      .count();
}

// "N short, M failed" and, when some failed before, how many of them.
std::string outcomes(const run_counts &n) {
  std::string s = std::to_string(n.short_files) + " short, " +
                  std::to_string(n.failed + n.failed_before) + " failed";
  if (n.failed_before != 0)
    s += " (" + std::to_string(n.failed_before) + " of them in earlier runs)";
  return s;
}

// The run's summary: what came of its files, and the time taken.
std::string summary(const run &r) {
  const run_counts &n = r.n;
  std::string s = std::to_string(n.files) + " files: ";
  if (r.todo.empty())
    s = "nothing to do: " + std::to_string(n.files) + " files unchanged; ";
  else if (r.db == nullptr)
    s += std::to_string(n.added) + " analysed; ";
  else
    s += std::to_string(n.added) + " new, " + std::to_string(n.replaced) +
         " analysed again, " + std::to_string(n.unchanged) + " unchanged; ";
  s += outcomes(n);
  if (n.gone != 0 && r.opts->prune)
    s += "; " + std::to_string(n.gone) + " entries of gone files removed";
  else if (n.gone != 0)
    s += "; " + std::to_string(n.gone) +
         " entries have no file any more (--prune removes them)";
  return s + "; " + clock_text(seconds_since(r.started));
}

// s as one word of a shell command: as it is, or single-quoted.
std::string shell_word(const std::string &s) {
  if (!s.empty() &&
      s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                          "0123456789_./:@%+=,-") == std::string::npos)
    return s;
  std::string w = "'";
  for (const char c : s)
    w += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return w + "'";
}

// How many failures the store holds, and the command that lists them; ""
// when it holds none.
std::string failures_line(store &s) {
  const statement st =
      prepare(s, "SELECT count(*) FROM entries WHERE status = 'failed'");
  const long long n = sqlite3_step(st.get()) == SQLITE_ROW
                          ? sqlite3_column_int64(st.get(), 0)
                          : 0;
  const std::string name = shown_path(s.name);
  return n == 0 ? ""
                : name + " holds " + std::to_string(n) +
                      (n == 1 ? " failed file" : " failed files") +
                      "; to list them: sqlite3 " + shell_word(name) +
                      " \"SELECT path, reason FROM files WHERE status = "
                      "'failed'\"";
}

} // namespace

void draw_status(run &r, bool now) {
  const auto t = std::chrono::steady_clock::now();
  if (!r.show_progress ||
      (!now && t - r.drawn < std::chrono::milliseconds(250)))
    return;
  r.drawn = t;
  const double taken = seconds_since(r.started);
  std::string s = std::to_string(r.done) + " of " +
                  std::to_string(r.todo.size()) + " files, " + outcomes(r.n) +
                  ", " + clock_text(taken);
  // Files differ in length: what is left is judged by the bytes of audio.
  if (r.bytes_done != 0 && r.done < r.todo.size())
    s += ", about " +
         clock_text(taken * static_cast<double>(r.bytes_total - r.bytes_done) /
                    static_cast<double>(r.bytes_done)) +
         " left";
  set_status_line(s);
}

int finish_run(run &r, bool failed) {
  draw_status(r, true);
  set_status_line("");
  const int sig = *r.stop;
  if (sig != 0)
    say("stopped by " + signal_name(sig));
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
  if (sig != 0)
    return 128 + sig;
  return failed || !r.write_error.empty() || r.n.failed != 0 ? 1 : 0;
}
