// The -o rules: FILE is replaced by renaming a whole temporary file beside
// it, never through a link, nor from a device or folder into a plain file.
#include <algorithm>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include "plot.hpp"

namespace {
std::string check_out(const std::string &out) {
  const std::string name = shown_path(out);
  struct stat st {};
  if (lstat(out.c_str(), &st) != 0)
    return !out.empty() && out.back() == '/'
               ? "-o " + name + " ends in a slash; give the picture's file name"
               : "";
  if (S_ISLNK(st.st_mode))
    return "-o " + name +
           " is a symbolic link; give the name of the file it points to";
  if (S_ISDIR(st.st_mode) || out.back() == '/')
    return "-o " + name + " names a folder; give the picture's file name";
  if (!S_ISREG(st.st_mode))
    return "-o " + name +
           " is not a regular file (a device, pipe or socket); it is left "
           "alone";
  return "";
}
} // namespace

std::string prepare_out(const std::string &out, picture_format *format) {
  if (std::string why = check_out(out); !why.empty())
    return why;
  const std::size_t dot = out.rfind('.');
  std::string ext;
  if (dot != std::string::npos && out.find('/', dot) == std::string::npos)
    for (const char c : out.substr(dot + 1))
      ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // In the order of picture_format.
  const char *const names[] = {"png", "svg", "pdf", "html"};
  const auto *const name = std::find(std::begin(names), std::end(names), ext);
  if (name == std::end(names))
    return "-o " + shown_path(out) +
           ": the name must end in .png, .svg, .pdf or .html, which sets the "
           "format";
  *format = static_cast<picture_format>(name - std::begin(names));
  return write_out(out, nullptr);
}

std::string write_out(const std::string &out, const std::string *picture) {
  // With the stop signals held, a stop leaves no temporary file behind.
  hold_stop_signals(true);
  replacement r;
  std::string why = start_replace(&r, out);
  if (const int err =
          why.empty() && picture != nullptr ? write_all(r.fd, *picture) : 0;
      err != 0)
    why = error_text(err);
  // Checked again: FILE may have become a link or a folder meanwhile.
  std::string refused = why.empty() && picture != nullptr ? check_out(out) : "";
  if (why.empty() && refused.empty() && picture != nullptr)
    why = finish_replace(&r);
  drop_replace(&r);
  hold_stop_signals(false);
  if (!refused.empty())
    return refused;
  return why.empty() ? "" : "cannot write " + shown_path(out) + ": " + why;
}
