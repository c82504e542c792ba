// Names as a picture draws them: one line, printable, and short.
#include "plot.hpp"

std::string display_name(std::string_view path, std::size_t max_chars) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < path.size())
    path = path.substr(slash + 1);
  // Each unit is drawn as one character, but a backslash as the table's two
  // (\\), which stay whole when the name is cut.
  std::string out;
  std::size_t chars = 0;
  std::size_t cut = 0; // out's length if the name is cut, "..." to follow
  for (std::size_t i = 0; i < path.size();) {
    const auto c = static_cast<unsigned char>(path[i]);
    const std::size_t len = utf8_length(path, i);
    const char next = i + 1 < path.size() ? path[i + 1] : '\0';
    const bool c1 =
        len == 2 && c == 0xc2 && static_cast<unsigned char>(next) <= 0x9f;
    const bool space = c == '\\' && (next == 't' || next == 'n');
    const std::string_view unit = c == '\\' ? (space ? " " : "\\\\")
                                  : len == 0 || c < ' ' || c == 0x7f || c1
                                      ? "?"
                                      : path.substr(i, len);
    const std::size_t w = unit == "\\\\" ? 2 : 1;
    if (chars + w + 3 <= max_chars)
      cut = out.size() + unit.size();
    out += unit;
    chars += w;
    i += c == '\\' ? (space || next == '\\' ? 2 : 1) : (len == 0 ? 1 : len);
  }
  return chars > max_chars ? out.substr(0, cut) + "..." : out;
}
