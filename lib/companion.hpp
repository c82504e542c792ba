// The one header of the companions' library: what bandsway-batch,
// bandsway-plot and bandsway-near share. Descriptor I/O, children, signals,
// names made safe for a terminal, atomic replacement of a file, the table
// format and the rate grid; one concern per source file.
#ifndef BANDSWAY_COMPANION_HPP
#define BANDSWAY_COMPANION_HPP

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "defs.hpp"

struct sqlite3;
struct sqlite3_stmt;

// The name that every message of the program starts with; each program
// (and the unit tests) defines it once.
extern const char *const prog_name;

// Messages (say.cpp).

// Prints "PROG: MESSAGE" and a newline on standard error in one write.
void say(std::string_view message);
// Writes a whole line (its newline included) on standard error in one
// write, clearing the status line before it and drawing it again after it.
void put_error_line(std::string_view line);
// Draws text as the status line, the last line of standard error, which
// later messages go above; "" clears it.
void set_status_line(std::string_view text);
// Says "NAME: WHAT" as say() does, NAME (an escaped path, as the table
// holds it) made safe by shown_name.
void say_about(std::string_view name, std::string_view what);
// Says why, prints the usage on standard error and exits 2.
[[noreturn]] void usage_exit(std::string_view why, std::string_view usage);
// Prints text (a usage, a version) on standard output and exits 0, or 1
// with a message when it cannot be written.
[[noreturn]] void answer_exit(std::string_view text);
// Answers -h and --help with help, and --version with the program's name
// and version, as answer_exit does; returns for any other argument.
void answer_if_asked(std::string_view arg, std::string_view help);
// The text of errno value err, as strerror gives it.
std::string error_text(int err);

// The command line (options.cpp).

// An option: its letter (0 for none), its long name, the name of its value
// (nullptr for a flag) and its line in --help.
struct option_spec {
  char letter;
  const char *name;
  const char *value;
  const char *help;
};
// The options given, each with its value ("" for a flag), in their order,
// and the operands.
struct parsed_args {
  std::vector<std::pair<const option_spec *, std::string>> options;
  std::vector<std::string> operands;
};
// What --help prints around the options: the usage (ending in a newline),
// what the program does, and examples.
struct help_texts {
  std::string_view usage;
  std::string_view about;
  std::string_view examples;
};
// Reads argv as GNU programs do, on every C library: options anywhere
// among the operands, "--" ending them, letters grouped (-rk5), values as
// -oFILE, -o FILE, --output=FILE or --output FILE, "-" an operand. Answers
// -h, --help (a line per option, and the examples) and --version; an
// unknown option or a missing value exits 2 with the usage.
parsed_args parse_args(int argc, char **argv,
                       const std::vector<option_spec> &specs,
                       const help_texts &texts);

// Names made safe for a terminal (shown_name.cpp).

// The length of the UTF-8 character at s[i], or 0 when the bytes there are
// not one (overlong forms and surrogates included).
std::size_t utf8_length(std::string_view s, std::size_t i);
// s with every byte that a terminal could act on written as \xHH: C0
// controls, DEL, the C1 controls (U+0080 to U+009F) and every byte that is
// not part of valid UTF-8. Every message that shows a name or a piece of
// input passes it through here.
std::string shown_name(std::string_view s);
// A raw path as messages show it: escaped as in the table (a tab as \t, a
// newline as \n), then made safe by shown_name.
std::string shown_path(std::string_view raw);
// At most 40 bytes of s, in double quotes, made safe by shown_name.
std::string quote(std::string_view s);

// Descriptor I/O (fd_io.cpp): every loop rides over a signal, a short count
// and a descriptor that another process sharing it made non-blocking (it
// waits rather than fails).

// Reads up to size bytes as read(2) does; 0 at the end, -1 with errno set.
ssize_t read_some(int fd, char *buf, std::size_t size);
// Reads until size bytes are in or the input ends; returns the count, or
// -1 with errno set.
ssize_t read_full(int fd, char *buf, std::size_t size);
// Reads up to n bytes from offset `at` (fewer at the end of the file) into
// out; false with errno set on a read error.
bool pread_full(int fd, std::uint64_t at, std::uint64_t n, std::string *out);
// Appends fd's bytes to text until its end or until text holds more than
// cap bytes; returns 0 or the errno of the failure.
int read_to_end(int fd, std::string *text, std::size_t cap);
// Writes all of data; returns 0 or the errno of the failure.
int write_all(int fd, std::string_view data);

