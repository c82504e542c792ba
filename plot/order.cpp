// The order of a collection: rows of a like pulse together, by the measure
// of bandsway-near. The rows are split in halves along the principal
// direction of their vectors, each half again, and so on: O(n log n),
// where comparing every row with every other would be O(n^2).
#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

#include "plot.hpp"

namespace {

constexpr int size = vector_values;
// A part's direction is found from at most this many of its rows, evenly
// spread, by this many steps of the power method, so that a split costs
// little more than one pass over its rows.
constexpr std::size_t sample_rows = 1024;
constexpr int power_steps = 8;
// A part of at most this many rows is laid out along its direction.
constexpr std::size_t leaf_rows = 32;

// Four sums side by side, which the compiler keeps in vector registers.
template <typename T> double dot(const double *a, const T *b) {
  double sum[4] = {};
  for (int d = 0; d < size; d += 4)
    for (int k = 0; k < 4; k++)
      sum[k] += a[d + k] * b[d + k];
  return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

// The principal direction of n rows, from a sample around its mean. It
// starts as a ramp from each curve's slowest column to its fastest, whose
// sign the power method keeps (its product with each step is a sum of
// squares): each split puts slower pulses first, and rows all alike keep
// the table's order.
void find_direction(const std::vector<vector_value> &v,
                    const std::uint32_t *rows, std::size_t n, double *dir) {
  constexpr int columns = size / curve_count;
  double ramp[size];
  for (int d = 0; d < size; d++)
    ramp[d] = d % columns - (columns - 1) / 2.0;
  const std::size_t m = std::min(n, sample_rows);
  std::vector<double> x(m * size);
  double mean[size] = {};
  for (std::size_t i = 0; i < m * size; i++) {
    x[i] =
        v[static_cast<std::size_t>(rows[i / size * n / m]) * size + i % size];
    mean[i % size] += x[i] / static_cast<double>(m);
  }
  for (std::size_t i = 0; i < m * size; i++)
    x[i] -= mean[i % size];
  std::copy(ramp, ramp + size, dir);
  for (int step = 0; step < power_steps; step++) {
    double next[size] = {};
    for (std::size_t i = 0; i < m; i++) {
      const double p = dot(&x[i * size], dir);
      for (int d = 0; d < size; d++)
        next[d] += p * x[i * size + d];
    }
    const double norm = std::sqrt(dot(next, next));
    if (!(norm > 0))
      break;
    std::transform(next, next + size, dir,
                   [norm](double a) { return a / norm; });
  }
}

void split(const std::vector<vector_value> &v, std::vector<double> *along,
           std::uint32_t *first, std::uint32_t *last) {
  const auto n = static_cast<std::size_t>(last - first);
  if (n < 2)
    return;
  double dir[size];
  find_direction(v, first, n, dir);
  std::vector<double> &a = *along;
  for (const std::uint32_t *r = first; r < last; r++)
    a[*r] = dot(dir, &v[static_cast<std::size_t>(*r) * size]);
  // Ties in the table's order, the same on every run.
  const auto before = [&a](std::uint32_t p, std::uint32_t q) {
    return std::tie(a[p], p) < std::tie(a[q], q);
  };
  if (n <= leaf_rows)
    return std::sort(first, last, before);
  std::uint32_t *middle = first + n / 2;
  std::nth_element(first, middle, last, before);
  split(v, along, first, middle);
  split(v, along, middle, last);
}

} // namespace

std::vector<std::uint32_t> like_order(const std::vector<vector_value> &v) {
  std::vector<std::uint32_t> order(v.size() / size);
  std::iota(order.begin(), order.end(), 0U);
  std::vector<double> along(order.size());
  split(v, &along, order.data(), order.data() + order.size());
  return order;
}
