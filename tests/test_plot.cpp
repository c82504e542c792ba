// bandsway-plot's logic: numbers, rows, names, the rate grid, the order
// and the averaging of a collection, and its reads and writes.
#include <cmath>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "plot.hpp"

TEST(PlotParse, CurvesInput) {
  std::string lines;
  for (int i = 0; i < row_values; i++)
    lines += "1\n";
  curves c;
  EXPECT_EQ(parse_curves(lines + "\n\n", &c), "");
  EXPECT_DOUBLE_EQ(c.xmax, 2.0 * 255 / 256);
  EXPECT_EQ(parse_curves("path\tchunks\tsum_000\n", &c),
            "no row after the header line");
  EXPECT_EQ(parse_curves("1\n\n2\n", &c), "line 2 is empty");
  EXPECT_EQ(parse_curves(lines + "1\n", &c),
            "more than 768 values; stopped at line 769");
}

TEST(PlotParse, NamesForDisplay) {
  struct {
    const char *path;
    std::size_t max;
    const char *want;
  } const rows[] = {
      {"/music/Bj\303\266rk.flac", 60, "Bj\303\266rk.flac"},
      {"a\\tb\\nc", 60, "a b c"},
      {"a\\\\b", 60, "a\\\\b"},
      {"bad\377\001.wav", 60, "bad??.wav"},
      {"\300\257overlong", 60, "??overlong"},
      {"dir/", 60, "dir/"},
      {"abcdefghijkl", 10, "abcdefg..."},
      {"abcdef\\\\ghi", 10, "abcdef..."},
      {"\303\266\303\266\303\266\303\266\303\266", 4, "\303\266..."},
  };
  for (const auto &r : rows)
    EXPECT_EQ(display_name(r.path, r.max), r.want) << r.path;
}

TEST(PlotCollection, Grid) {
  std::vector<double> v(row_values, 0.0);
  v[1] = 99; // below peak_from: not the peak
  v[100] = 4;
  v[200] = 2;
  for (int j = 0; j < curve_points; j++)
    v[curve_points + j] = -1; // tilt: no positive peak
  std::vector<std::uint8_t> heat(grid_values);
  resample_row(v.data(), 1.0, heat.data());
  // Columns are 1/128 Hz wide. Column 50 holds point 100 (0.392 Hz)
  // whole, scaled to 1; column 100 holds point 200 at half the peak.
  EXPECT_EQ(heat[50], heat_one);
  EXPECT_EQ(heat[100], heat_one / 2);
  EXPECT_EQ(heat[0], heat_one); // 99 is clamped
  EXPECT_EQ(heat[grid_columns + 10], 0);
  // Columns past 1 Hz are blank.
  EXPECT_NE(heat[127], heat_blank);
  EXPECT_EQ(heat[128], heat_blank);
}

// Rows whose sum curves each have a bump at one of a few rates, given
// interleaved, come out group by group, slowest first.
TEST(PlotCollection, LikeOrder) {
  constexpr int columns = vector_values / curve_count;
  struct {
    std::vector<int> centres;
    int per_group;
  } const tables[] = {{{8, 20, 32, 44}, 40}, {{6, 30, 50}, 2}, {{12}, 5}};
  for (const auto &t : tables) {
    const int groups = static_cast<int>(t.centres.size());
    const int rows = groups * t.per_group;
    std::vector<vector_value> v(static_cast<std::size_t>(rows) * vector_values);
    for (int r = 0; r < rows; r++)
      for (int c = 0; c < columns; c++) {
        const double off = c - t.centres[r % groups] - r % 3 * 0.3;
        v[r * vector_values + c] = static_cast<vector_value>(
            std::lround(20000 * std::exp(-off * off / 18) + r % 5));
      }
    const std::vector<std::uint32_t> order = like_order(v);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(rows));
    std::string groups_seen;
    for (const std::uint32_t r : order)
      groups_seen += static_cast<char>('a' + r % groups);
    std::string want;
    for (int g = 0; g < groups; g++)
      want += std::string(t.per_group, static_cast<char>('a' + g));
    EXPECT_EQ(groups_seen, want);
  }
  // Rows all alike keep the table's order.
  const std::vector<vector_value> same(100 * vector_values, 7);
  std::vector<std::uint32_t> in_order(100);
  std::iota(in_order.begin(), in_order.end(), 0U);
  EXPECT_EQ(like_order(same), in_order);
}