// Children (child.cpp).

// Creates a pipe whose both ends close on exec; false with errno set.
bool make_pipe(int fds[2]);
// Closes *fd if it is open and marks it closed.
void close_fd(int *fd);

// A process to start: its arguments, the descriptors it gets as its
// standard input, output and error (-1: /dev/null), the variables of our
// environment that it does not get, and the most address space it may
// take, in bytes (0: no limit of ours).
struct child_spec {
  std::vector<std::string> argv;
  int in = -1;
  int out = -1;
  int err = -1;
  std::vector<std::string> unset;
  std::uint64_t memory_limit = 0;
};
// Starts the child found on the PATH (no shell), with the default signal
// actions, an empty signal mask and its memory limit, by fork and exec;
// returns its pid, or -1 with errno set when it or any step of its set-up
// fails.
pid_t spawn_child(const child_spec &spec);
// Waits for pid, retrying EINTR; returns its wait status, or -1.
int wait_child(pid_t pid);
// How a wait status ended: "exited with status N" or "was killed by
// signal N".
std::string status_text(int status);
// Whether name is an executable file in a folder of PATH.
bool on_path(const char *name);
// What a child run by run_child printed.
struct child_output {
  std::string out;
  std::string err;
};
// Runs spec (its own in, out and err are not used) with `input` on its
// standard input, gathering its standard output whole and the first
// err_cap bytes of its standard error, so that no side blocks another;
// returns its wait status, or -1 with errno set when it could not start.
int run_child(const child_spec &spec, std::string_view input, child_output *got,
              std::size_t err_cap);

// Signals and the standard descriptors (signals.cpp).

// Sends SIGINT, SIGTERM and SIGHUP to handler and ignores SIGPIPE and
// SIGXFSZ, so that a stop is handled in order and a gone reader or a file
// size limit is a failed write with a message.
void catch_stop_signals(void (*handler)(int));
// Blocks (hold) or unblocks SIGINT, SIGTERM and SIGHUP.
void hold_stop_signals(bool hold);
// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
std::string signal_name(int sig);
// Whether descriptor 0 was open for reading and 1 for writing.
struct std_fds {
  bool in_open = false;
  bool out_open = false;
};
// Notes what 0 and 1 were, then opens /dev/null on each of 0 to 2 that is
// closed, so that no file or pipe opened later takes a standard number;
// false when /dev/null cannot be opened.
bool guard_std_fds(std_fds *was);

// Replacing a file whole (replace_file.cpp).

// A file being replaced: the target, and the temporary file beside it.
struct replacement {
  std::string target;
  std::string temp;
  int fd = -1;
};
// Creates the temporary file in target's folder, under a short name that
// fits in any folder, with the mode (and, for root, the owner) of an
// existing target, or else the mode a new file gets; returns "" or why not.
std::string start_replace(replacement *r, const std::string &target);
// Closes the temporary file and renames it over the target; returns "" or
// why not (the temporary file then removed, the target as it was).
std::string finish_replace(replacement *r);
// Removes the temporary file, leaving the target as it was.
void drop_replace(replacement *r);

// Temporary files (temp_file.cpp).

// The folder for temporary files: TMPDIR, or /tmp.
std::string temp_dir();
// A new file in dir, already unlinked, open for reading and writing;
// returns its descriptor, or -1 with errno set.
int unlinked_temp(const std::string &dir);

// The table format (table_format.cpp).

// The curves of one file, in the order bandsway prints them.
constexpr int curve_count = 3;
constexpr const char *curve_names[curve_count] = {"sum", "tilt", "alt"};
// A row: the path, the chunk count, then the values.
constexpr int row_values = curve_count * curve_points;
constexpr int row_fields = row_values + 2;
// bandsway's values stay far below this; a bound well under the largest
// double keeps arithmetic on them sound.
constexpr double max_abs_value = 1e100;

