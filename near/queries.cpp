// The queries on standard input: rows of a table (what bandsway-batch
// prints for new files), or bandsway's 768 lines for one file.
#include <algorithm>
#include <iterator>

#include "near.hpp"

std::string read_queries(int fd, const std::string &name,
                         std::vector<query> *qs, long *damaged) {
  const measure m;
  // The first line that is not blank, well within 64 KiB, tells the form: a
  // row has tabs between its fields, bandsway's lines one number each.
  std::string text;
  if (const int err = read_to_end(fd, &text, 1 << 16); err != 0)
    return "cannot read " + name + ": " + error_text(err);
  const std::size_t from =
      std::min(text.find_first_not_of("\r\n"), text.size());
  const std::string_view first = plain_line(
      std::string_view(text).substr(from, text.find('\n', from) - from));
  if (!first.empty() && first.find('\t') == std::string_view::npos &&
      !is_header(first)) {
    double values[row_values];
    const int err = read_to_end(fd, &text, max_table_line);
    const std::string why =
        err != 0 ? error_text(err) : parse_curve_lines(text, values);
    if (!why.empty())
      return name + ": " + why;
    std::vector<vector_value> &vec = qs->emplace_back().vec;
    vec.resize(vector_values * std::size(bare_chunks));
    for (std::size_t i = 0; i < std::size(bare_chunks); i++)
      row_vector(values, bare_chunks[i], m, &vec[i * vector_values]);
    return "";
  }
  const std::string why = read_rows(
      fd, name,
      [&](const parsed_row &r, long, std::uint64_t) {
        query &q = qs->emplace_back();
        q.file.path = r.path;
        q.file.seconds = r.chunks / 4.0;
        q.vec.resize(vector_values);
        row_vector(r.values, r.chunks, m, q.vec.data());
        return std::string();
      },
      damaged, text);
  return !why.empty() || !qs->empty() || *damaged > 0
             ? why
             : name + " holds no query: give PATHs, rows of a table, or "
                      "bandsway's 768 lines";
}
