// What the companions share, one concern per source file.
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

// The name every message starts with, defined once by each program.
extern const char *const prog_name;

// Messages (say.cpp).
// Prints "PROG: MESSAGE" and a newline on standard error in one write.
void say(std::string_view message);
// Writes a whole line on standard error in one write, above the status line.
void put_error_line(std::string_view line);
// Draws text as the last line of standard error; "" clears it.
void set_status_line(std::string_view text);
// Says "NAME: WHAT", NAME (escaped, as the table holds it) made safe.
void say_about(std::string_view name, std::string_view what);
// Says why, prints the usage on standard error and exits 2.
[[noreturn]] void usage_exit(std::string_view why, std::string_view usage);
// The text of errno value err, as strerror gives it.
std::string error_text(int err);

// The command line (options.cpp).
// An option: letter (0: none), long name, value (nullptr: none), --help line.
struct option_spec {
  char letter;
  const char *name;
  const char *value;
  const char *help;
};
// The options given, in order, with their values ("" for none); the operands.
struct parsed_args {
  std::vector<std::pair<const option_spec *, std::string>> options;
  std::vector<std::string> operands;
};
// What --help prints: the usage (ending in a newline), about, and examples.
struct help_texts {
  std::string_view usage;
  std::string_view about;
  std::string_view examples;
};
// Reads argv as GNU programs do (-rk5, -oFILE, --output=FILE, "--"), answers
// -h, --help and --version, and exits 2 with the usage on a fault.
parsed_args parse_args(int argc, char **argv,
                       const std::vector<option_spec> &specs,
                       const help_texts &texts);

// Names made safe for a terminal (shown_name.cpp).
// The length of the valid UTF-8 character at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i);
// s with C0 and C1 controls, DEL and bytes not in valid UTF-8 as \xHH: what
// every message shows of a name or input.
std::string shown_name(std::string_view s);
// A raw path as messages show it: escape_path, then shown_name.
std::string shown_path(std::string_view raw);
// At most 40 bytes of s, in double quotes, made safe by shown_name.
std::string quote(std::string_view s);

// Descriptor I/O (fd_io.cpp), riding over signals, short counts and O_NONBLOCK.
// Reads up to size bytes as read(2) does; 0 at the end, -1 with errno set.
ssize_t read_some(int fd, char *buf, std::size_t size);
// Reads until size bytes are in or the input ends; the count, or -1.
ssize_t read_full(int fd, char *buf, std::size_t size);
// Reads up to n bytes at offset `at` into out; false with errno set.
bool pread_full(int fd, std::uint64_t at, std::uint64_t n, std::string *out);
// Appends fd's bytes to text until the end or past cap bytes; 0 or the errno.
int read_to_end(int fd, std::string *text, std::size_t cap);
// Writes all of data; returns 0 or the errno of the failure.
int write_all(int fd, std::string_view data);

// Children (child.cpp).
// Creates a pipe whose both ends close on exec; false with errno set.
bool make_pipe(int fds[2]);
// Closes *fd if it is open and marks it closed.
void close_fd(int *fd);
// A process to start: argv, standard descriptors (-1: /dev/null), variables
// it does not get, and its most address space in bytes (0: no limit).
struct child_spec {
  std::vector<std::string> argv;
  int in = -1;
  int out = -1;
  int err = -1;
  std::vector<std::string> unset;
  std::uint64_t memory_limit = 0;
};
// Starts the child from PATH (no shell, default signals, empty mask, its
// memory limit); returns its pid, or -1 with errno set.
pid_t spawn_child(const child_spec &spec);
// Waits for pid, retrying EINTR; returns its wait status, or -1.
int wait_child(pid_t pid);
// "exited with status N" or "was killed by signal N".
std::string status_text(int status);
// Whether name is an executable file in a folder of PATH.
bool on_path(const char *name);
// What a child run by run_child printed.
struct child_output {
  std::string out;
  std::string err;
};
// Runs spec (its descriptors unused) on `input`, gathering its output and the
// first err_cap bytes of its errors; its wait status, or -1 with errno set.
int run_child(const child_spec &spec, std::string_view input, child_output *got,
              std::size_t err_cap);

// Signals and the standard descriptors (signals.cpp).
// Sends SIGINT, SIGTERM and SIGHUP to handler and ignores SIGPIPE and SIGXFSZ
// (a gone reader or a size limit is then a failed write).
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
// Notes 0 and 1, then opens /dev/null on each closed one of 0 to 2 so that
// no later file takes a standard number; false when it cannot.
bool guard_std_fds(std_fds *was);

