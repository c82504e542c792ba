// bandsway-plot: draws one recording's curves, or a whole collection as
// heatmaps, with gnuplot, as PNG, SVG or PDF, or as a page to explore.
#include <csignal>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "plot.hpp"

const char *const prog_name = "bandsway-plot";

namespace {
const help_texts texts = {
    "usage: bandsway-plot [-o FILE] < curves-or-row\n"
    "       bandsway-plot [-o FILE] STORE|TABLE|-\n",
    "Draws one file's curves (bandsway's 768 lines, or one row of a table)\n"
    "from standard input, or a whole collection (a bandsway-batch store or\n"
    "table, - for standard input) as three heatmaps, with gnuplot; or, for\n"
    "a FILE ending in .html, a page to explore the collection in a browser.\n"
    "The picture goes to standard output (PNG) or, whole, to FILE.\n",
    "  bandsway < song.raw | bandsway-plot -o song.png\n"
    "  bandsway-plot -o music.png music.db\n"
    "  bandsway-plot -o music.html music.db\n"};

[[noreturn]] void die(const std::string &why) {
  say(why);
  std::exit(1);
}

// The picture's format, once -o FILE or standard output is fit to take it.
picture_format output_format(bool have_out, const std::string &out,
                             const std_fds &was) {
  picture_format format = picture_format::png;
  // FILE is checked for writing before the work, not after it.
  if (have_out) {
    const std::string why =
        out.empty() ? "-o needs a file name" : prepare_out(out, &format);
    if (!why.empty())
      die(why);
  } else if (!was.out_open) {
    die("standard output is not open for writing");
  } else if (isatty(1) != 0) {
    die("will not write a PNG to a terminal; use -o FILE or redirect");
  }
  return format;
}
} // namespace

int main(int argc, char **argv) {
  static const std::vector<option_spec> specs = {
      {'o', "output", "FILE",
       "write to FILE (.png, .svg, .pdf or .html), renamed into place only "
       "when whole"}};
  const parsed_args args = parse_args(argc, argv, specs, texts);
  // No operand: one file's curves on standard input.
  const bool curves_in = args.operands.empty();
  const std::string table = curves_in ? "-" : args.operands.front();
  if (args.operands.size() > 1)
    usage_exit("one table at a time", texts.usage);
  const bool have_out = !args.options.empty();
  const std::string out = have_out ? args.options.back().second : "";
  // A closed descriptor 0, 1 or 2 would be reused by the first file or pipe
  // opened, and take gnuplot's picture or complaints: /dev/null holds it.
  std_fds was;
  if (!guard_std_fds(&was))
    die("cannot open /dev/null");
  // A closed reader and ulimit -f fail the write, with a message. A stop
  // signal ends the run at once and leaves nothing behind: the picture is
  // written with the signals held, and gnuplot ends when its input closes.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const picture_format format = output_format(have_out, out, was);
  const bool reads_stdin = table == "-";
  if (reads_stdin && !was.in_open)
    die("standard input is not open for reading");
  // The picture must not replace the table or curves it is drawn from.
  struct stat in {};
  struct stat got {};
  const bool in_known =
      reads_stdin ? fstat(0, &in) == 0 : stat(table.c_str(), &in) == 0;
  if (have_out && in_known && stat(out.c_str(), &got) == 0 &&
      in.st_dev == got.st_dev && in.st_ino == got.st_ino)
    die("-o " + shown_path(out) +
        " is the table itself; give the picture a name of its own");
  if (format == picture_format::html && curves_in)
    die("a page is made of a table: give it as the operand (- for standard "
        "input)");
  std::string picture;
  long damaged = 0;
  const std::string why =
      curves_in ? draw_curves(0, format, &picture)
                : draw_collection(table, out, format, &picture, &damaged);
  if (!why.empty())
    die(why);
  if (have_out) {
    if (const std::string failed = write_out(out, &picture); !failed.empty())
      die(failed);
  } else if (const int err = write_all(1, picture); err != 0) {
    die("cannot write the picture to standard output: " + error_text(err));
  }
  // Damaged rows were named as they came; the picture has the rest.
  return damaged > 0 ? 1 : 0;
}
