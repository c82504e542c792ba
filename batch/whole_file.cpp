// The whole-file check's entry points: the reading of a file's head and tail,
// and the verdict on a decoded length.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch.hpp"

namespace {

// What is read of a file: its head, and its tail, which holds the largest Ogg
// page (65,307 bytes) and an ID3v1 tag after it.
constexpr std::uint64_t head_span = 65536;
constexpr std::uint64_t tail_span = 131072 + 128;
// The decoders write 44.1 kHz signed 16-bit stereo: 4 bytes a frame.
constexpr double decoded_rate = 44100;
constexpr long long decoded_frame_bytes = 4;
// Rates that no audio has, below telephone speech's and above any these
// formats hold: a WAV that states 1 Hz makes sox's resampler take 10 GB.
constexpr double min_rate = 1000;
constexpr double max_rate = 1e6;

} // namespace

std::uint64_t be_at(std::string_view b, std::uint64_t at, int n) {
  if (at > b.size() || static_cast<std::uint64_t>(n) > b.size() - at)
    return 0;
  std::uint64_t v = 0;
  for (int i = 0; i < n; i++)
    v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::uint64_t le_at(std::string_view b, std::uint64_t at, int n) {
  std::string r(b.substr(std::min<std::uint64_t>(at, b.size()), n));
  std::reverse(r.begin(), r.end());
  return r.size() == static_cast<std::size_t>(n) ? be_at(r, 0, n) : 0;
}

bool text_at(std::string_view b, std::uint64_t at, std::string_view s) {
  return at <= b.size() && b.substr(at, s.size()) == s;
}

file_facts facts_from_file(const span_reader &read, std::uint64_t size) {
  std::string head, tail;
  const std::uint64_t tail_n = std::min(size, tail_span);
  if (!read(0, head_span, &head) || !read(size - tail_n, tail_n, &tail))
    return {};
  // The stream starts past an ID3v2 tag, by its untrusted size: syncsafe, 7
  // bits a byte (a tagger that set the top bits is followed as it is), and 10
  // more for a footer (flag 0x10).
  std::uint64_t start = 0;
  if (head.size() >= 10 && text_at(head, 0, "ID3")) {
    for (int i = 6; i < 10; i++)
      start = start << 7 | be_at(head, i, 1);
    start += 10 + ((be_at(head, 5, 1) & 0x10) ? 10 : 0);
    if (!read(start, head_span, &head))
      return {};
  }
  file_facts f = exact_facts(read, start, head);
  if (f.kind == media_kind::unknown)
    f = lossy_facts(head, start > 0, tail);
  const double rate = f.stated.rate;
  if (rate > 0 && !(rate >= min_rate && rate <= max_rate)) {
    char why[120];
    std::snprintf(why, sizeof why,
                  "its header states %.0f Hz, a rate that no audio has "
                  "(under 1,000 or over 1,000,000 Hz)",
                  rate);
    f.refusal = why;
    f.stated = {};
  }
  return f;
}

file_facts read_file_facts(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  file_facts f;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    f = facts_from_file(
        [fd](std::uint64_t at, std::uint64_t n, std::string *out) {
          return pread_full(fd, at, n, out);
        },
        static_cast<std::uint64_t>(st.st_size));
  close_fd(&fd);
  return f;
}

std::string judge_length(const file_facts &facts, long long decoded_bytes) {
  if (!facts.framing_fault.empty())
    return "cut short: " + facts.framing_fault;
  const stated_length &s = facts.stated;
  if (!(s.rate > 0) || s.frames == 0)
    return "";
  // Resampled to 44.1 kHz, the stated frames seldom come to a whole number,
  // and the decoders round the last one down or up (measured: never
  // further); no more leeway, as a file cut by a byte decodes a frame less.
  const double scale = decoded_rate / s.rate;
  const double full = static_cast<double>(s.frames) * scale;
  const double most = static_cast<double>(s.frames + facts.addable) * scale;
  const double least =
      static_cast<double>(s.frames - std::min(facts.droppable, s.frames)) *
      scale;
  const long long whole_frames = decoded_bytes / decoded_frame_bytes;
  const auto got = static_cast<double>(whole_frames);
  if (facts.droppable + facts.addable == 0
          ? std::fabs(got - full) < 1
          : got >= least - 1 && got <= most + 1)
    return "";
  // Under 0.1 s apart, the two lengths in seconds would read the same.
  const bool in_s = std::fabs(got - full) >= 0.1 * decoded_rate;
  const double unit = in_s ? decoded_rate : 1;
  constexpr const char *forms[2][2] = {
      {"cut short: it decodes to %.0f of the %.0f frames (at 44.1 kHz) its "
       "header gives",
       "it decodes to %.0f frames, more than the %.0f (at 44.1 kHz) its header "
       "gives"},
      {"cut short: it decodes to %.1f s of the %.1f s its header gives",
       "it decodes to %.1f s, more than the %.1f s its header gives"}};
  char msg[200];
  std::snprintf(msg, sizeof msg, forms[in_s][got > full], got / unit,
                full / unit);
  return msg;
}