// Replacing a file whole (replace_file.cpp).
// A file being replaced: the target, and the temporary file beside it.
struct replacement {
  std::string target;
  std::string temp;
  int fd = -1;
};
// Creates the temporary file beside target, with the target's mode (and, for
// root, owner) or a new file's; returns "" or why not.
std::string start_replace(replacement *r, const std::string &target);
// Closes the temporary file and renames it over the target; returns "" or
// why not (the target then as it was).
std::string finish_replace(replacement *r);
// Removes the temporary file, leaving the target as it was.
void drop_replace(replacement *r);

// Temporary files (temp_file.cpp).
// The folder for temporary files: TMPDIR, or /tmp.
std::string temp_dir();
// A new file in dir, unlinked, open for reading and writing; or -1 and errno.
int unlinked_temp(const std::string &dir);

// The table format (table_format.cpp).
// The curves of one file, in the order bandsway prints them.
constexpr int curve_count = 3;
constexpr const char *curve_names[curve_count] = {"sum", "tilt", "alt"};
// A row holds a path, a chunk count and these values.
constexpr int row_values = curve_count * curve_points;
// The header line of a table, without its newline.
const std::string &table_header();
// Whether a line starts as the header does, after a byte order mark or not.
bool is_header(std::string_view line);
// A line without a spreadsheet's leading byte order mark and trailing CR.
std::string_view plain_line(std::string_view line);
// A path with backslash, tab and newline as \\, \t and \n: a row is one line.
std::string escape_path(std::string_view raw);
// Undoes escape_path; any other backslash pair is kept as it stands.
std::string unescape_path(std::string_view escaped);
// An escaped path as a first field: CSV-quoted when it holds a double quote.
std::string table_field(std::string_view escaped);
// Undoes table_field; a field that is not well-formed quoted stays as it is.
std::string unquote_field(std::string_view field);
// Parses s, a finite plain decimal within 1e100 that a tab, newline, blank
// or NUL follows; returns "" or, after `where`, why not.
std::string parse_value(std::string_view s, std::string_view where, double *v);
// The highest rate of a row's curves from `chunks` chunks, in Hz.
double rate_span(int chunks);
// A row as parsed: its path (escaped, unquoted), chunk count and values.
struct parsed_row {
  std::string path;
  int chunks = 0;
  double values[row_values] = {};
};
// A row without its newline, each value in %g or, when that loses it, more.
std::string row_text(std::string_view escaped, int chunks,
                     const double *values);
// Parses line nr (which a tab, newline or NUL follows) into row; returns ""
// or a message naming the line and its fault.
std::string parse_row(std::string_view line, long nr, parsed_row *row);

// Reading a table (table_read.cpp): one reader, one rule.
// A longer line is damaged: a whole row is under 20 KB.
constexpr std::size_t max_table_line = 1 << 20;
// Says how many damaged rows there were when not all were named.
void sum_damage(long damaged);
// Takes a row, its line number and offset; "" to go on, or why to stop.
using row_taker =
    std::function<std::string(const parsed_row &, long, std::uint64_t)>;
// Streams the table on fd (`start`: bytes read already) to take, past blank
// and header lines, byte order marks and CRs, counting damage in *damaged;
// returns "" or why it stopped (a read error, take's, or no table at all).
std::string read_rows(int fd, const std::string &name, const row_taker &take,
                      long *damaged, std::string_view start = {});
// Reads and parses the line at offset `at` as read_rows did; "" or why not.
std::string row_at(int fd, std::uint64_t at, const std::string &name,
                   std::string *line, parsed_row *row);
// Parses bandsway's 768 lines of one number into values; "" or the fault.
std::string parse_curve_lines(std::string_view text, double *values);

// The rate grid (rate_grid.cpp), on which rows of any length are compared.
// The grid runs from 0 to grid_hz, the highest rate a curve can reach.
constexpr double grid_hz = 2.0;
// A curve from 0 to xmax Hz on `columns` columns: its value at each centre,
// or the column's highest point (so a peak keeps its height); NaN past xmax.
void resample_curve(const double *v, double xmax, int columns, double *out);