// The header line of a table, without its newline.
const std::string &table_header();
// Whether a line is a table's header line, or the start of one that was
// cut (tables joined with cat have one at the top of each part), after a
// UTF-8 byte order mark or not.
bool is_header(std::string_view line);
// A line of a table without what a spreadsheet may add: a UTF-8 byte
// order mark at its start and a carriage return at its end.
std::string_view plain_line(std::string_view line);
// Writes a path as the table does: a backslash, tab or newline in it as
// \\, \t or \n, so that a row stays one line of tab-separated fields.
std::string escape_path(std::string_view raw);
// Undoes escape_path; any other backslash pair is kept as it stands.
std::string unescape_path(std::string_view escaped);
// The table's first field for an escaped path: as it is, or, when it holds
// a double quote, quoted as CSV readers take it (each quote doubled).
std::string table_field(std::string_view escaped);
// Undoes table_field: the escaped path of a first field. A field that is
// not a well-formed quoted one is taken as it stands.
std::string unquote_field(std::string_view field);
// Whether s is a number in the plain decimal form that bandsway and
// spline print: a sign, digits, a fraction and an exponent, each but the
// digits optional; no blanks, "inf", "nan" or hex.
bool is_plain_number(std::string_view s);
// Parses s as a plain number, finite and within max_abs_value; returns ""
// or why not, after `where`. The byte after s must be one that cannot
// continue a number (a tab, newline, blank or NUL).
std::string parse_value(std::string_view s, std::string_view where, double *v);
// Parses a chunk count: digits only, from min_curve_chunks to max_chunks.
bool parse_chunks(std::string_view s, int *chunks);
// The highest rate of a row's curves from `chunks` chunks, in Hz:
// 4 (floor(n/2) - 1) / n.
double rate_span(int chunks);
// A row of a table as parsed: its path (escaped, unquoted), chunk count
// and values.
struct parsed_row {
  std::string path;
  int chunks = 0;
  double values[row_values] = {};
};
// A row as the table writes it, without its newline: table_field(escaped),
// the chunk count and each value as bandsway prints it (%g) when that gives
// it back, else in 15 or 17 significant digits.
std::string row_text(std::string_view escaped, int chunks,
                     const double *values);
// Checks one line of a table (line number nr, without its newline), which
// a tab, newline or NUL must follow, and fills row; returns "" or the
// message naming the line and what is wrong with it.
std::string parse_row(std::string_view line, long nr, parsed_row *row);

// Reading a table (table_read.cpp, table_lines.cpp): one reader, one rule.

// A line of a table longer than this is damaged: a whole row is under
// 20 KB.
constexpr std::size_t max_table_line = 1 << 20;
// Damaged rows named one by one before the rest are only counted.
constexpr long max_named_damage = 100;
// Counts one more damaged row in *damaged and, among the first
// max_named_damage, says "WHY; skipped".
void name_damage(long *damaged, const std::string &why);
// Says how many damaged rows there were when not all were named.
void sum_damage(long damaged);
// What read_rows hands each whole row to: the row, its line number and the
// offset of its line in the input; returns "" to go on, or the message that
// ends the reading.
using row_taker =
    std::function<std::string(const parsed_row &, long, std::uint64_t)>;
// Streams the table on fd (named `name` in messages; `start` holds bytes
// already read from it): blank lines and header lines are skipped wherever
// they are, a byte order mark and a carriage return are dropped from every
// line, and each other line is a row for take or damage, named and counted
// in *damaged. Returns "" or the message that ended the reading: a read
// error, take's, or that a first line that is neither header nor row shows
// a file that is no table.
std::string read_rows(int fd, const std::string &name, const row_taker &take,
                      long *damaged, std::string_view start = {});
// Reads the line at offset `at` of the table on fd (named `name`) again,
// as read_rows took it (a byte order mark and a carriage return dropped),
// into *line and parses it into *row; returns "" or why not.
std::string row_at(int fd, std::uint64_t at, const std::string &name,
                   std::string *line, parsed_row *row);
