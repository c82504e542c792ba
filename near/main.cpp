// bandsway-near: the files of a store or table whose pulse is most like one's.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iterator>

#include <unistd.h>

#include "near.hpp"

const char *const prog_name = "bandsway-near";

namespace {
const help_texts texts = {
    "usage: bandsway-near [-k N] [-d MAX] [-f tsv|m3u|json] [-r] STORE|TABLE "
    "[PATH ...]\n",
    "Prints the files of STORE (bandsway-batch -o STORE) or TABLE whose pulse\n"
    "is most like each PATH's or, with none, the rows or bandsway's 768 lines\n"
    "on standard input, nearest first, at distances from 0 (alike) to 1.\n",
    "  bandsway-near -k 20 music.db ~/Music/a/song.flac\n"
    "  bandsway-batch new.flac | bandsway-near -f json music.db\n"
    "  bandsway-near -f m3u -d 0.2 music.db song.flac >like.m3u\n"};

// What the command line asks for: -k, -d, the form, and the operands.
struct settings {
  std::size_t k = 10;
  // A max of 1 lets every distance through, since distances run from 0 to 1.
  double max = 1;
  answer_form form = answer_form::tsv;
  std::vector<std::string> operands;
};

settings read_settings(int argc, char **argv) {
  const std::vector<option_spec> specs = {
      {'k', "count", "N", "the N nearest files of each query (default 10)"},
      {'d', "max-distance", "MAX",
       "only the answers at most MAX away (0 to 1)"},
      {'f', "format", "FORM", "tsv (the default), m3u (a playlist) or json"},
      {'r', "rows", nullptr, "print the nearest files' own rows, as a table"}};
  const parsed_args p = parse_args(argc, argv, specs, texts);
  settings s;
  const char *const forms[] = {"tsv", "m3u", "json"};
  // -r is a form too: the last of -r and -f counts.
  for (const auto &[spec, v] : p.options) {
    const char c = spec->letter;
    const auto form = std::find(std::begin(forms), std::end(forms), v);
    // -k must be 1 to 9 digits and not 0, so strtoul gives at most 999999999; -d must parse as a
    // number from 0 to 1, so 1.5 is refused. The assignments inside the test store each value as
    // it is checked.
    if ((c == 'k' && (v.size() > 9 ||
                      v.find_first_not_of("0123456789") != std::string::npos ||
                      (s.k = std::strtoul(v.c_str(), nullptr, 10)) == 0)) ||
        (c == 'd' &&
         (!parse_value(v, "", &s.max).empty() || !(s.max >= 0) || s.max > 1)) ||
        (c == 'f' && form == std::end(forms)))
      usage_exit(std::string("-") + c + " takes " +
                     (c == 'k'   ? "a whole number from 1 to 999999999"
                      : c == 'd' ? "a distance from 0 to 1"
                                 : "tsv, m3u or json") +
                     ", not " + quote(v),
                 texts.usage);
    // A form's place in forms is taken as its answer_form value: tsv 0, m3u 1, json 2.
    if (c == 'f' || c == 'r')
      s.form = c == 'r' ? answer_form::rows
                        : static_cast<answer_form>(form - std::begin(forms));
  }
  if (p.operands.empty())
    usage_exit("no STORE or TABLE given", texts.usage);
  s.operands = p.operands;
  return s;
}
} // namespace

int main(int argc, char **argv) {
  std_fds was;
  // The standard descriptors are guarded before anything else may write; whether that worked is
  // acted on only after the options are read.
  const bool guarded = guard_std_fds(&was);
  const settings s = read_settings(argc, argv);
  // A reader that has gone is a failed write, with a message.
  std::signal(SIGPIPE, SIG_IGN);
  // Checked after the options, so a bad option still ends in a usage message first.
  if (!guarded || !was.out_open) {
    say(guarded ? "standard output is not open for writing"
                : "cannot open /dev/null");
    return 1;
  }
  // Standard input first: without a query, the collection is not worth it.
  const bool from_stdin = s.operands.size() == 1;
  if (from_stdin && isatty(0) != 0)
    usage_exit("no PATH, and standard input is a terminal: give PATHs, or "
               "pipe a row of a table or bandsway's curves in",
               texts.usage);
  long failed = 0;
  std::vector<query> qs;
  std::string why =
      from_stdin ? read_queries(0, "standard input", &qs, &failed) : "";
  sum_damage(failed);
  collection c;
  long damaged = 0;
  std::string note;
  // When standard input gives no usable query, the collection is never opened; qs stays empty and
  // the run exits 1.
  if (why.empty() && !(from_stdin && qs.empty()))
    why = open_collection(s.operands[0], &c, &damaged, &note);
  sum_damage(damaged);
  if (!note.empty())
    say(note);
  // A path that finds no row is reported, dropped from qs and counted as failed, while the other
  // paths still run.
  for (std::size_t i = 1; i < s.operands.size() && why.empty(); i++)
    if (const std::string missing =
            find_query(c, s.operands[i], &qs.emplace_back());
        !missing.empty()) {
      say(missing);
      qs.pop_back();
      failed++;
    }
  // Query by query, in memory bounded by one query's answers, whatever -k.
  std::vector<neighbour> found;
  // found is cleared after each query; i == 0 lets only the first query's answer carry the form's
  // header, and failed also counts files left out of a playlist.
  for (std::size_t i = 0; i < qs.size() && why.empty(); found.clear(), i++)
    if ((why = search(c, qs[i], s.k, s.max, &found)).empty())
      why = answer_query(c, qs[i], found, s.form, i == 0, &failed);
  if (!why.empty())
    say(why);
  // 1 for a stopping error, any failed query or left-out file, any damaged row, or no query at
  // all; otherwise 0.
  return !why.empty() || failed > 0 || damaged > 0 || qs.empty() ? 1 : 0;
}
