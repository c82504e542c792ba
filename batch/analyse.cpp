// One file from decoder to row: its header heard first, the decoder chosen,
// its run judged, the length checked, the row made.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <sys/wait.h>

#include "batch.hpp"

namespace {

bool has(const std::string &text, std::string_view what) {
  return text.find(what) != std::string::npos;
}

// A chunk is a quarter of a second; a missing program is execvp's ENOENT, or
// a shell's status 127.
constexpr double bytes_per_second = 4.0 * chunk_bytes;
constexpr std::string_view not_found =
    "bandsway (or sox, ffmpeg, spline) was not found on ";

// Whether sox decodes a file of this ending: always when there is no ffmpeg,
// else when sox is here, the ending not empty and not refused by it; never a
// .m3u or .pls, which sox reads as a list of others to play.
bool sox_for(const std::string &ext, const job_context &job) {
  return ext != "m3u" && ext != "pls" &&
         (!job.have_ffmpeg ||
          (job.have_sox && !ext.empty() &&
           std::find(job.sox_refused.begin(), job.sox_refused.end(), ext) ==
               job.sox_refused.end()));
}

// The decoder's command for path, FILE in its line. sox: writes larger than
// its 8 KiB spare the relay most wake-ups; -D, as its dither would change the
// values on every run; --no-glob, or "take[1].wav" is take1.wav. ffmpeg reads
// the one file as a single-file container: no playlist (hls would wait for
// ever on a live one), no concatenation, no other file or protocol.
std::vector<std::string> decoder_for(const std::string &path, bool sox) {
  const char *line =
      sox ? "sox --buffer 131072 -D -q --no-glob FILE -t raw -e signed-integer "
            "-b 16 -c 2 -r 44100 -L -"
          : "ffmpeg -nostdin -hide_banner -v level+warning -protocol_whitelist "
            "file -format_whitelist aac,ac3,aiff,amr,ape,asf,au,avi,caf,dsf,"
            "dts,dtshd,eac3,flac,matroska,mlp,mov,mp3,mpc,mpc8,mpegts,ogg,tak,"
            "truehd,tta,voc,w64,wav,wv -i FILE -vn -f s16le -ac 2 -ar 44100 -";
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;)
    words.push_back(w != "FILE" ? w : sox ? path : "file:" + path);
  return words;
}

// Runs the decoder and bandsway on path; if sox has no handler for its
// ending, once more with ffmpeg, and the job remembers it (sox -h: 40 ms).
run_state decode(const std::string &path, job_context &job, bool sox) {
  const std::vector<std::string> decoder = decoder_for(path, sox);
  run_state st;
  st.decoder_name = decoder.front();
  decode_and_analyse(st, decoder, job);
  st.decoder_status = st.decoder > 0 ? wait_child(st.decoder) : 0;
  st.bandsway_status = st.bandsway > 0 ? wait_child(st.bandsway) : 0;
  if (st.stopped || !sox || !job.have_ffmpeg ||
      !has(st.decoder_msgs, "no handler for file extension"))
    return st;
  job.sox_refused.push_back(extension_of(path));
  return decode(path, job, false);
}

// A child's message lines, made safe for a terminal, path in them as the
// table writes it (a newline in it would break a message).
std::vector<std::string> message_lines(std::string text,
                                       const std::string &path) {
  if (path.find_first_of("\t\n") != std::string::npos) {
    const std::string escaped = escape_path(path);
    for (std::size_t at = text.find(path); at != std::string::npos;
         at = text.find(path, at + escaped.size()))
      text.replace(at, path.size(), escaped);
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty())
      lines.push_back(shown_name(l));
  return lines;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines)
    s += (s.empty() ? "" : "; ") + l;
  return s;
}

