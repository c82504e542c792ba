// The one header of bandsway-plot; what it shares with the other companions
// (the table format, the rate grid, children and I/O) is in companion.hpp.
#ifndef BANDSWAY_PLOT_HPP
#define BANDSWAY_PLOT_HPP

#include "companion.hpp"

// The most input read for one file's curves; a row and header is some 25 KB.
constexpr std::size_t max_curves_bytes = 65536;
// The collection's grid: 256 columns from 0 to grid_hz; a curve's peak is
// taken from value peak_from up (the lowest two carry the overall level).
constexpr int grid_columns = 256;
constexpr int peak_from = 2;
constexpr int grid_values = curve_count * grid_columns;
// The heatmap panels' height in pixels, the most rows named along their side
// (more get a count axis), and the lengths of a title and of a row's name.
constexpr int pixel_rows = 720;
constexpr int max_named_rows = 60;
constexpr std::size_t max_title_chars = 60;
constexpr std::size_t max_name_chars = 28;
// The values of a row's vector under bandsway-near's measure.
constexpr int vector_values = curve_count * measure{}.columns;
// A grid value in 8 bits: 0 to 1 as 0 to heat_one; heat_blank past xmax.
constexpr int heat_one = 254;
constexpr std::uint8_t heat_blank = 255;

// The picture formats and the page, chosen by the extension of -o FILE.
enum class picture_format : std::uint8_t { png, svg, pdf, html };

// One file's curves: the values, the rate of the last, a row's title.
struct curves {
  std::vector<double> values;
  double xmax = 0;
  std::string title;
};
// A collection's rows in input order, paths escaped as a table holds them.
struct heat_rows {
  std::vector<std::string> paths;
  std::vector<int> chunks;
  std::vector<double> seconds;
  std::vector<std::uint8_t> heat;
  std::vector<vector_value> vectors;
};

// A table path's last part for a picture: \t and \n as spaces, \\ kept, other
// control bytes and non-UTF-8 as "?", cut to max_chars with "...".
std::string display_name(std::string_view path, std::size_t max_chars);
// Reads 768 lines or a table row from text; returns "" or the first fault.
std::string parse_curves(std::string_view text, curves *out);
// A row's curves from 0 to xmax Hz on the grid, each scaled to its peak.
void resample_row(const double *values, double xmax, std::uint8_t *heat);
// Reads a store's ok entries or a table's rows ("-": standard input) into c,
// naming and counting damaged rows; returns "" or the error that ends it.
std::string read_collection(const std::string &table, const std::string &shown,
                            heat_rows *c, long *damaged);
// The rows of vectors v in an order where those of a like pulse lie together.
std::vector<std::uint32_t> like_order(const std::vector<vector_value> &v);

// The page's template bytes before and after its data (page_data.cpp).
extern const std::string_view page_head, page_tail;
// Where the page at out finds a path: relative to its folder, or a file: URL.
std::string audio_source(std::string_view escaped, const std::string &cwd,
                         const std::string &out);
// The page of collection c in `order`, to be written at out; "" or the error.
std::string make_page(const heat_rows &c,
                      const std::vector<std::uint32_t> &order,
                      const std::string &table_name, const std::string &out,
                      std::string *page);

// v as a number in a gnuplot script.
std::string gnuplot_number(double v);
// A gnuplot string literal for s (single quotes, nothing in it special).
std::string gnuplot_string(std::string_view s);
// A script's first lines: the terminal for w x h pixels, UTF-8, no key.
std::string script_start(picture_format format, int w, int h);
// The script that draws one file's three curves, data inline.
std::string curves_script(const curves &c, picture_format format);
// The script that draws collection c in `order` as heatmaps, data inline.
std::string collection_script(const heat_rows &c,
                              const std::vector<std::uint32_t> &order,
                              const std::string &table_name,
                              picture_format format);

// Draws the curves read from fd; returns "" or the error.
std::string draw_curves(int fd, picture_format format, std::string *picture);
// Draws the collection at table as a picture or the page to be written at out,
// counting the damaged rows; returns "" or the error.
std::string draw_collection(const std::string &table, const std::string &out,
                            picture_format format, std::string *picture,
                            long *damaged);
// The pixel row that the row at this place of the order is averaged into.
int pixel_row_of(long at, long rows);
// The grids in `order` averaged into `height` pixel rows per panel, or NaN.
std::vector<float> picture_matrix(const heat_rows &c,
                                  const std::vector<std::uint32_t> &order,
                                  int height);

// Whether picture starts and ends as every whole one of its format does.
bool picture_whole(picture_format format, std::string_view picture);
// Runs gnuplot on script into a whole picture; returns "" or why not.
std::string run_gnuplot(const std::string &script, picture_format format,
                        std::string *picture);

// Refuses an -o FILE that is no regular file or cannot be made; sets format.
std::string prepare_out(const std::string &out, picture_format *format);
// Writes the picture beside FILE and renames it over FILE (nullptr: only makes
// and drops a file there); returns "" or the error.
std::string write_out(const std::string &out, const std::string *picture);

#endif
