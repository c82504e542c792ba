// The gnuplot script for a collection: three heatmaps side by side, a row per
// file (or group of files), rate across, one colour bar.
#include <algorithm>

#include "plot.hpp"

namespace {
constexpr int collection_width = 1200;
constexpr int collection_height = 900;
// Panel edges in screen fractions; (top - bottom) * collection_height is
// pixel_rows.
constexpr double panel_top = 0.88;
constexpr double panel_bottom = 0.08;
constexpr double panel_right = 0.89;
constexpr double panel_gap = 0.015;

// Perceptually even, and readable in grey and by most colour-blind eyes.
const char *const viridis =
    "set palette defined (0 '#440154', 0.1 '#482475', 0.2 '#414487', "
    "0.3 '#355f8d', 0.4 '#2a788e', 0.5 '#21918c', 0.6 '#22a884', "
    "0.7 '#44bf70', 0.8 '#7ad151', 0.9 '#bddf26', 1 '#fde725')\n";

// The tic labels: a label is a format for the tic's value too, so a % in a
// file name ("100%.flac", "%20") is doubled lest it fail the picture.
std::string tic_labels(const heat_rows &c,
                       const std::vector<std::uint32_t> &order) {
  std::string s = "set ytics scale 0 font ',8' (";
  for (std::size_t at = 0; at < order.size(); at++) {
    std::string label;
    for (const char ch : display_name(c.paths[order[at]], max_name_chars))
      label += ch == '%' ? std::string("%%") : std::string(1, ch);
    s += (at > 0 ? ", " : "") + gnuplot_string(label) + " " +
         std::to_string(at + 1);
  }
  return s + ")\n";
}

std::string title(const std::string &table_name, long rows, int height) {
  std::string second = "each row scaled to its own peak; files of a like "
                       "pulse together";
  if (height < rows)
    second += "; neighbouring rows averaged, about " +
              std::to_string((rows + height / 2) / height) + " to a line";
  return gnuplot_string(table_name + ": " + std::to_string(rows) +
                        (rows == 1 ? " file" : " files")) +
         " . \"\\n\" . " + gnuplot_string(second);
}
} // namespace

std::string collection_script(const heat_rows &c,
                              const std::vector<std::uint32_t> &order,
                              const std::string &table_name,
                              picture_format format) {
  const auto rows = static_cast<long>(order.size());
  const int height = static_cast<int>(std::min<long>(rows, pixel_rows));
  const bool named = rows <= max_named_rows;
  const double left = named ? 0.15 : 0.08;
  const double width = (panel_right - left - 2 * panel_gap) / curve_count;
  // Rows are files 1 to rows, top down; a pixel row spans rows / height.
  const double dy = static_cast<double>(rows) / height;
  std::string s = script_start(format, collection_width, collection_height);
  s += viridis;
  s += "set cbrange [0:1]\nset xrange [0:" + gnuplot_number(grid_hz) + "]\n";
  s += "set yrange [" + gnuplot_number(static_cast<double>(rows) + 0.5) +
       ":0.5]\n";
  s += "set tmargin at screen " + gnuplot_number(panel_top) + "\n";
  s += "set bmargin at screen " + gnuplot_number(panel_bottom) + "\n";
  s += "set xtics 0.5\nset mxtics 5\nset xlabel 'rate (Hz; past 2 Hz, rates "
       "fold back)'\n";
  s += named ? tic_labels(c, order)
             : "set ytics out nomirror\nset format y '%.0f'\n"
               "set ylabel 'files, in order'\n";
  s += "set multiplot title " + title(table_name, rows, height) + "\n";
  s += "unset colorbox\n";
  const std::vector<float> matrix = picture_matrix(c, order, height);
  const std::size_t panel = static_cast<std::size_t>(height) * grid_columns;
  for (int k = 0; k < curve_count; k++) {
    const double from = left + k * (width + panel_gap);
    s += "set lmargin at screen " + gnuplot_number(from) + "\n";
    s += "set rmargin at screen " + gnuplot_number(from + width) + "\n";
    s += "set title '" + std::string(curve_names[k]) + "'\n";
    if (k == 1)
      s += named ? "unset ytics\n" : "set format y ''\nunset ylabel\n";
    if (k == curve_count - 1)
      s += "set colorbox user origin screen " +
           gnuplot_number(panel_right + 0.02) + ", screen " +
           gnuplot_number(panel_bottom) + " size screen 0.015, screen " +
           gnuplot_number(panel_top - panel_bottom) +
           "\nset cblabel \"share of the row's peak\"\n";
    // The matrix follows its plot command: no file for a stop to leave behind.
    s += "plot '-' binary array=(" + std::to_string(grid_columns) + "," +
         std::to_string(height) +
         ") format='%float32' dx=" + gnuplot_number(grid_hz / grid_columns) +
         " dy=" + gnuplot_number(dy) + " origin=(" +
         gnuplot_number(grid_hz / grid_columns / 2) + "," +
         gnuplot_number(0.5 + dy / 2) + ") with image notitle\n";
    s.append(reinterpret_cast<const char *>(matrix.data() + k * panel),
             panel * sizeof(float));
  }
  return s + "unset multiplot\n";
}
