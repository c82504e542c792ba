// Where the page finds each audio file: by a path relative to the page's
// folder when the file lies under it, so that the folder can be moved or
// served whole, else by a file: URL.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "plot.hpp"

namespace {

// Every byte but the unreserved ones and the slash as %XX: a space, a
// '#', a '?', a ':' (which would start a scheme in a relative path) or a
// byte that is not ASCII then reaches the file as it is.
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

// path made absolute against cwd, its empty, "." and ".." parts resolved
// by name.
std::string absolute_path(std::string_view path, const std::string &cwd) {
  const std::string whole = !path.empty() && path[0] == '/'
                                ? std::string(path)
                                : cwd + "/" + std::string(path);
  std::string out;
  for (std::size_t at = 0; at <= whole.size();) {
    const std::size_t end = std::min(whole.find('/', at), whole.size());
    const std::string_view part(whole.data() + at, end - at);
    if (part == "..")
      out.erase(std::min(out.size(), out.rfind('/')));
    else if (!part.empty() && part != ".")
      out.append("/").append(part);
    at = end + 1;
  }
  return out.empty() ? "/" : out;
}

} // namespace

std::string audio_source(std::string_view escaped, const std::string &cwd,
                         const std::string &out) {
  const std::string file = absolute_path(unescape_path(escaped), cwd);
  std::string under = absolute_path(out + "/..", cwd);
  under += under == "/" ? "" : "/";
  if (file.compare(0, under.size(), under) == 0)
    return percent_encoded(file.substr(under.size()));
  return "file://" + percent_encoded(file);
}
