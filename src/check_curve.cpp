#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "defs.hpp"

void check_curve(const char *curve, std::size_t len, const char *curve_name) {
  // A spline that was cut off, or printed something else than a curve,
  // may still exit 0: only 256 whole lines pass for one.
  if (len > max_curve_bytes) {
    std::fprintf(stderr,
                 "error do_spline: \"%s\" printed more than %zu bytes, not "
                 "a curve of %d lines\n",
                 spline_cmd, max_curve_bytes, curve_points);
    std::exit(1);
  }
  long lines = 0;
  for (std::size_t i = 0; i < len; i++)
    lines += curve[i] == '\n' ? 1 : 0;
  // feed_spline stops reading at the first line past a curve: how many
  // more spline would have printed is not known.
  if (lines > curve_points) {
    std::fprintf(stderr,
                 "error do_spline: \"%s\" printed more than %d lines for the "
                 "%s curve\n",
                 spline_cmd, curve_points, curve_name);
    std::exit(1);
  }
  const bool whole = len == 0 || curve[len - 1] == '\n';
  if (lines != curve_points || !whole) {
    std::fprintf(stderr,
                 "error do_spline: \"%s\" printed %ld line%s%s, not the %d "
                 "of a curve\n",
                 spline_cmd, lines, lines == 1 ? "" : "s",
                 whole ? "" : " and a part of one", curve_points);
    std::exit(1);
  }

  // Every line goes out as one value, and whoever reads the curves takes
  // each line for a number: a message, a blank line, "nan" or a terminal
  // escape must stop here.
  const char *line = curve;
  for (int k = 1; k <= curve_points; k++) {
    // Every line has its newline: the count above says so.
    std::size_t line_len = 0;
    while (line[line_len] != '\n')
      line_len++;
    const char *const end = line + line_len;
    // The syntax holds, so strtod stops at the newline; a value too large
    // for a double (1e999) comes back infinite.
    if (!is_curve_number(line, end) ||
        !std::isfinite(std::strtod(line, nullptr)))
      name_bad_line(line, line_len, k, curve_name);
    line = end + 1;
  }
}
