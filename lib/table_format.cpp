// The table bandsway-batch writes: its header, paths, numbers and rows.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "companion.hpp"

namespace {

constexpr int row_fields = row_values + 2;
// bandsway's values stay far below this; a bound well under the largest
// double keeps arithmetic on them sound.
constexpr double max_abs_value = 1e100;

enum value_fault : std::uint8_t { none, syntax, infinite, range };
constexpr const char *fault_text[] = {
    "", " is not a number: ", " is not a finite number: ",
    " is out of range (beyond 1e100): "};

// Parses s without building a message (768 values a row; from_chars reads
// them twice as fast as strtod), in the plain decimal form that bandsway
// and spline print: its characters alone leave out blanks, "inf" and hex.
value_fault check_value(std::string_view s, double *v) {
  if (s.empty() || s.find_first_not_of("0123456789+-.eE") != s.npos)
    return syntax;
  double x = 0;
#if defined(__cpp_lib_to_chars)
  // from_chars takes no plus sign.
  const std::string_view digits =
      s[0] == '+' && s.size() > 1 && s[1] != '-' ? s.substr(1) : s;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), x);
  if (ec == std::errc::result_out_of_range) {
    // strtod tells too large (infinity) from too small (zero, fine).
    x = std::strtod(std::string(digits).c_str(), nullptr);
  } else if (ec != std::errc() || end != digits.data() + digits.size()) {
    return syntax;
  }
#else
  // No from_chars for doubles (libc++, up to 19 at least): strtod reads in
  // place, stopping at the byte after s, which cannot continue a number.
  char *end = nullptr;
  x = std::strtod(s.data(), &end);
  if (end != s.data() + s.size())
    return syntax;
#endif
  if (!std::isfinite(x))
    return infinite;
  if (std::fabs(x) > max_abs_value)
    return range;
  *v = x;
  return none;
}

// A chunk count: digits only, from min_curve_chunks to max_chunks.
bool parse_chunks(std::string_view s, int *chunks) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != s.npos)
    return false;
  std::from_chars(s.data(), s.data() + s.size(), *chunks);
  return *chunks >= min_curve_chunks && *chunks <= max_chunks;
}

} // namespace

const std::string &table_header() {
  static const std::string header = [] {
    std::string h = "path\tchunks";
    char name[24];
    for (const char *curve : curve_names)
      for (int i = 0; i < curve_points; i++) {
        std::snprintf(name, sizeof name, "\t%s_%03d", curve, i);
        h += name;
      }
    return h;
  }();
  return header;
}

bool is_header(std::string_view line) {
  // A table saved with a byte order mark keeps it when joined with cat.
  constexpr std::string_view start = "path\tchunks\tsum_000";
  return plain_line(line).substr(0, start.size()) == start;
}

std::string_view plain_line(std::string_view line) {
  constexpr std::string_view bom = "\xef\xbb\xbf";
  if (line.substr(0, bom.size()) == bom)
    line.remove_prefix(bom.size());
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return line;
}

std::string escape_path(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw)
    out += c == '\\'   ? "\\\\"
           : c == '\t' ? "\\t"
           : c == '\n' ? "\\n"
                       : std::string(1, c);
  return out;
}

std::string unescape_path(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); i++) {
    const char n = i + 1 < escaped.size() ? escaped[i + 1] : '\0';
    if (escaped[i] == '\\' && (n == '\\' || n == 't' || n == 'n')) {
      out += n == 't' ? '\t' : n == 'n' ? '\n' : '\\';
      i++;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

std::string table_field(std::string_view escaped) {
  if (escaped.find('"') == std::string_view::npos)
    return std::string(escaped);
  // Quoted as CSV readers take it (pandas, R's read.delim, DuckDB): a
  // quote in a name would otherwise start or end a quoted field there.
  std::string out = "\"";
  for (const char c : escaped)
    out += c == '"' ? "\"\"" : std::string(1, c);
  return out + "\"";
}

std::string unquote_field(std::string_view field) {
  std::string out;
  if (field.size() < 2 || field.front() != '"' || field.back() != '"')
    return std::string(field);
  for (std::size_t i = 1; i + 1 < field.size(); i++) {
    out += field[i];
    if (field[i] != '"')
      continue;
    // A lone quote inside: not a quoted field but a name of a table
    // written before names were quoted, taken as it stands.
    if (i + 2 >= field.size() || field[i + 1] != '"')
      return std::string(field);
    i++;
  }
  return out;
}

std::string parse_value(std::string_view s, std::string_view where, double *v) {
  const value_fault fault = check_value(s, v);
  return fault == none ? "" : std::string(where) + fault_text[fault] + quote(s);
}

double rate_span(int chunks) {
  // Bin k of an n-point series transform is k cycles per n quarter
  // seconds, 4k/n Hz; the curves run over bins 0 to n/2 - 1.
  const int last_bin = chunks / 2 - 1;
  return 4.0 * last_bin / chunks;
}

std::string row_text(std::string_view escaped, int chunks,
                     const double *values) {
  std::string line = table_field(escaped) + "\t" + std::to_string(chunks);
  char num[32];
  for (int i = 0; i < row_values; i++) {
    for (const int digits : {6, 15, 17}) {
      std::snprintf(num, sizeof num, "\t%.*g", digits, values[i]);
      if (std::strtod(num + 1, nullptr) == values[i])
        break;
    }
    line += num;
  }
  return line;
}

std::string parse_row(std::string_view line, long nr, parsed_row *row) {
  const std::string at = "line " + std::to_string(nr);
  const auto count = std::count(line.begin(), line.end(), '\t') + 1;
  if (count != row_fields)
    return at + ": " + std::to_string(count) + " tab-separated fields, not " +
           std::to_string(row_fields) + " (path, chunks, " +
           std::to_string(row_values) + " values): " + quote(line);
  std::size_t start = 0;
  const auto next_field = [&] {
    const std::size_t tab = std::min(line.find('\t', start), line.size());
    const std::string_view field = line.substr(start, tab - start);
    start = tab + 1;
    return field;
  };
  row->path = unquote_field(next_field());
  if (row->path.empty())
    return at + ": the path is empty";
  // A NUL is in no path: a crash's block of zeros that runs into a whole
  // row still makes a line of 770 fields.
  if (row->path.find('\0') != std::string::npos)
    return at + ": the path holds a NUL byte";
  const std::string_view chunks = next_field();
  if (!parse_chunks(chunks, &row->chunks))
    return at + ": the chunk count is not a whole number from " +
           std::to_string(min_curve_chunks) + " to " +
           std::to_string(max_chunks) + ": " + quote(chunks);
  for (int i = 0; i < row_values; i++) {
    const std::string_view field = next_field();
    const value_fault fault = check_value(field, &row->values[i]);
    if (fault != none)
      return at + ", value " + std::to_string(i + 1) + fault_text[fault] +
             quote(field);
  }
  return "";
}
