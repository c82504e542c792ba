// The one header of bandsway-batch: the driver that walks a collection,
// keeps it in a store (or prints its table) and hands batches of files to
// GNU parallel, and the job mode that parallel runs on each machine; one
// concern per source file. What it shares with the other companions (the
// store, the table format, the command line, children, names in
// messages) is in the companions' library.
#ifndef BANDSWAY_BATCH_HPP
#define BANDSWAY_BATCH_HPP

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "companion.hpp"

// The most files one job analyses: starting a job costs parallel some
// milliseconds, and a stop loses at most the files in flight.
constexpr std::size_t max_batch_files = 32;
// A job's line per file: "\tbsw3 LENGTH\tSTATUS\tSECONDS\tPATH\t", then for
// ok the chunks and the 768 values, else the reason. No path starts with a
// tab (its tabs are escaped); 3 is the version, lest another version's job
// be believed; LENGTH, the bytes after its tab, fails a line that parallel
// glued from two jobs' output when one was cut off.
constexpr std::string_view job_mark = "\tbsw3 ";
// Names the lifeline's read end, a pipe whose write end only the driver
// holds: a job that sees it close stops.
constexpr const char *lifeline_env = "BANDSWAY_BATCH_LIFELINE";
// The file name endings looked for under folders, in lower case.
inline constexpr std::string_view audio_extensions[] = {
    "wav", "flac", "ogg", "oga", "opus", "mp3", "aif", "aiff",
    "wv",  "m4a",  "aac", "wma", "mp4",  "mkv", "mka", "webm"};
// The exit status of a job that could not give every file its line.
constexpr int job_broken = 3;

// The files to analyse (scan.cpp).
// The lower-case ending of the last part of a path, without its dot.
std::string extension_of(std::string_view path);
// The escaped paths found, in byte order, each once.
struct scan_result {
  std::vector<std::string> paths;
  bool failed = false; // something named, or a folder under it, was unread
};
// Under folders, the regular files whose ending is in `extensions` (links
// followed, loops and dangling links reported); a file named, whatever its
// name. Stops early when *stop is set.
scan_result scan_arguments(const std::vector<std::string> &args,
                           const std::vector<std::string> &extensions,
                           const volatile sig_atomic_t *stop);

// The driver (driver.cpp, plan.cpp, note.cpp, parallel.cpp, collect.cpp,
// progress.cpp).
struct driver_options {
  std::string argv0; // as this program was started
  int jobs = 0;      // per machine: -j, or one per processor
  std::string out;   // the store, or "": the table on standard output
  std::string logins;
  double min_seconds = 8;
  bool retry = false;
  bool prune = false;
  int progress = -1; // 1: --progress, 0: -q, -1: on a terminal
  std::vector<std::string> args;
};
// Runs the whole batch as the command line asks; returns the exit status.
int run_driver(const driver_options &opts);
// A file to analyse: its escaped path as found (and given to its job), and
// its entry as it will be written (id 0: a new one), identity and all.
struct run_file {
  std::string path;
  store_entry entry;
  bool retried = false; // it failed before as it is, and --retry asks
  bool done = false;    // its result has come
};
// What a run counts, for its status line and its summary.
struct run_counts {
  std::size_t files = 0;         // found, each file once
  std::size_t unchanged = 0;     // left as their entries were
  std::size_t added = 0;         // new entries (all, for the table)
  std::size_t replaced = 0;      // entries analysed again
  std::size_t short_files = 0;   // short now
  std::size_t failed = 0;        // failed in this run for the first time
  std::size_t failed_before = 0; // failed in earlier runs, as they still do
  std::size_t gone = 0;          // entries under the folders, their file gone
  std::size_t damaged = 0;       // lines of the jobs' output not believed
  std::size_t failed_jobs = 0;   // jobs that parallel's job log shows failed
};
// A run once its files are known.
struct run {
  const driver_options *opts = nullptr;
  const volatile sig_atomic_t *stop = nullptr; // a stop signal's number
  store *db = nullptr;           // or none: the table on standard output
  std::vector<run_file> todo;    // by path, in byte order
  std::vector<std::string> held; // rows waiting for earlier files' results
  std::size_t next = 0;          // the next file for standard output
  std::size_t done = 0;          // files whose results came
  std::uint64_t bytes_total = 0; // of the files to analyse
  std::uint64_t bytes_done = 0;  // of those whose results came
  run_counts n;
  bool writing = false;      // a transaction is open
  std::string other_version; // a line of another version's job
  std::string write_error;   // the store or standard output failed
  bool show_progress = false;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point drawn;
};
// Fills r.todo with the files found that are new, changed or to redo
// (failed, with --retry; short, under a lower --min-seconds), and counts, or
// with --prune removes, the entries of gone files under the folders named;
// returns "" or why the run cannot go on.
std::string plan_run(run &r, std::vector<std::string> found);
// Notes this run in the store, naming each other live run, or with `leave`
// removes the note; returns "" or the store's error.
std::string note_run(store &s, bool leave);
// Runs parallel on r.todo's batches from the folder cwd and takes its output;
// returns its wait status, or -1 after saying why it could not start.
int run_parallel(run &r, const std::string &cwd);
// Takes one line of parallel's output: its job log's, or a result, believed
// only whole, of this version, of a run's file with none yet.
void take_line(run &r, std::string_view line);
// Takes parallel's output (fds[0]) and messages (fds[1]) until they end,
// committing after each read; on a stop or a failed write closes *life_w,
// the lifeline, and stops parallel.
void collect(run &r, pid_t par, const int fds[2], int *life_w);
// Draws the status line when due (at most 4 times a second), or now.
void draw_status(run &r, bool now);
// Ends the run: the status line cleared, what came of it said, its note
// removed; returns the exit status.
int finish_run(run &r, bool failed);

