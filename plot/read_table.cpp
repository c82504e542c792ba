// A collection's rows: a table streamed once (or a store's ok entries),
// each good row put on the
// companions' rate grid, scaled to its curves' peaks, coded in 8 bits and
// kept in memory (about 1.2 KB a row) with its vector.
#include <algorithm>
#include <cmath>

#include "plot.hpp"

void resample_row(const double *values, double xmax, std::uint8_t *heat) {
  double column[grid_columns];
  for (int k = 0; k < curve_count; k++) {
    const double *v = values + static_cast<std::ptrdiff_t>(k) * curve_points;
    const double peak = *std::max_element(v + peak_from, v + curve_points);
    resample_curve(v, xmax, grid_columns, column);
    std::uint8_t *out = heat + static_cast<std::ptrdiff_t>(k) * grid_columns;
    for (int c = 0; c < grid_columns; c++) {
      // A curve with no positive peak (silence) stays at 0.
      const double scaled = peak > 0 ? column[c] / peak : 0;
      out[c] = std::isnan(column[c])
                   ? heat_blank
                   : static_cast<std::uint8_t>(
                         std::lround(std::clamp(scaled, 0.0, 1.0) * heat_one));
    }
  }
}

void add_row(heat_rows *c, std::string_view path, int chunks, double seconds,
             const double *values, const vector_value *vec) {
  c->paths.emplace_back(path);
  c->chunks.push_back(chunks);
  c->seconds.push_back(seconds);
  c->heat.resize(c->heat.size() + grid_values);
  resample_row(values, rate_span(chunks),
               &c->heat[c->heat.size() - grid_values]);
  c->vectors.resize(c->vectors.size() + vector_values);
  vector_value *to = &c->vectors[c->vectors.size() - vector_values];
  if (vec != nullptr)
    std::copy(vec, vec + vector_values, to);
  else
    row_vector(values, chunks, measure(), to);
}

std::string read_collection(int fd, const std::string &name, heat_rows *c,
                            long *damaged) {
  std::string why = read_rows(
      fd, name,
      [c](const parsed_row &row, long, std::uint64_t) {
        add_row(c, row.path, row.chunks, row.chunks / 4.0, row.values, nullptr);
        return std::string();
      },
      damaged);
  sum_damage(*damaged);
  return why;
}

std::string read_store_collection(const std::string &path, heat_rows *c) {
  store s;
  std::string why = open_store(path, false, &s);
  if (why.empty())
    why = each_curve(s, [c](const store_curve &e) {
      add_row(c, e.path, e.chunks, e.seconds, e.values, nullptr);
      return std::string();
    });
  return why;
}
