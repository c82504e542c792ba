// The answers: a table of (query, rank, distance, path), a playlist, a JSON
// object per query, or with -r the rows themselves.
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "near.hpp"

using nlohmann::ordered_json;

namespace {
// A file's lines in a playlist: its length and name, then the path that opens
// it from here (else where it lay); none for a name with a line break.
std::string playlist_entry(const store_entry &e, long *left_out) {
  std::string path = unescape_path(e.path);
  if (path[0] != '/' && access(path.c_str(), F_OK) != 0 && !e.real.empty())
    path = unescape_path(e.real);
  if (path.find_first_of("\r\n") != std::string::npos) {
    say(shown_path(path) +
        ": a name with a line break cannot be in a playlist; left out");
    ++*left_out;
    return "";
  }
  // A line that starts with # is a comment to a player.
  return "#EXTINF:" + std::to_string(std::lround(e.seconds)) + "," +
         path.substr(path.rfind('/') + 1) + "\n" +
         (path[0] == '#' ? "./" : "") + path + "\n";
}

std::string flush_answers(std::string *out) {
  const int err = write_all(1, *out);
  out->clear();
  return err == 0 ? "" : "cannot write to standard output: " + error_text(err);
}
} // namespace

std::string answer_query(collection &c, const query &q,
                         const std::vector<neighbour> &found, answer_form form,
                         bool first, long *left_out) {
  const std::string name = q.file.path.empty() ? "-" : q.file.path;
  ordered_json json = {{"query", name}, {"answers", ordered_json::array()}};
  const std::string heads[] = {"query\trank\tdistance\tpath\n", "#EXTM3U\n", "",
                               table_header() + "\n"};
  std::string out = first ? heads[static_cast<int>(form)] : "";
  if (form == answer_form::m3u && !q.file.path.empty())
    out += playlist_entry(q.file, left_out);
  std::string why;
  for (std::size_t i = 0; i < found.size() && why.empty(); i++) {
    store_entry e;
    std::string line;
    char d[16];
    std::snprintf(d, sizeof d, "%.4f", found[i].distance);
    why = form == answer_form::rows ? row_of(c, found[i].id, &line)
                                    : entry_of(c, found[i].id, &e);
    if (!why.empty())
      break;
    if (form == answer_form::rows)
      out += line + "\n";
    else if (form == answer_form::m3u)
      out += playlist_entry(e, left_out);
    else if (form == answer_form::json)
      json["answers"].push_back(
          {{"rank", i + 1}, {"distance", found[i].distance}, {"path", e.path}});
    else
      out += table_field(name) + "\t" + std::to_string(i + 1) + "\t" + d +
             "\t" + table_field(e.path) + "\n";
    // Written as it comes, so that memory holds a few rows, whatever -k.
    if (out.size() > (1 << 20))
      why = flush_answers(&out);
  }
  // JSON holds Unicode only: a byte that is not UTF-8 becomes U+FFFD.
  if (form == answer_form::json && why.empty())
    out = json.dump(-1, ' ', false, ordered_json::error_handler_t::replace) +
          "\n";
  return why.empty() ? flush_answers(&out) : why;
}
