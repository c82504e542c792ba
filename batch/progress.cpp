// What a run shows its user: the status line while it runs, and the
// summary at its end.
#include <cmath>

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
