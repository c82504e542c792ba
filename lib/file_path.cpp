// Paths as the store keeps them: as found, made plain, and where it lies.
#include <cstdlib>
#include <memory>

#include "companion.hpp"

std::string normal_path(std::string_view raw) {
  // Lexical only: "a/../b" stays, since a/ may be a link.
  std::string out;
  const bool absolute = !raw.empty() && raw[0] == '/';
  for (std::size_t from = 0; from <= raw.size();) {
    std::size_t slash = raw.find('/', from);
    if (slash == std::string_view::npos)
      slash = raw.size();
    const std::string_view part = raw.substr(from, slash - from);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/')
        out += '/';
      out += part;
    }
    from = slash + 1;
  }
  if (absolute)
    out.insert(0, "/");
  return out.empty() ? "." : out;
}

std::string real_path(const std::string &raw) {
  std::unique_ptr<char, void (*)(void *)> real(realpath(raw.c_str(), nullptr),
                                               std::free);
  return real ? std::string(real.get()) : std::string();
}
