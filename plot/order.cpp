// The order of a collection, rows of a like pulse together by bandsway-near's
// measure: split in halves along the principal direction of their vectors,
// each half again, and so on: O(n log n), not O(n^2) for every pair.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

#include "plot.hpp"

namespace {
constexpr int size = vector_values;
// A part's direction comes from at most this many of its rows, evenly spread,
// in this many steps: a split costs little more than one pass over its rows.
constexpr std::size_t sample_rows = 1024;
constexpr int steps = 8;
// A part of at most this many rows is laid out as a chain.
constexpr std::size_t leaf_rows = 64;

double dot(const double *a, const double *b) {
  return std::inner_product(a, a + size, b, 0.0);
}

// The direction to split n rows along, from a sample around its mean: the
// principal one (power method), then 2-means steps (the difference of the
// two sides' means), which keep more rows beside their nearest where sum
// curves are narrow peaks, near orthogonal. It starts as a ramp from each
// curve's slowest column to its fastest, and each step's product with the
// last is a sum of squares or of absolute values: slower pulses go first,
// and rows all alike keep their order.
void find_direction(const std::vector<vector_value> &v,
                    const std::uint32_t *rows, std::size_t n, double *dir) {
  for (int d = 0; d < size; d++)
    dir[d] = d % measure{}.columns - (measure{}.columns - 1) / 2.0;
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
  for (int step = 0; step < steps; step++) {
    double next[size] = {};
    for (std::size_t i = 0; i < m; i++) {
      double p = dot(&x[i * size], dir);
      p = step < steps / 2 ? p : (p > 0 ? 1 : -1);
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

// Lays out a few rows as a chain: from the first on, each next is the nearest
// of those left (of rows as near, the earliest in the table).
void chain(const std::vector<vector_value> &v, std::uint32_t *first,
           const std::uint32_t *last) {
  const auto row = [&v](std::uint32_t r) {
    return &v[static_cast<std::size_t>(r) * size];
  };
  for (std::uint32_t *at = first; at + 1 < last; at++) {
    std::uint32_t *best = at + 1;
    std::uint32_t most = dot_product(row(*at), row(*best), size);
    for (std::uint32_t *r = at + 2; r < last; r++) {
      const std::uint32_t d = dot_product(row(*at), row(*r), size);
      if (d > most || (d == most && *r < *best)) {
        best = r;
        most = d;
      }
    }
    std::iter_swap(at + 1, best);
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
    a[*r] = std::inner_product(dir, dir + size,
                               &v[static_cast<std::size_t>(*r) * size], 0.0);
  // Ties in the table's order, the same on every run.
  const auto before = [&a](std::uint32_t p, std::uint32_t q) {
    return std::tie(a[p], p) < std::tie(a[q], q);
  };
  if (n <= leaf_rows) {
    std::iter_swap(first, std::min_element(first, last, before));
    return chain(v, first, last);
  }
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