// The measure of likeness (measure.cpp): what makes two rows near.
// How rows compare: columns per curve, curve weights (sum 1), a lowest rate
// (0: bandsway's own), and pooling under triangles (or resampling).
struct measure {
  int columns = 64;
  double weights[curve_count] = {0.8, 0.1, 0.1};
  double floor_hz = 0;
  bool pooled = true;
};
// The most columns a measure may have: one per point of a curve.
constexpr int max_columns = curve_points;
// bandsway's lines carry no chunk count: they are taken at each of these
// (31 s to 4.6 min, 0.36% apart), the best fit kept; 512 alone was 1.3% off.
constexpr int bare_chunks[] = {124, 158, 222, 370, 1112};
// A vector value in 0 to 1 as 16-bit fixed point (x times vector_one): no
// loss on the evaluation, half the reading, an exact dot product.
using vector_value = std::uint16_t;
constexpr int vector_one = 32767;
// The values of a row's vector under m, its curves one after another.
int vector_size(const measure &m);
// Fills out with the row's vector: each curve on m's columns from bin 2 (and
// m.floor_hz), values below 0 left out, scaled to the root of its weight.
void row_vector(const double *values, int chunks, const measure &m,
                vector_value *out);
// Two vectors' dot product, in vector_one squared (it wraps only if damaged).
std::uint32_t dot_product(const vector_value *a, const vector_value *b,
                          int size);
// 1 minus the dot product, within [0, 1]: the curves' weighted cosine distance.
double distance_of(std::uint32_t dot);

// Paths (file_path.cpp).
// raw without "./" parts, doubled or trailing slashes ("." if empty); ".."
// stays, as the folder before it may be a link.
std::string normal_path(std::string_view raw);
// Where the file at raw really lies (every link resolved), or "".
std::string real_path(const std::string &raw);

// The store (store*.cpp): an SQLite database, an entry per file.
// The measure the store's vectors were made under; others are made again.
constexpr int measure_version = 1;
// What a file came to: curves, too short for curves, or a failure.
enum class entry_status : std::uint8_t { ok, short_file, failed };
// The status as the store writes it: "ok", "short" or "failed".
const char *status_name(entry_status s);
// A store open for reading or writing, closed when it goes.
struct store {
  store() = default;
  store(const store &) = delete;
  store &operator=(const store &) = delete;
  ~store();
  sqlite3 *db = nullptr;
  std::string name;
  sqlite3_stmt *statements[4] = {};
};
// Whether the file at path starts as an SQLite database does.
bool is_store_file(const std::string &path);
// Opens the store at path, for writing made when missing or empty; refuses
// untouched any other file or a later version. Returns "" or why not.
std::string open_store(const std::string &path, bool write, store *s);
// Runs sql on s (rolled back on failure); returns "" or the error.
std::string store_exec(store &s, const char *sql);
// "DOING STORE: SQLITE'S MESSAGE".
std::string store_error(const store &s, const char *doing);
// An entry: id, path as found and real path (escaped), identity, size, mtime,
// decoded length (-1: none) and status.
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
// Appends every entry (or only `only`, when not 0) to out; "" or the error.
std::string load_entries(store &s, std::vector<store_entry> *out,
                         std::int64_t only = 0);
// An entry to write (id 0: new), its reason or its chunks and values.
struct entry_update {
  store_entry entry;
  std::string reason;
  int chunks = 0;
  const double *values = nullptr;
};
// Writes u, its curves and vector in the open transaction, replacing what
// was; sets u->entry.id. Returns "" or the error.
std::string put_entry(store &s, entry_update *u);
// Removes entry id with its curves and vector; returns "" or the error.
std::string drop_entry(store &s, std::int64_t id);
// An ok entry as read: its id, path (escaped), chunks, length and values.
struct store_curve {
  std::int64_t id = 0;
  std::string path;
  int chunks = 0;
  double seconds = 0;
  double values[row_values] = {};
};
// Takes an entry's curves; "" to go on, or why to stop.
using curve_taker = std::function<std::string(const store_curve &)>;
// Hands every ok entry (or only `only`) to take, in the order found (which
// near's ties follow); returns "" or why it stopped.
std::string each_curve(store &s, const curve_taker &take,
                       std::int64_t only = 0);
// Takes ids, vectors (vector_size values each) and a count; "" or why not.
using vector_taker = std::function<std::string(
    const std::int64_t *, const vector_value *, std::size_t)>;
// Hands the ok entries' vectors to take in id order, from current packs, or
// else the vectors or curves; returns "" or why not.
std::string each_vector(store &s, const vector_taker &take);
// Writes s's packs anew when stale, waiting wait_ms for the lock; "" or why.
std::string write_packs(store &s, int wait_ms);
// Reads entry id's curves (only an ok one has them); returns "" or why not.
std::string curve_of(store &s, std::int64_t id, store_curve *out);
// A statement prepared on a store, finalized when it goes.
using statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>;
// Prepares sql on s (null when it does not prepare: every step then fails).
statement prepare(store &s, const char *sql);
// The entry of the file raw names under any name (links too), or 0.
std::int64_t find_entry(store &s, const std::string &raw);

#endif
