// Where the page finds each audio file: relative to the page's folder when
// under it, so that the folder can be moved or served whole.
#include <cctype>
#include <cstring>
#include <filesystem>

#include "plot.hpp"

namespace {
// Every byte but the unreserved ones and the slash as %XX, so that a space,
// '#', '?', ':' (a scheme, in a relative path) or non-ASCII byte is kept.
std::string percent_encoded(std::string_view raw) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    // (The C locale's: the program sets no other.)
    if (std::isalnum(c) != 0 || std::strchr("-._~/", c) != nullptr)
      out += ch;
    else
      out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

// path made absolute against cwd, its "." and ".." resolved by name.
std::string absolute_path(const std::string &path, const std::string &cwd) {
  return (std::filesystem::path(cwd) / path).lexically_normal().string();
}
} // namespace

std::string audio_source(std::string_view escaped, const std::string &cwd,
                         const std::string &out) {
  const std::string file = absolute_path(unescape_path(escaped), cwd);
  std::string under = absolute_path(out + "/..", cwd);
  under += under.back() == '/' ? "" : "/";
  if (file.compare(0, under.size(), under) == 0)
    return percent_encoded(file.substr(under.size()));
  return "file://" + percent_encoded(file);
}
