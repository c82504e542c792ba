// One file's curves: bandsway's 768 lines, or one row of a batch table.
#include <algorithm>

#include "plot.hpp"

namespace {
// One table row (after an optional header line) as the curves.
std::string parse_one_row(std::string_view text, long nr, curves *out) {
  const std::size_t nl = text.find('\n');
  parsed_row r;
  if (std::string why = parse_row(plain_line(text.substr(0, nl)), nr, &r);
      !why.empty())
    return why;
  if (text.substr(std::min(nl, text.size())).find_first_not_of("\r\n") !=
      std::string_view::npos)
    return "line " + std::to_string(nr + 1) +
           ": more than one row of the table; give one row, or the table as "
           "an operand to draw them all";
  out->values.assign(r.values, r.values + row_values);
  out->xmax = rate_span(r.chunks);
  out->title = display_name(r.path, max_title_chars);
  return "";
}

// bandsway's 768 lines as the curves.
std::string parse_lines(std::string_view text, curves *out) {
  long empty = 0;
  long nr = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    nr++;
    const std::string_view line = plain_line(text.substr(start, end - start));
    start = end + 1;
    // Empty lines at the end are left out; one before more input is not.
    if (line.empty()) {
      empty = empty == 0 ? nr : empty;
      continue;
    }
    if (empty != 0)
      return "line " + std::to_string(empty) + " is empty";
    if (out->values.size() >= row_values)
      return "more than " + std::to_string(row_values) +
             " values; stopped at line " + std::to_string(nr);
    // One number, blanks around it allowed (all blanks: to npos + 1, 0).
    const std::size_t first =
        std::min(line.find_first_not_of(" \t"), line.size());
    const std::string_view number =
        line.substr(first, line.find_last_not_of(" \t") + 1 - first);
    if (number.empty() || number.find_first_of(" \t") != std::string_view::npos)
      return "line " + std::to_string(nr) + " is not a number: " + quote(line);
    if (std::string why = parse_value(number, "line " + std::to_string(nr),
                                      &out->values.emplace_back());
        !why.empty())
      return why;
  }
  if (out->values.size() != row_values)
    return "expected " + std::to_string(row_values) +
           " values (three curves of " + std::to_string(curve_points) +
           "), got " + std::to_string(out->values.size());
  // Without the chunk count that sets the rate span, value j is drawn at
  // 2j/256 Hz: within 2% of the true rate from 30 seconds on.
  out->xmax = grid_hz * (curve_points - 1) / curve_points;
  return "";
}
} // namespace

std::string parse_curves(std::string_view text, curves *out) {
  out->values.clear();
  out->values.reserve(row_values);
  // text ends where its string ends (draw_curves keeps one byte past the
  // bound), so that a number at its end is followed by the string's NUL.
  std::string_view body = text;
  long nr = 1;
  const std::size_t nl = text.find('\n');
  if (is_header(plain_line(text.substr(0, nl)))) {
    body = nl == std::string_view::npos ? "" : text.substr(nl + 1);
    nr = 2;
    if (body.find_first_not_of("\r\n") == std::string_view::npos)
      return "no row after the header line";
  }
  const bool row =
      body.substr(0, body.find('\n')).find('\t') != std::string_view::npos;
  std::string why = row ? parse_one_row(body, nr, out) : parse_lines(body, out);
  const std::string most = std::to_string(max_curves_bytes) + " bytes";
  if (text.size() <= max_curves_bytes)
    return why;
  return why.empty() ? "the input is longer than " + most
                     : why + " (stopped reading after " + most + ")";
}