// Parses bandsway's output, 768 lines of one number each, into values;
// returns "" or the message for the first fault.
std::string parse_curve_lines(std::string_view text, double *values);

// The rate grid (rate_grid.cpp): the rates that rows of any length are
// compared at.

// The grid runs from 0 to grid_hz, the highest rate a curve can reach.
constexpr double grid_hz = 2.0;
// Resamples one curve of curve_points values, which lie evenly from 0 to
// xmax Hz, onto `columns` columns of the grid: at each column's centre the
// curve between its two nearest points, or the highest point within the
// column if higher (so that a narrow peak keeps its height); NaN for the
// columns past xmax.
void resample_curve(const double *v, double xmax, int columns, double *out);

// The measure of likeness (measure.cpp): what makes two rows near, for
// bandsway-near, the page of bandsway-plot and the store.

// How rows are compared: the columns of the rate grid per curve, the
// weight of each curve (they add up to 1), a rate below which no row is
// compared (0: each row only leaves out the rates bandsway set to 0), and
// whether the columns gather the curve's points under triangles (or take
// the curve as resample_curve gives it, at `columns`). The evaluation
// tries others; the program uses these.
struct measure {
  int columns = 64;
  double weights[curve_count] = {0.8, 0.1, 0.1};
  double floor_hz = 0;
  bool pooled = true;
};
// The most columns a measure may have: one per point of a curve.
constexpr int max_columns = curve_points;
// bandsway's 768 lines carry no chunk count, and a row's axis stretches
// with it (its highest rate is 2 - 4/n Hz): they are taken as a row of
// each of these lengths, whose highest rates lie 0.36% apart, from 31 s to
// 4.6 min, and each row is compared with the one that fits it best. One
// length, 512 chunks, put a 30 s file's peaks 1.3% off its own row's, and
// other rows nearer to it than its own.
constexpr int bare_chunks[] = {124, 158, 222, 370, 1112};
// A vector's values, each from 0 to 1, kept as 16-bit fixed point (x times
// vector_one): that loses nothing on the evaluation, halves what a query
// reads, and makes the dot product of two vectors exact, the same on every
// run in any order.
using vector_value = std::uint16_t;
constexpr int vector_one = 32767;
// The values of a row's vector under m: its curves one after another.
int vector_size(const measure &m);
// The lowest rate of a row of `chunks` chunks that bandsway did not set to
// 0: bin 2 of its series transform, 8 / chunks Hz.
double first_rate(int chunks);
// Fills out (vector_size(m) values) with the row's vector: each curve's
// points gathered into m.columns columns (or, unpooled, resampled onto
// them), leaving out those below its first rate (and below m.floor_hz) and
// those below 0, then scaled to a length of the square root of its weight,
// so that neither the file's length nor its loudness counts. A curve that
// is 0 over the grid stays 0.
void row_vector(const double *values, int chunks, const measure &m,
                vector_value *out);
// The dot product of two vectors of `size` values, in units of vector_one
// squared: at most about vector_one squared for two vectors of this program
// (it wraps, harmlessly, only for a damaged one).
std::uint32_t dot_product(const vector_value *a, const vector_value *b,
                          int size);
// The distance of two rows whose vectors have this dot product: 1 minus
// it, held within [0, 1]. It is the weighted mean, over the curves, of one
// minus the cosine of the two curves.
double distance_of(std::uint32_t dot);
// Paths (file_path.cpp).

// A raw path made plain by its letters alone: "./" parts, doubled and
// trailing slashes gone ("." for nothing left); ".." is kept, since the
// folder before it may be a link.
std::string normal_path(std::string_view raw);
// Where the file at raw really lies (every link resolved), or "".
std::string real_path(const std::string &raw);

// The collection's store (store.cpp, store_write.cpp, store_read.cpp,
// store_packs.cpp): one
// SQLite database, an entry per file, whatever name reaches it.