TEST(PlotCollection, Averaging) {
  struct {
    long at, rows;
    int pixel;
  } const rows[] = {{0, 1, 0},
                    {59, 60, 59},
                    {1, 1440, 0},
                    {1439, 1440, 719},
                    {3, 2 * pixel_rows, 1},
                    {4999999999L / 2, 5000000000L, 359}};
  for (const auto &r : rows)
    EXPECT_EQ(pixel_row_of(r.at, r.rows), r.pixel) << r.at << " " << r.rows;
  // 1,440 rows in 720 pixel rows: the rows at places 2 and 3 of the order
  // (rows 7 and 5) make pixel row 1.
  heat_rows c;
  c.heat.assign(1440 * grid_values, 0);
  std::vector<std::uint32_t> order(1440);
  std::iota(order.begin(), order.end(), 0U);
  order[2] = 7;
  order[7] = 2;
  order[3] = 5;
  order[5] = 3;
  std::uint8_t *a = &c.heat[7 * grid_values];
  std::uint8_t *b = &c.heat[5 * grid_values];
  std::fill(a, a + grid_values, heat_one);
  a[5] = b[5] = heat_blank;
  b[6] = heat_blank;
  a[grid_columns + 4] = heat_one / 2;
  const std::vector<float> m = picture_matrix(c, order, pixel_rows);
  // Panel by panel: sum's pixel row 1 starts at grid_columns.
  EXPECT_FLOAT_EQ(m[4], 0);                     // pixel row 0: rows 0 and 1
  EXPECT_FLOAT_EQ(m[grid_columns + 4], 0.5F);   // the mean of 1 and 0
  EXPECT_TRUE(std::isnan(m[grid_columns + 5])); // blank in both
  EXPECT_FLOAT_EQ(m[grid_columns + 6], 1.0F);   // blank in one
  // tilt's pixel row 1: the mean of a half and 0.
  EXPECT_FLOAT_EQ(m[(pixel_rows + 1) * grid_columns + 4], 0.25F);
}

// Where the page finds each file: relative to its folder when under it,
// else by a file: URL; percent-encoded either way.
TEST(PlotPage, AudioSources) {
  struct {
    const char *path, *cwd, *out, *want;
  } const rows[] = {
      {"lib/a b.wav", "/m", "/m/page.html", "lib/a%20b.wav"},
      {"/m/lib/x.wav", "/tmp", "/m/p.html", "lib/x.wav"},
      {"../o/x.wav", "/m/sub", "p.html", "file:///m/o/x.wav"},
      {"/mm/x.wav", "/", "/m/p.html", "file:///mm/x.wav"},
      {"x.wav", "/", "p.html", "x.wav"},
      {"./x/../y.wav", "/m", "./out/../p.html", "y.wav"},
      {"a\\tb\\\\c#?:%.flac", "/m", "p.html", "a%09b%5Cc%23%3F%3A%25.flac"},
      {"Bj\303\266rk.flac", "/m", "/m//p.html", "Bj%C3%B6rk.flac"},
      {"../../../x.wav", "/m", "/p.html", "x.wav"},
  };
  for (const auto &r : rows)
    EXPECT_EQ(audio_source(r.path, r.cwd, r.out), r.want) << r.path;
}

// A picture is renamed into place only when whole; a PNG cut inside its
// first chunk is refused, not read past its end.
TEST(Plot, PictureWhole) {
  using namespace std::string_view_literals;
  struct {
    picture_format format;
    std::string_view bytes;
    bool whole;
  } const rows[] = {
      {picture_format::html, "<!DOCTYPE html>\n<html>...</html>\n", true},
      {picture_format::html, "<!DOCTYPE html>\n<html>", false},
      {picture_format::png, "\x89PNG\r\n\x1a\n"sv, false},
      {picture_format::png, "\x89PNG\r\n\x1a\n\0\0\0"sv, false},
  };
  for (const auto &r : rows)
    EXPECT_EQ(picture_whole(r.format, r.bytes), r.whole) << r.bytes.size();
}
