/*
 * Chooses between the program's two modes: a first argument of --job runs one batch of files as a
 * job, and anything else is parsed as the driver's command line and handed to run_driver.
 * parse_options checks each option's value, folds the options in their given order into
 * driver_options, and fills in what none set.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "batch.hpp"

const char *const prog_name = "bandsway-batch";

namespace {

const help_texts help = {
    "usage: bandsway-batch [OPTION]... DIR|FILE...\n",
    "Runs bandsway over every audio file under the folders and the files "
    "given,\nwith GNU parallel: into STORE, an SQLite database that each "
    "run brings up\nto date, or as a table on standard output.\n",
    "  bandsway-batch -o music.db ~/Music\n"
    "  bandsway-batch ~/Music > music.tsv\n"
    "  bandsway-batch -S :,8/alice@host1 -o music.db /srv/music\n"
    "  sqlite3 -header -tabs music.db 'SELECT * FROM curves ORDER BY path'\n"};

// The number that s holds in plain digits (and a point, with `point`)
// when it lies from `low` to `high`; 0 otherwise.
double number_in(const std::string &s, bool point, double low, double high) {
  // A rejected string gives 0, which is why every lower bound is at least 1: 0 can only mean
  // rejection. For example, "8.5" with `point` gives 8.5, while "1e3" and "-2" give 0 because 'e'
  // and '-' are not allowed.
  const double v = std::strtod(s.c_str(), nullptr);
  return !s.empty() && s.size() < 12 &&
                 s.find_first_not_of(point ? "0123456789." : "0123456789") ==
                     std::string::npos &&
                 v >= low && v <= high
             ? v
             : 0;
}

driver_options parse_options(int argc, char **argv) {
  const std::vector<option_spec> specs = {
      {'j', "jobs", "JOBS",
       "jobs at once per machine (default: one per processor)"},
      {'o', "output", "STORE",
       "keep the collection in STORE (made if missing)"},
      {'S', "sshlogin", "LOGINS", "machines to run jobs on, as parallel's"},
      {0, "min-seconds", "S", "files shorter are short: no curves (default 8)"},
      {0, "retry", nullptr, "analyse again the files that failed before"},
      {0, "prune", nullptr, "drop the entries of files gone from the folders"},
      {0, "progress", nullptr, "show the status line off a terminal too"},
      {'q', "quiet", nullptr, "no status line and no summary"}};
  const parsed_args got = parse_args(argc, argv, specs, help);
  driver_options opts;
  opts.argv0 = argv[0] != nullptr ? argv[0] : "";
  opts.args = got.operands;
  for (const auto &[spec, value] : got.options) {
    const std::string name = spec->name;
    const std::string bad = ", not '" + shown_path(value) + "'";
    // Options are taken in order, so a later -j replaces an earlier one; out-of-range or non-digit
    // values exit here instead of leaving 0.
    if (name == "jobs" &&
        (opts.jobs = static_cast<int>(number_in(value, false, 1, 9999))) == 0)
      usage_exit("-j takes a number of jobs from 1 to 9999" + bad, help.usage);
    if (name == "min-seconds" &&
        (opts.min_seconds = number_in(value, true, 1, max_chunks / 4.0)) == 0)
      usage_exit("--min-seconds takes seconds from 1 to " +
                     std::to_string(max_chunks / 4) + bad,
                 help.usage);
    if ((name == "output" || name == "sshlogin") && value.empty())
      usage_exit("--" + name + " takes a value", help.usage);
    // Each pass leaves the other options' fields as they were, so the last --output or --sshlogin
    // given is kept.
    opts.out = name == "output" ? value : opts.out;
    opts.logins = name == "sshlogin" ? value : opts.logins;
    opts.retry |= name == "retry";
    opts.prune |= name == "prune";
    // Once --quiet has made it 0, a later --progress leaves it 0, so --quiet wins whatever the
    // order.
    opts.progress = name == "progress" && opts.progress != 0 ? 1
                    : name == "quiet"                        ? 0
                                                             : opts.progress;
  }
  if (opts.args.empty())
    usage_exit("no folder or file given", help.usage);
  // Still 0 only when no -j came, since a bad one exits; sysconf can return -1, hence the floor of
  // 1.
  if (opts.jobs == 0)
    opts.jobs = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  return opts;
}

} // namespace

int main(int argc, char **argv) {
  // With no arguments at all this still goes to parse_options, which exits because no folder or
  // file was given.
  if (argc < 2 || std::strcmp(argv[1], "--job") != 0)
    return run_driver(parse_options(argc, argv));
  // Job mode, as parallel starts it: --job --cwd DIR --min-seconds S BATCH.
  if (argc == 7 && std::strcmp(argv[2], "--cwd") == 0 &&
      std::strcmp(argv[4], "--min-seconds") == 0)
    return run_job(argv[3], argv[6], std::strtod(argv[5], nullptr));
  say("--job takes --cwd DIR --min-seconds S and one batch of "
      "tab-separated paths");
  // Only the exact seven-argument form is accepted in job mode.
  return 2;
}
