// The table that bandsway-batch writes and the other companions read: its
// header, its paths, its numbers and its rows.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "companion.hpp"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class value_fault : std::uint8_t { none, syntax, infinite, range };

// Parses s without building a message: a table holds 768 values a row,
// and from_chars (fast_float, in libstdc++ 12) reads them twice as fast
// as strtod.
value_fault check_value(std::string_view s, double *v) {
  if (!is_plain_number(s))
    return value_fault::syntax;
  double x = 0;
#if defined(__cpp_lib_to_chars)
  // from_chars takes no plus sign.
  const std::string_view digits = s[0] == '+' ? s.substr(1) : s;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), x);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: strtod tells which (infinity,
    // or a value rounded to zero, which is fine).
    const std::string copy(digits);
    x = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || end != digits.data() + digits.size()) {
    return value_fault::syntax;
  }
#else
  // A C++ library without from_chars for doubles (libc++, up to 19 at
  // least): strtod reads in place, stopping at the byte after s, which
  // cannot continue a number.
  char *end = nullptr;
  x = std::strtod(s.data(), &end);
  if (end != s.data() + s.size())
    return value_fault::syntax;
#endif
  if (!std::isfinite(x))
    return value_fault::infinite;
  if (std::fabs(x) > max_abs_value)
    return value_fault::range;
  *v = x;
  return value_fault::none;
}

std::string value_message(value_fault fault, std::string_view s,
                          const std::string &at) {
  switch (fault) {
  case value_fault::none:
    break;
  case value_fault::syntax:
    return at + " is not a number: " + quote(s);
  case value_fault::infinite:
    return at + " is not a finite number: " + quote(s);
  case value_fault::range:
    return at + " is out of range (beyond 1e100): " + quote(s);
  }
  return "";
}

std::string make_header() {
  std::string h = "path\tchunks";
  for (const char *curve : curve_names)
    for (int i = 0; i < curve_points; i++) {
      h += '\t';
      h += curve;
      h += '_';
      h += static_cast<char>('0' + i / 100);
      h += static_cast<char>('0' + i / 10 % 10);
      h += static_cast<char>('0' + i % 10);
    }
  return h;
}

} // namespace

const std::string &table_header() {
  static const std::string header = make_header();
  return header;
}

bool is_header(std::string_view line) {
  constexpr std::string_view start = "path\tchunks\tsum_000";
  // A table saved with a byte order mark keeps it when joined with cat.
  if (line.substr(0, 3) == "\xef\xbb\xbf")
    line.remove_prefix(3);
  return line.substr(0, start.size()) == start;
}

std::string escape_path(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string unescape_path(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); i++) {
    const char c = escaped[i];
    if (c == '\\' && i + 1 < escaped.size()) {
      const char n = escaped[i + 1];
      if (n == '\\' || n == 't' || n == 'n') {
        out += n == '\\' ? '\\' : n == 't' ? '\t' : '\n';
        i++;
        continue;
      }
    }
    out += c;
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

bool is_plain_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    i++;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) {
    i++;
    digits++;
  }
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && is_digit(s[i])) {
      i++;
      digits++;
    }
  }
  if (digits == 0)
    return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      i++;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
      i++;
      exp_digits++;
    }
    if (exp_digits == 0)
      return false;
  }
  return i == s.size();
}

std::string parse_value(std::string_view s, std::string_view where, double *v) {
  return value_message(check_value(s, v), s, std::string(where));
}

bool parse_chunks(std::string_view s, int *chunks) {
  if (s.empty() || s.size() > 9)
    return false;
  int n = 0;
  for (const char c : s) {
    if (!is_digit(c))
      return false;
    n = n * 10 + (c - '0');
  }
  if (n < min_curve_chunks || n > max_chunks)
    return false;
  *chunks = n;
  return true;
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
  std::string_view fields[row_fields];
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    const std::size_t end = tab == std::string_view::npos ? line.size() : tab;
    if (count < row_fields)
      fields[count] = line.substr(start, end - start);
    count++;
    if (tab == std::string_view::npos)
      break;
    start = tab + 1;
  }
  if (count != row_fields)
    return at + ": " + std::to_string(count) + " tab-separated fields, not " +
           std::to_string(row_fields) + " (path, chunks, " +
           std::to_string(row_values) + " values): " + quote(line);
  row->path = unquote_field(fields[0]);
  if (row->path.empty())
    return at + ": the path is empty";
  // A NUL is in no path: a crash's block of zeros that runs into a whole
  // row still makes a line of 770 fields.
  if (row->path.find('\0') != std::string::npos)
    return at + ": the path holds a NUL byte";
  if (!parse_chunks(fields[1], &row->chunks))
    return at + ": the chunk count is not a whole number from " +
           std::to_string(min_curve_chunks) + " to " +
           std::to_string(max_chunks) + ": " + quote(fields[1]);
  for (int i = 0; i < row_values; i++) {
    const value_fault fault = check_value(fields[i + 2], &row->values[i]);
    if (fault != value_fault::none)
      return value_message(fault, fields[i + 2],
                           at + ", value " + std::to_string(i + 1));
  }
  return "";
}
