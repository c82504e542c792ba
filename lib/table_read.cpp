// The one reader of tables, streamed however large under one rule; and
// bandsway's own 768 lines.
#include <algorithm>
#include <cerrno>
#include <utility>

#include "companion.hpp"

namespace {

constexpr std::size_t read_block = 4 << 20;
// Damaged rows named one by one before the rest are only counted.
constexpr long max_named_damage = 100;

// Counts a damaged row and, among the first max_named_damage, names it.
void name_damage(long *damaged, const std::string &why) {
  if (++*damaged <= max_named_damage)
    say(why + "; skipped");
}

std::string too_long(long nr) {
  return "line " + std::to_string(nr) + ": longer than " +
         std::to_string(max_table_line) + " bytes";
}

// Where a streamed reading is.
struct line_reader {
  long nr = 0;
  std::uint64_t offset = 0;
  bool seen_line = false;
  bool skipping = false; // inside an overlong line, already named
};

// Takes one line as the rule says; returns "" or why the reading ends.
std::string take_table_line(line_reader &r, std::string_view line,
                            const std::string &name, const row_taker &take,
                            long *damaged) {
  const std::uint64_t at = r.offset;
  r.offset += line.size() + 1;
  r.nr++;
  line = plain_line(line);
  if (std::exchange(r.skipping, false) || line.empty())
    return "";
  const bool first = !std::exchange(r.seen_line, true);
  // Tables joined with cat have a header at the top of each part.
  if (is_header(line))
    return "";
  parsed_row row;
  const std::string why = line.size() > max_table_line
                              ? too_long(r.nr)
                              : parse_row(line, r.nr, &row);
  if (why.empty())
    return take(row, r.nr, at);
  if (!first) {
    // Named after the input: a query reads two, the collection and
    // standard input.
    name_damage(damaged, shown_path(name) + ": " + why);
    return "";
  }
  double v = 0;
  if (parse_value(line, "", &v).empty())
    return shown_path(name) +
           " holds one file's curves, as bandsway prints them, not a table: "
           "give them on standard input";
  return shown_path(name) +
         " is not a table of bandsway-batch: its first line is neither "
         "the header nor a row";
}

} // namespace

void sum_damage(long damaged) {
  if (damaged > max_named_damage)
    say(std::to_string(damaged) + " damaged rows in all were skipped; only " +
        "the first " + std::to_string(max_named_damage) + " are named");
}

std::string read_rows(int fd, const std::string &name, const row_taker &take,
                      long *damaged, std::string_view start) {
  line_reader r;
  std::string buf(start);
  std::size_t from = 0;
  for (bool at_end = false;;) {
    const std::size_t nl = buf.find('\n', from);
    if (nl == std::string::npos && !at_end) {
      buf.erase(0, from);
      from = 0;
      if (buf.size() > max_table_line) {
        // The rest of an overlong line goes as it comes, named once.
        if (!std::exchange(r.skipping, true))
          name_damage(damaged, shown_path(name) + ": " + too_long(r.nr + 1));
        r.offset += buf.size();
        buf.clear();
      }
      const std::size_t had = buf.size();
      buf.resize(had + read_block);
      const ssize_t got = read_full(fd, &buf[had], read_block);
      buf.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got < 0)
        return "cannot read " + shown_path(name) + ": " + error_text(errno);
      at_end = got == 0;
      continue;
    }
    if (nl == std::string::npos && from == buf.size())
      return "";
    const std::size_t end = nl == std::string::npos ? buf.size() : nl;
    const std::string_view line(buf.data() + from, end - from);
    from = end + 1;
    if (std::string why = take_table_line(r, line, name, take, damaged);
        !why.empty())
      return why;
    if (nl == std::string::npos)
      return "";
  }
}

std::string row_at(int fd, std::uint64_t at, const std::string &name,
                   std::string *line, parsed_row *row) {
  // To its newline or the end of the file: a row is under 20 KB, a line at
  // most max_table_line.
  std::size_t nl = std::string::npos;
  for (std::size_t want = 1 << 14; nl == std::string::npos; want *= 4) {
    if (!pread_full(fd, at, want, line))
      return "cannot read " + shown_path(name) + ": " + error_text(errno);
    nl = line->find('\n');
    if (line->size() < want || want > max_table_line)
      break;
  }
  line->resize(std::min(nl, line->size()));
  *line = std::string(plain_line(*line));
  const std::string why = parse_row(*line, 0, row);
  return why.empty() ? "" : shown_path(name) + ": " + why;
}

std::string parse_curve_lines(std::string_view text, double *values) {
  std::size_t from = 0;
  for (int i = 0; i < row_values; i++) {
    const std::size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos)
      return "line " + std::to_string(i + 1) + ": " +
             (from == text.size() ? "missing: bandsway prints " +
                                        std::to_string(row_values) + " lines"
                                  : "cut short, without its newline");
    const std::string_view line = plain_line(text.substr(from, nl - from));
    std::string why =
        parse_value(line, "line " + std::to_string(i + 1), &values[i]);
    if (!why.empty())
      return why;
    from = nl + 1;
  }
  if (from != text.size())
    return "more than the " + std::to_string(row_values) +
           " lines that bandsway prints";
  return "";
}
