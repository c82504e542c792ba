// The one header of bandsway-plot: its sizes and limits, and every function
// of the program, each in the source file of its concern. What it shares
// with the other companions (the table format, the rate grid, children and
// I/O) is in the companions' library.
#ifndef BANDSWAY_PLOT_HPP
#define BANDSWAY_PLOT_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "companion.hpp"

// The most input taken for one file's curves: a table row with its header
// line is some 25 KB, the curves less than half that. One byte more is read
// to tell an input that is longer.
constexpr std::size_t max_curves_bytes = 65536;

// The collection's grid: 256 columns from 0 to grid_hz, and the first
// value of a curve that counts for its peak (the lowest two carry the
// recording's overall level rather than its fluctuation).
constexpr int grid_columns = 256;
constexpr int peak_from = 2;
constexpr int grid_values = curve_count * grid_columns;
// The heatmap panels are this many pixels high; more rows than that are
// averaged in neighbouring groups.
constexpr int pixel_rows = 720;
// Up to this many rows are named along the side; more get a count axis.
constexpr int max_named_rows = 60;
// Lengths, in characters, of a one-file title and of a row's name.
constexpr std::size_t max_title_chars = 60;
constexpr std::size_t max_name_chars = 28;

// The picture formats and the page, chosen by the extension of -o FILE.
enum class picture_format : std::uint8_t { png, svg, pdf, html };

// One file's curves as read: the values, the rate of the last one and, from
// a table row, the title.
struct curves {
  std::vector<double> values;
  double xmax = 0;
  bool from_row = false;
  std::string title;
};

// Names in pictures (display_name.cpp), one file's curves (read_curves.cpp).

// The last part of a table path for a picture: table escapes \t and \n as
// spaces, \\ as in the table, control bytes and bytes that are not UTF-8 as
// "?", cut to max_chars characters with "..." at the end.
std::string display_name(std::string_view path, std::size_t max_chars);
// Reads fd to its end or one byte past max_curves_bytes into text; returns
// "" or the error.
std::string read_input(int fd, std::string *text);
// Reads 768 lines or one table row, with or without its header line, from
// text; returns "" or the message for the first fault found.
std::string parse_curves(std::string_view text, curves *out);

// A collection's rows and their order (read_table.cpp, order.cpp).

// The values of a row's vector under bandsway-near's measure.
constexpr int vector_values = curve_count * measure{}.columns;
// A grid value in 8 bits: 0 to 1 as 0 to heat_one; heat_blank past the
// row's highest rate.
constexpr int heat_one = 254;
constexpr std::uint8_t heat_blank = 255;
// A collection's rows in input order: paths (escaped, as a table holds
// them), chunk counts, lengths in seconds, grids and vectors.
struct heat_rows {
  std::vector<std::string> paths;
  std::vector<int> chunks;
  std::vector<double> seconds;
  std::vector<std::uint8_t> heat;
  std::vector<vector_value> vectors;
};
// Adds a row from its path (escaped), chunk count, seconds and 768 values,
// with its vector when the source has it ready (else nullptr: made here).
void add_row(heat_rows *c, std::string_view path, int chunks, double seconds,
             const double *values, const vector_value *vec);
// A row's curves, drawn from 0 to xmax Hz, on the grid, each scaled to its
// peak (from peak_from up) and clamped to [0, 1]; heat_blank past xmax.
void resample_row(const double *values, double xmax, std::uint8_t *heat);
// Streams the table `name` from fd into c, naming damaged rows on stderr
// and counting them in *damaged; returns "" or the error that ends the run.
std::string read_collection(int fd, const std::string &name, heat_rows *c,
                            long *damaged);
// Reads the ok entries of the store at path into c, in path order; returns
// "" or the error.
std::string read_store_collection(const std::string &path, heat_rows *c);
// The rows (vectors of vector_values values) in an order where rows of a
// like pulse lie together.
std::vector<std::uint32_t> like_order(const std::vector<vector_value> &v);
// The page (page.cpp, page_url.cpp, page_data.cpp made from plot/page/).

// The page around its data: the template's bytes before and after it.
extern const std::string_view page_head, page_tail;
// Where the page at `out` finds a table's path (relative to cwd if not
// absolute): relative to the page's folder if under it, else a file: URL.
std::string audio_source(std::string_view escaped, const std::string &cwd,
                         const std::string &out);
// The page of collection c, drawn in `order`, named table_name, to be
// written at out, checked whole; returns "" or the error.
std::string make_page(const heat_rows &c,
                      const std::vector<std::uint32_t> &order,
                      const std::string &table_name, const std::string &out,
                      std::string *page);

// gnuplot scripts (curves_script.cpp, collection_script.cpp).

// A gnuplot string literal for s (single quotes, none of its characters
// special).
std::string gnuplot_string(std::string_view s);
// The terminal line for a picture of w x h pixels in this format.
std::string terminal_line(picture_format format, int w, int h);
// The script that draws one file's three curves, data inline.
std::string curves_script(const curves &c, picture_format format);
// What the collection script needs to know besides the matrix.
struct collection_info {
  std::string table_name;
  long rows = 0;
  int height = 0;
  std::vector<std::string> names;
};
// The script that draws the collection's heatmap from the matrix (panel by
// panel, as picture_matrix gives it), which goes inline, in binary.
std::string collection_script(const collection_info &info,
                              const std::vector<float> &matrix,
                              picture_format format);

// The two kinds of picture, and the page, from input to bytes (draw.cpp).

// Draws the curves read from fd; returns "" or the error.
std::string draw_curves(int fd, picture_format format, std::string *picture);
// Draws the collection in the table at `table` ("-": standard input) as a
// picture or, for html, the page to be written at out; returns "" or the
// error that stopped it, and counts the damaged rows.
std::string draw_collection(const std::string &table, const std::string &out,
                            picture_format format, std::string *picture,
                            long *damaged);
// The pixel row that the row at this place of the order is averaged into.
int pixel_row_of(long at, long rows);
// The grids in `order` averaged into `height` pixel rows, panel by panel,
// each height x grid_columns floats, NaN where no row had a value.
std::vector<float> picture_matrix(const heat_rows &c,
                                  const std::vector<std::uint32_t> &order,
                                  int height);

// Running gnuplot (gnuplot.cpp).

// Whether picture is whole: it starts and ends as every picture of its
// format does (a PNG's chunks from IHDR to IEND, an SVG's <svg ... </svg>,
// a PDF's %PDF- and its trailer to %%EOF, a page's <!DOCTYPE html> to
// </html>).
bool picture_whole(picture_format format, std::string_view picture);
// Runs gnuplot on script, without a shell, and collects what it writes on
// its standard output into picture; returns "" or the error: gnuplot
// failed or wrote no whole picture. Its warnings are passed on.
std::string run_gnuplot(const std::string &script, picture_format format,
                        std::string *picture);

// Output (output.cpp).

// Refuses -o FILE naming a link, folder or anything but a regular file.
std::string check_out(const std::string &out);
// Picks the format from FILE's extension; returns "" or the refusal.
std::string format_of(const std::string &out, picture_format *format);
// Whether a file can be made in FILE's folder, checked before the work,
// not after it; returns "" or why not.
std::string probe_out(const std::string &out);
// Writes the picture to a temporary file beside FILE and renames it over
// FILE; returns "" or the error (FILE then as it was).
std::string write_out(const std::string &out, const std::string &picture);

#endif