// The job (job.cpp, analyse.cpp, relay.cpp).

// This machine's name, for messages.
std::string host_name();
// Analyses a batch of tab-separated escaped paths (relative ones under cwd),
// a line per file, short under min_seconds; returns the exit status.
int run_job(const std::string &cwd, const std::string &batch,
            double min_seconds);
// What a job knows of its machine.
struct job_context {
  std::string host; // this machine's name, for messages
  bool have_sox = false;
  bool have_ffmpeg = false;
  std::vector<std::string> sox_refused;        // endings sox has no handler for
  int life = -1;                               // the lifeline's read end, or -1
  const volatile sig_atomic_t *stop = nullptr; // a stop signal's number
  std::vector<char> buf;                       // for the relay
  double min_seconds = 8; // a cleanly decoded file shorter than this is short
};
// What analysing one file came to: its row, or the reason it has none
// (a file that decoded cleanly but is too short for a curve is short).
struct file_outcome {
  std::string row, reason;
  double seconds = -1; // decoded bytes / 176,400; -1 when none were decoded
  bool short_file = false;
  bool stopped = false;
};
// Decodes and analyses the file at path (name: as the table holds it).
file_outcome analyse(const std::string &name, const std::string &path,
                     job_context &job);
// One file's decoder, bandsway, and what came out of them.
struct run_state {
  std::string decoder_name; // its program
  pid_t decoder = -1;
  pid_t bandsway = -1;
  int decoder_spawn_errno = 0;
  int bandsway_spawn_errno = 0;
  int decoder_status = 0;
  int bandsway_status = 0;
  long long bytes = 0; // relayed to bandsway
  bool capped = false; // the decoder was cut off past max_chunks
  std::string decoder_msgs;
  std::string values;
  std::string bandsway_msgs;
  bool stopped = false;
};
// Starts the decoder and bandsway and relays the audio between them,
// counting it, until both are done or the job must stop (*job.stop, lifeline).
void decode_and_analyse(run_state &st, const std::vector<std::string> &decoder,
                        job_context &job);

// Whole-file checks (whole_file*.cpp), as some decoders say nothing of a cut:
// an Ogg file must end its stream with a whole page, a stated length be met.
enum class media_kind : char { unknown, ogg, mp3, flac, wav, aiff, wavpack };
// A length that a header states: frames at their rate in Hz, 0 when none (a
// length of 0 frames is a writer's that could not know it).
struct stated_length {
  std::uint64_t frames = 0;
  double rate = 0;
};
// What a file's own bytes say of its length.
struct file_facts {
  media_kind kind = media_kind::unknown; // by magic bytes, never by name
  stated_length stated;        // an MP3's holds its encoder delay and padding
  std::uint64_t droppable = 0; // stated frames a whole decode may leave out
  std::uint64_t addable = 0;   // frames a whole decode may add
  std::string framing_fault;   // non-empty when the framing alone shows a cut
  bool streamed = false;       // its sizes are a writer's marks for unknown
  std::string refusal;         // why it is not decoded: a rate no audio has
};
// Reads up to n bytes at `at` into *out (fewer at the end); false if it cannot.
using span_reader =
    std::function<bool(std::uint64_t at, std::uint64_t n, std::string *out)>;
// Judges a file of `size` bytes by its head (past an ID3v2 tag), tail, chunks.
file_facts facts_from_file(const span_reader &read, std::uint64_t size);
// facts_from_file on the file at path; kind unknown when it cannot be read.
file_facts read_file_facts(const std::string &path);
// "" when `decoded_bytes` of 44.1 kHz s16 stereo agree with the facts;
// otherwise the reason: "cut short: ..." or that it decodes to more.
std::string judge_length(const file_facts &facts, long long decoded_bytes);
// The facts of a FLAC, WAV, AIFF or WavPack stream at `start` whose head is
// `stream`; of an Ogg stream, by the file's tail, or an MP3 one (its first
// frame at 0, or anywhere if `search`). Kind unknown for any other.
file_facts exact_facts(const span_reader &read, std::uint64_t start,
                       std::string_view stream);
file_facts lossy_facts(std::string_view stream, bool search,
                       std::string_view tail);
// The unsigned n-byte (n <= 8) big- or little-endian number, or text s, at
// `at` in b; 0 or false when it does not lie wholly within b.
std::uint64_t be_at(std::string_view b, std::uint64_t at, int n);
std::uint64_t le_at(std::string_view b, std::uint64_t at, int n);
bool text_at(std::string_view b, std::uint64_t at, std::string_view s);

#endif
