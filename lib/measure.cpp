// The measure: a row's curves on one grid, scaled so only shape counts,
// weighted and joined; two rows compare by their vectors' cosine.
#include <algorithm>
#include <cmath>

#include "companion.hpp"

int vector_size(const measure &m) { return curve_count * m.columns; }

namespace {

using curve_grid = double[curve_count][max_columns];

// Each column gathers the curve's points under a triangle two columns wide,
// so a peak moved by a hair (a row and bandsway's lines for a file lie 0.2%
// apart) moves its weight by a hair; fine columns snapped each peak to one,
// and a file's own row came third.
void pool_curves(const double *values, double xmax, double low,
                 const measure &m, curve_grid &grid) {
  const double per_hz = m.columns / grid_hz;
  for (int j = 0; j < curve_points; j++) {
    const double hz = j * xmax / (curve_points - 1);
    // Below the first rate the spline climbs from the zeroed bins; below
    // 0 it overshoots: neither tells of the file.
    if (hz < low)
      continue;
    // The two columns whose triangles cover this rate.
    const double at = hz * per_hz - 0.5;
    const int k = static_cast<int>(std::floor(at));
    const double f = at - k;
    for (int c = 0; c < curve_count; c++) {
      const double v =
          values[static_cast<std::ptrdiff_t>(c) * curve_points + j];
      if (!(v > 0))
        continue;
      if (k >= 0)
        grid[c][k] += v * (1 - f);
      if (k + 1 < m.columns)
        grid[c][k + 1] += v * f;
    }
  }
}

// Each curve resampled onto the columns, nothing below low or past xmax
// (where the row has no rate: NaN).
void resample_curves(const double *values, double xmax, double low,
                     const measure &m, curve_grid &grid) {
  const double step = grid_hz / m.columns;
  for (int c = 0; c < curve_count; c++) {
    double *g = grid[c];
    resample_curve(values + static_cast<std::ptrdiff_t>(c) * curve_points, xmax,
                   m.columns, g);
    for (int i = 0; i < m.columns; i++)
      if (!(g[i] > 0) || (i + 0.5) * step < low)
        g[i] = 0;
  }
}

// One curve's columns g scaled to the length sqrt(weight), in 16 bits.
void scale_curve(double *g, double weight, int columns, vector_value *to) {
  const double most = *std::max_element(g, g + columns);
  if (most == 0) {
    std::fill(to, to + columns, 0);
    return;
  }
  // Divided by the highest value first, so that neither 1e-300 nor 1e100
  // under- or overflows the sum of squares.
  double squares = 0;
  for (int i = 0; i < columns; i++) {
    g[i] /= most;
    squares += g[i] * g[i];
  }
  const double scale = std::sqrt(weight / squares) * vector_one;
  for (int i = 0; i < columns; i++)
    to[i] = static_cast<vector_value>(std::lround(g[i] * scale));
}

} // namespace

void row_vector(const double *values, int chunks, const measure &m,
                vector_value *out) {
  const double xmax = rate_span(chunks);
  // bandsway sets bins 0 and 1 (the mean and the slowest fluctuation) to 0;
  // bin k lies at 4k/n Hz.
  const double low = std::max(8.0 / chunks, m.floor_hz);
  curve_grid grid = {};
  if (m.pooled)
    pool_curves(values, xmax, low, m, grid);
  else
    resample_curves(values, xmax, low, m, grid);
  for (int c = 0; c < curve_count; c++)
    scale_curve(grid[c], m.weights[c], m.columns,
                out + static_cast<std::ptrdiff_t>(c) * m.columns);
}

std::uint32_t dot_product(const vector_value *a, const vector_value *b,
                          int size) {
  // Values up to vector_one are signed 16-bit ones too, which the compiler
  // multiplies and adds in pairs (pmaddwd), three times fewer instructions
  // than for unsigned ones; the unsigned sum only wraps for a damaged one.
  std::uint32_t sum = 0;
  for (int i = 0; i < size; i++)
    sum += static_cast<std::uint32_t>(static_cast<std::int16_t>(a[i]) *
                                      static_cast<std::int16_t>(b[i]));
  return sum;
}

double distance_of(std::uint32_t dot) {
  constexpr double one = static_cast<double>(vector_one) * vector_one;
  return std::clamp(1.0 - dot / one, 0.0, 1.0);
}
