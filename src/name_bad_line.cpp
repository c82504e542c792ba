#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "defs.hpp"

void name_bad_line(const char *line, std::size_t line_len, int k,
                   const char *curve_name) {
  // The line may hold anything: shown with every byte that a terminal
  // could act on, and the backslash, as \xHH, and cut short.
  constexpr std::size_t shown_bytes = 40;
  const std::size_t cut = std::min(line_len, shown_bytes);
  char shown[4 * shown_bytes + 1];
  std::size_t used = 0;
  for (std::size_t i = 0; i < cut; i++) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c >= 0x7f || c == '\\')
      used += static_cast<std::size_t>(
          std::snprintf(shown + used, sizeof shown - used, "\\x%02x", c));
    else
      shown[used++] = static_cast<char>(c);
  }
  shown[used] = '\0';
  std::fprintf(stderr,
               "error do_spline: \"%s\" printed line %d of the %s curve "
               "that is not a number: \"%s\"",
               spline_cmd, k, curve_name, shown);
  if (line_len > cut)
    std::fprintf(stderr, " and %zu bytes more", line_len - cut);
  std::fputc('\n', stderr);
  std::exit(1);
}
