// The gnuplot script for one file's curves: sum, tilt and alt, stacked.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot.hpp"

namespace {
constexpr int curves_width = 800;
constexpr int curves_height = 900;

// The y range of one curve: gnuplot's autoscale refuses a flat curve ("empty
// y range") and misjudges one whose spread is lost in its size's precision.
std::string y_range(const double *v) {
  const double lo = *std::min_element(v, v + curve_points);
  const double hi = *std::max_element(v, v + curve_points);
  const double size = std::max(std::fabs(lo), std::fabs(hi));
  const bool flat = hi - lo <= 1e-9 * size || hi - lo < 1e-200;
  const double mid = (lo + hi) / 2;
  const double half =
      flat ? (mid == 0 ? 1 : std::fabs(mid) * 0.01) : (hi - lo) * 0.55;
  return "set yrange [" + gnuplot_number(mid - half) + ":" +
         gnuplot_number(mid + half) + "]\n";
}
} // namespace

std::string gnuplot_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string gnuplot_string(std::string_view s) {
  std::string q = "'";
  for (const char c : s)
    q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

std::string script_start(picture_format format, int w, int h) {
  std::string s = "set terminal pngcairo size " + std::to_string(w) + "," +
                  std::to_string(h) + " font 'Sans,10' noenhanced\n";
  if (format == picture_format::svg)
    s = "set terminal svg size " + std::to_string(w) + "," + std::to_string(h) +
        " font 'Sans,11' noenhanced background '#ffffff'\n";
  // At 72 pixels to the inch the text keeps its size to the picture.
  if (format == picture_format::pdf)
    s = "set terminal pdfcairo size " + gnuplot_number(w / 72.0) + "in," +
        gnuplot_number(h / 72.0) + "in font 'Sans,10' fontscale 1 noenhanced\n";
  return s + "set encoding utf8\nunset key\n";
}

std::string curves_script(const curves &c, picture_format format) {
  std::string s = script_start(format, curves_width, curves_height);
  // One left margin for all three, so that their axes line up, and a light
  // grid that every terminal draws alike.
  s += "set lmargin 11\nset grid linetype 1 linewidth 0.5 linecolor rgb "
       "'#d8d8d8'\n";
  s += "set multiplot layout 3,1" +
       (!c.title.empty() ? " title " + gnuplot_string(c.title) : "") + "\n";
  // The 768 lines carry no rate span (nor a title): drawn up to 2 Hz.
  s += "set xrange [0:" + gnuplot_number(!c.title.empty() ? c.xmax : grid_hz) +
       "]\n";
  s += "set xlabel 'fluctuation rate (Hz; rates past 2 Hz fold back)'\n";
  for (int k = 0; k < curve_count; k++) {
    const double *v =
        c.values.data() + static_cast<std::ptrdiff_t>(k) * curve_points;
    s += "set title '" + std::string(curve_names[k]) + "'\n" + y_range(v) +
         "plot '-' using 1:2 notitle with lines linewidth 1.5 linecolor rgb "
         "'#1f4e9e'\n";
    for (int j = 0; j < curve_points; j++)
      s += gnuplot_number(j * c.xmax / (curve_points - 1)) + " " +
           gnuplot_number(v[j]) + "\n";
    s += "e\n";
  }
  return s + "unset multiplot\n";
}
