// Messages on standard error, each in one write, above the status line.
#include <cstdlib>
#include <cstring>

#include "companion.hpp"

namespace {

std::string status_now; // NOLINT(cert-err58-cpp): a string that cannot throw

} // namespace

void put_error_line(std::string_view line) {
  // The status line is cleared, and drawn again under the message.
  std::string out = status_now.empty() ? "" : "\r\033[K";
  out.append(line).append(status_now);
  // Nothing is left to tell the user if standard error fails.
  static_cast<void>(write_all(2, out));
}

void set_status_line(std::string_view text) {
  if (text.empty() && status_now.empty())
    return;
  status_now = text;
  static_cast<void>(write_all(2, "\r" + status_now + "\033[K"));
}

void say(std::string_view message) {
  put_error_line(std::string(prog_name).append(": ").append(message) + '\n');
}

void say_about(std::string_view name, std::string_view what) {
  say(shown_name(name).append(": ").append(what));
}

void usage_exit(std::string_view why, std::string_view usage) {
  say(why);
  static_cast<void>(write_all(2, usage));
  std::exit(2);
}

std::string error_text(int err) { return std::strerror(err); }