// The version of the store's schema; a store of a later one is refused.
constexpr int store_version = 1;
// The version of the measure that the store's vectors were made under; a
// vector of another is made again.
constexpr int measure_version = 1;
// What a file came to: curves, too short for curves, or a failure.
enum class entry_status : std::uint8_t { ok, short_file, failed };
// The status as the store writes it: "ok", "short" or "failed".
const char *status_name(entry_status s);
// A store open for reading or writing; the database is closed when the
// store goes.
struct store {
  store() = default;
  store(const store &) = delete;
  store &operator=(const store &) = delete;
  ~store();
  sqlite3 *db = nullptr;
  std::string name;
  sqlite3_stmt *statements[5] = {};
};
// Whether the file at path starts as an SQLite database does (so that a
// companion given STORE|TABLE takes it for a store).
bool is_store_file(const std::string &path);
// Opens the store at path into s: for reading, or for writing (then made
// when path is missing or empty, in WAL mode). A file that is not a store
// of this program, a store of a later version, or, for writing, one that
// cannot be written is refused untouched. Returns "" or why not.
std::string open_store(const std::string &path, bool write, store *s);
// Runs sql on s (rolled back on failure); returns "" or the error.
std::string store_exec(store &s, const char *sql);
// "DOING STORE: SQLITE'S MESSAGE".
std::string store_error(const store &s, const char *doing);
// An entry as a run compares it with a file found: its id, its path (as
// first found, escaped), where the file really lay (escaped), the file's
// identity, size and modification time, its decoded length (-1: not
// decoded) and its status.
struct store_entry {
  std::int64_t id = 0;
  std::string path;
  std::string real;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  double seconds = -1;
  entry_status status = entry_status::failed;
};
// Appends every entry of s (or only entry `only`, when not 0) to out;
// returns "" or the error.
std::string load_entries(store &s, std::vector<store_entry> *out,
                         std::int64_t only = 0);
// A file's entry to write: the entry (id 0: a new one), the reason of a
// short or failed file, and an ok file's chunk count and row_values values.
struct entry_update {
  store_entry entry;
  std::string reason;
  int chunks = 0;
  const double *values = nullptr;
};
// Writes u inside the open transaction: its entry, and for an ok file its
// curves and its vector under the program's measure, replacing what the
// entry held; sets u->entry.id. Returns "" or the error.
std::string put_entry(store &s, entry_update *u);
// Removes entry id with its curves and vector; returns "" or the error.
std::string drop_entry(store &s, std::int64_t id);
// An ok entry as read: its id, path (escaped), chunk count, decoded length
// and values.
struct store_curve {
  std::int64_t id = 0;
  std::string path;
  int chunks = 0;
  double seconds = 0;
  double values[row_values] = {};
};
// What each_curve hands each entry to; returns "" to go on, or the message
// that ends the reading.
using curve_taker = std::function<std::string(const store_curve &)>;
// Hands every ok entry of s to take, in the order the store found them, the
// order in which bandsway-near ranks ties (or only entry `only`, when not 0);
// returns "" or the message that ended the reading.
std::string each_curve(store &s, const curve_taker &take,
                       std::int64_t only = 0);
// What takes a run of vectors: their ids, in order, the vectors
// (vector_size values each) and their count; returns "" to go on, or why not.
using vector_taker = std::function<std::string(
    const std::int64_t *, const vector_value *, std::size_t)>;
// Hands the vectors of s's ok entries under the program's measure to take,
// in id order, a pack at a time (store_packs.cpp): from its packs when
// current, else made from its vectors or, for an entry without one of this
// measure, from its curves. Returns "" or why not.
std::string each_vector(store &s, const vector_taker &take);
// Writes s's packs anew when they are out of date, through a connection of
// its own that waits for the write lock only wait_ms; returns "" or why not.
std::string write_packs(store &s, int wait_ms);
// Reads entry id's curves into out (an entry that is not ok has none);
// returns "" or why not.
std::string curve_of(store &s, std::int64_t id, store_curve *out);
// A statement prepared on a store, finalized when it goes.
using statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>;
// Prepares sql on s (null when it does not prepare: every step then fails).
statement prepare(store &s, const char *sql);
// The entry of the file that raw names, whatever the name (a link, a hard
// link, another spelling of its path), or 0 when none holds it.
std::int64_t find_entry(store &s, const std::string &raw);

#endif
