// Names and input in messages, with nothing a terminal would act on.
#include <algorithm>

#include "companion.hpp"

// Gives the byte length of a well-formed UTF-8 sequence at i, or 0 for a bad lead byte (80 to C1,
// F5 to FF), a sequence cut off by the string's end, a bad continuation byte, an overlong form, a
// surrogate or a code point past U+10FFFF; i must be below s.size().
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) {
    return static_cast<unsigned char>(s[k]);
  };
  const unsigned c = b(i);
  if (c < 0x80)
    return 1;
  const std::size_t len = c >= 0xc2 && c <= 0xdf   ? 2
                          : c >= 0xe0 && c <= 0xef ? 3
                          : c >= 0xf0 && c <= 0xf4 ? 4
                                                   : 0;
  if (len == 0 || i + len > s.size())
    return 0;
  // The mask keeps the lead byte's payload bits: E2 82 AC gives 0xE2 & 0x0f = 2, then 0x82, then
  // 0x20AC.
  unsigned cp = c & (0x7fU >> len);
  for (std::size_t k = 1; k < len; k++) {
    if ((b(i + k) & 0xc0) != 0x80)
      return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // Two-byte overlongs never get here, since C0 and C1 are refused as leads.
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  const bool bad = overlong || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff;
  return bad ? 0 : len;
}

std::string shown_name(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    const std::size_t len = utf8_length(s, i);
    // xterm and VTE act on the C1 controls, U+0080 to U+009F (CSI is
    // U+009B), written in UTF-8 as C2 80 to C2 9F.
    const bool c1 =
        len == 2 && u == 0xc2 && static_cast<unsigned char>(s[i + 1]) <= 0x9f;
    // A bad sequence moves on one byte, so "\xff" shows as \xff and the next byte is judged alone.
    const std::size_t n = std::max<std::size_t>(len, 1);
    if (len != 0 && u >= 0x20 && u != 0x7f && !c1) {
      out.append(s.substr(i, n));
    } else {
      for (std::size_t k = i; k < i + n; k++) {
        const auto x = static_cast<unsigned char>(s[k]);
        out.append("\\x").append(1, hex[x >> 4]).append(1, hex[x & 15]);
      }
    }
    i += n;
  }
  return out;
}

std::string shown_path(std::string_view raw) {
  return shown_name(escape_path(raw));
}

// A cut at 40 bytes may split a character, and its orphaned lead byte then shows as an escape.
std::string quote(std::string_view s) {
  constexpr std::size_t shown = 40;
  return "\"" + shown_name(s.substr(0, shown)) +
         (s.size() > shown ? "...\"" : "\"");
}
