// The two kinds of picture, and the page, from input to their bytes.
#include <algorithm>
#include <cmath>

#include "plot.hpp"

// Maps a file's place in the order to its pixel row: one row each while they fit, otherwise scaled
// down, so with rows twice pixel_rows, at 5 gives 5 * P / (2P) = 2, two files to a line.
int pixel_row_of(long at, long rows) {
  if (rows <= pixel_rows)
    return static_cast<int>(at);
  // 64 bits: at * pixel_rows passes 2^31 from 3 million rows.
  return static_cast<int>(static_cast<long long>(at) * pixel_rows / rows);
}

// Averages, for each pixel row, the heat of the files that land on it, leaving out blank cells; a
// cell no file reached becomes NaN.
std::vector<float> picture_matrix(const heat_rows &c,
                                  const std::vector<std::uint32_t> &order,
                                  int height) {
  // gnuplot takes each panel as one matrix, row after row.
  const auto h = static_cast<std::size_t>(height);
  std::vector<double> sum(h * grid_values, 0.0);
  std::vector<std::uint32_t> count(h * grid_values, 0);
  const auto rows = static_cast<long>(order.size());
  for (long at = 0; at < rows; at++) {
    const std::uint8_t *heat =
        &c.heat[static_cast<std::size_t>(order[at]) * grid_values];
    const auto p = static_cast<std::size_t>(pixel_row_of(at, rows));
    for (std::size_t i = 0; i < grid_values; i++) {
      // Value i belongs to panel i / grid_columns and column i % grid_columns; each panel's h rows
      // are laid out together, so collection_script can send panel k from k * h * grid_columns on.
      const std::size_t to =
          (i / grid_columns * h + p) * grid_columns + i % grid_columns;
      if (heat[i] != heat_blank) {
        // Scaled by heat_one to the colour range 0 to 1 that the script sets.
        sum[to] += heat[i] / static_cast<double>(heat_one);
        count[to]++;
      }
    }
  }
  std::vector<float> m(h * grid_values);
  for (std::size_t i = 0; i < m.size(); i++)
    m[i] =
        count[i] == 0 ? std::nanf("") : static_cast<float>(sum[i] / count[i]);
  return m;
}

std::string draw_curves(int fd, picture_format format, std::string *picture) {
  std::string text;
  if (const int err = read_to_end(fd, &text, max_curves_bytes); err != 0)
    return "cannot read standard input: " + error_text(err);
  // One byte past the bound tells a longer input; no more is kept.
  text.resize(std::min(text.size(), max_curves_bytes + 1));
  curves c;
  const std::string why = parse_curves(text, &c);
  return why.empty() ? run_gnuplot(curves_script(c, format), format, picture)
                     : why;
}

std::string draw_collection(const std::string &table, const std::string &out,
                            picture_format format, std::string *picture,
                            long *damaged) {
  const std::string shown = table == "-" ? "standard input" : shown_path(table);
  heat_rows c;
  std::string why = read_collection(table, shown, &c, damaged);
  // A readable but empty collection is still an error, since there is nothing to draw.
  if (why.empty() && c.paths.empty())
    why = "no rows to draw in " + shown;
  if (!why.empty())
    return why;
  const std::vector<std::uint32_t> order = like_order(c.vectors);
  const std::string name =
      table == "-" ? shown : display_name(table, max_title_chars);
  // A page is built here, without gnuplot.
  if (format == picture_format::html)
    return make_page(c, order, name, out, picture);
  return run_gnuplot(collection_script(c, order, name, format), format,
                     picture);
}
