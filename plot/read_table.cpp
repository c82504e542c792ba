// A collection's rows, each put on the rate grid, scaled to its curves'
// peaks, in 8 bits and kept (about 1.2 KB a row) with its vector.
#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

#include "plot.hpp"

void resample_row(const double *values, double xmax, std::uint8_t *heat) {
  double column[grid_columns];
  for (int k = 0; k < curve_count; k++) {
    const double *v = values + static_cast<std::ptrdiff_t>(k) * curve_points;
    // The peak skips the lowest peak_from values, so those can exceed it and clamp to heat_one;
    // with peak 0.5, a column of 0.25 becomes lround(0.5 × 254) = 127.
    const double peak = *std::max_element(v + peak_from, v + curve_points);
    resample_curve(v, xmax, grid_columns, column);
    std::uint8_t *out = heat + static_cast<std::ptrdiff_t>(k) * grid_columns;
    for (int c = 0; c < grid_columns; c++) {
      // A curve with no positive peak (silence) stays at 0.
      const double scaled = peak > 0 ? column[c] / peak : 0;
      // A NaN column, past xmax, becomes heat_blank (255), which no scaled value reaches since
      // they stop at heat_one (254).
      out[c] = std::isnan(column[c])
                   ? heat_blank
                   : static_cast<std::uint8_t>(
                         std::lround(std::clamp(scaled, 0.0, 1.0) * heat_one));
    }
  }
}

namespace {
// Appends to all five vectors together, so row r's grid starts at r × grid_values and its vector
// at r × vector_values, as feed_rows indexes them.
void add_row(heat_rows *c, std::string_view path, int chunks, double seconds,
             const double *values) {
  c->paths.emplace_back(path);
  c->chunks.push_back(chunks);
  c->seconds.push_back(seconds);
  // Grown first so that resample_row writes straight into the new tail.
  c->heat.resize(c->heat.size() + grid_values);
  resample_row(values, rate_span(chunks),
               &c->heat[c->heat.size() - grid_values]);
  c->vectors.resize(c->vectors.size() + vector_values);
  row_vector(values, chunks, measure(),
             &c->vectors[c->vectors.size() - vector_values]);
}
} // namespace

std::string read_collection(const std::string &table, const std::string &shown,
                            heat_rows *c, long *damaged) {
  // "-" always means a table on standard input; it is never probed as a store.
  if (table != "-" && is_store_file(table)) {
    store s;
    std::string why = open_store(table, false, &s);
    return !why.empty() ? why : each_curve(s, [c](const store_curve &e) {
      add_row(c, e.path, e.chunks, e.seconds, e.values);
      return std::string();
    });
  }
  const int fd = table == "-" ? 0 : open(table.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "cannot read " + shown + ": " + error_text(errno);
  std::string why = read_rows(
      fd, shown,
      [c](const parsed_row &row, long, std::uint64_t) {
        // A table row holds no seconds: at a quarter second a chunk, 40 chunks give 10.0.
        add_row(c, row.path, row.chunks, row.chunks / 4.0, row.values);
        return std::string();
      },
      damaged);
  // Standard input is left open.
  if (fd != 0)
    close(fd);
  sum_damage(*damaged);
  return why;
}