// Why the decoder's run shows damage, or ""; its warnings are passed on.
// Every word of a file that ended early counts, but for a streamed WAV,
// which sox reads to its end and then calls premature.
std::string decoder_fault(const run_state &st, const std::string &bsw_fault,
                          bool streamed, const std::string &name,
                          const std::string &path) {
  const int status = st.decoder_status;
  bool failed = !st.capped && (!WIFEXITED(status) || WEXITSTATUS(status) != 0);
  std::vector<std::string> lines;
  for (const std::string &l : message_lines(st.decoder_msgs, path)) {
    // A decoder cut off past the cap ends by a broken pipe, and says so.
    if ((st.capped && has(l, "Broken pipe")) ||
        (streamed && has(l, "Premature EOF")))
      continue;
    lines.push_back(l);
    failed = failed || has(l, "Premature EOF") || has(l, "sox FAIL") ||
             has(l, "[error]") || has(l, "[fatal]") || has(l, "[panic]");
  }
  if (!failed) {
    for (const std::string &l : lines)
      say_about(name, l);
    return "";
  }
  if (!bsw_fault.empty() && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE)
    return bsw_fault; // the decoder died for bandsway's end
  return "cannot decode: " + (lines.empty()
                                  ? st.decoder_name + " " + status_text(status)
                                  : joined(lines));
}

// The row of a file: its name, chunk count and bandsway's values; or, when
// bandsway did not print them whole, "" and the reason.
std::string make_row(const std::string &name, const run_state &st,
                     std::string *reason) {
  std::string values = st.values;
  const auto lines = std::count(values.begin(), values.end(), '\n');
  if (lines != row_values || values.back() != '\n') {
    *reason = "bandsway printed " + std::to_string(lines) + " values, not " +
              std::to_string(row_values);
    return "";
  }
  std::replace(values.begin(), values.end() - 1, '\n', '\t');
  const long long chunks =
      std::min<long long>(st.bytes / chunk_bytes, max_chunks);
  return name + "\t" + std::to_string(chunks) + "\t" + values;
}

} // namespace

file_outcome analyse(const std::string &name, const std::string &path,
                     job_context &job) {
  file_outcome o;
  const file_facts facts = read_file_facts(path);
  o.reason = facts.refusal;
  if (!o.reason.empty())
    return o;
  const run_state st = decode(path, job, sox_for(extension_of(path), job));
  const bool dec = st.decoder_spawn_errno != 0;
  const int err = dec ? st.decoder_spawn_errno : st.bandsway_spawn_errno;
  o.stopped = st.stopped;
  if (err != 0)
    o.reason = err == ENOENT
                   ? std::string(not_found) + job.host
                   : "cannot start " + (dec ? st.decoder_name : "bandsway") +
                         ": " + error_text(err);
  if (o.stopped || err != 0)
    return o;
  const double seconds = static_cast<double>(st.bytes) / bytes_per_second;
  o.seconds = st.bytes > 0 ? seconds : -1;
  const int bsw = st.bandsway_status;
  const std::vector<std::string> bsw_lines =
      message_lines(st.bandsway_msgs, "");
  std::string bsw_fault;
  if (!WIFEXITED(bsw) || WEXITSTATUS(bsw) != 0)
    bsw_fault = has(st.bandsway_msgs, "status 127")
                    ? std::string(not_found) + job.host
                : bsw_lines.empty() ? "bandsway " + status_text(bsw)
                                    : joined(bsw_lines);
  o.reason = decoder_fault(st, bsw_fault, facts.streamed, name, path);
  // Past the cap the decoded length is not known: it is the cap's.
  if (o.reason.empty() && !st.capped)
    o.reason = judge_length(facts, st.bytes);
  // Whole, but too short for a curve: a case of its own, not a failure.
  o.short_file = o.reason.empty() && !st.capped &&
                 (seconds < job.min_seconds ||
                  has(bsw_fault, "input too short for a curve"));
  if (o.short_file) {
    char why[160];
    std::snprintf(why, sizeof why,
                  "%.1f s long, shorter than the %g s that a curve needs "
                  "(--min-seconds)",
                  std::floor(seconds * 10) / 10,
                  std::max(job.min_seconds,
                           min_curve_chunks * chunk_bytes / bytes_per_second));
    o.reason = why;
  }
  o.reason = o.reason.empty() ? bsw_fault : o.reason;
  if (!o.reason.empty())
    return o;
  for (const std::string &l : bsw_lines)
    say_about(name, l);
  o.row = make_row(name, st, &o.reason);
  return o;
}
