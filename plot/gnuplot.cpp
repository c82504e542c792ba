// gnuplot as a child without a shell: the script in, the picture and its
// complaints out, each through a pipe.
#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string_view>

#include <sys/wait.h>

#include "plot.hpp"

namespace {
// What of gnuplot's standard error is kept for the message.
constexpr std::size_t max_err_bytes = 8192;

// What gnuplot says in a locale that is not UTF-8 (C: cron, env -i) once the
// script sets UTF-8; no picture draws the degree sign, so it is no failure.
const std::string_view locale_warning =
    "warning: iconv failed to convert degree sign";

// gnuplot's lines on standard error, without indent, safe to show, less the
// locale's. Its message is the last, after an echo of the failed command.
std::vector<std::string> said_lines(const std::string &err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (const std::size_t first = line.find_first_not_of(" \t\r");
        first != std::string::npos &&
        line.find(locale_warning) == std::string::npos)
      lines.push_back(shown_name(line.substr(first)));
  return lines;
}

// Whether a PNG is its signature, then chunks (length, type, data, CRC)
// that fit one after another, from IHDR to an IEND that ends it.
bool png_whole(std::string_view p) {
  if (p.size() < 16 || p.substr(0, 8) != "\x89PNG\r\n\x1a\n" ||
      p.substr(12, 4) != "IHDR")
    return false;
  for (std::uint64_t at = 8; at + 12 <= p.size();) {
    std::uint64_t length = 0;
    for (int i = 0; i < 4; i++)
      length = length << 8 | static_cast<unsigned char>(p[at + i]);
    const std::uint64_t next = at + 12 + length;
    if (p.substr(at + 4, 4) == "IEND")
      return length == 0 && next == p.size();
    at = next;
  }
  return false;
}
} // namespace

bool picture_whole(picture_format format, std::string_view picture) {
  // Each format's first and last bytes, less the blanks that may follow.
  picture = picture.substr(0, picture.find_last_not_of("\n\r ") + 1);
  const auto ends = [picture](std::string_view end) {
    return picture.size() >= end.size() &&
           picture.substr(picture.size() - end.size()) == end;
  };
  switch (format) {
  case picture_format::png:
    return png_whole(picture);
  case picture_format::svg:
    return (picture.substr(0, 5) == "<?xml" ||
            picture.substr(0, 4) == "<svg") &&
           ends("</svg>");
  case picture_format::pdf:
    // The trailer: startxref, the offset of the cross-reference, %%EOF.
    return picture.substr(0, 5) == "%PDF-" && ends("%%EOF") &&
           picture.substr(picture.size() -
                          std::min<std::size_t>(picture.size(), 64))
                   .find("startxref") != std::string_view::npos;
  case picture_format::html:
    return picture.substr(0, 15) == "<!DOCTYPE html>" && ends("</html>");
  }
  return false;
}

std::string run_gnuplot(const std::string &script, picture_format format,
                        std::string *picture) {
  // -d: no initialisation file of the user's changes the picture. A GNUTERM
  // that this gnuplot lacks (x11 on gnuplot-nox) garbles the script.
  child_spec spec;
  spec.argv = {"gnuplot", "-d"};
  spec.unset = {"GNUTERM"};
  child_output got;
  const int status = run_child(spec, script, &got, max_err_bytes);
  if (status == -1 && errno == ENOENT)
    return "gnuplot is not on the PATH";
  if (status == -1)
    return "cannot run gnuplot: " + error_text(errno);
  picture->swap(got.out);
  const std::vector<std::string> said = said_lines(got.err);
  const std::string why = said.empty() ? "" : said.back();
  if (WIFSIGNALED(status))
    return "gnuplot " + status_text(status);
  if (WEXITSTATUS(status) != 0)
    return "gnuplot failed: " +
           (why.empty() ? "status " + std::to_string(WEXITSTATUS(status))
                        : why);
  if (!picture_whole(format, *picture))
    return "gnuplot wrote no whole picture (" +
           std::to_string(picture->size()) + " bytes)" +
           (why.empty() ? "" : ": " + why);
  // What it says beside a whole picture (a missing font, say) is passed on.
  for (const std::string &line : said)
    say("gnuplot: " + line);
  return "";
}
