// The lengths, in frames at their rate, that the exact formats state in
// their headers, which their decoders must meet: FLAC's STREAMINFO, the
// chunks of a WAV or AIFF file, found wherever they lie before the audio,
// and WavPack's block header. A length that a writer could not know (it
// wrote to a pipe) is marked in ways of its own, and taken for none.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "batch.hpp"

namespace {

// What sox writes as a WAV data size when it cannot seek back, rounded down
// to whole blocks, and as an AIFF's bytes of sample frames.
constexpr std::uint64_t sox_wav_unknown = 0x7ffff000;
constexpr std::uint64_t sox_aiff_unknown = 0x7f000000;
constexpr std::uint64_t all_ones32 = 0xffffffff;
// The chunk headers walked before the audio is given up on: real files
// have a handful, and each costs a read.
constexpr int max_chunks_walked = 4096;

// Up to n bytes of the file at `at`; fewer at its end, none when the read
// fails.
std::string bytes_at(const span_reader &read, std::uint64_t at,
                     std::uint64_t n) {
  std::string s;
  if (!read(at, n, &s))
    s.clear();
  return s;
}

// A chunk of a RIFF or IFF file: its id, its stated size and, when asked
// for, the first bytes of its body, as far as a length needs them.
struct chunk {
  std::string id;
  std::string body;
  std::uint64_t size = 0;
};

// Walks the chunks after the 12-byte header at `start`, whose sizes are
// big-endian (AIFF) or little (RIFF), up to the first named `last`,
// keeping the body starts of those whose ids `keep` holds. Chunks lie at
// even offsets; a cut file ends the walk.
std::vector<chunk> walk_chunks(const span_reader &read, std::uint64_t start,
                               bool big, std::string_view keep,
                               std::string_view last) {
  std::vector<chunk> found;
  std::uint64_t at = start + 12;
  for (int i = 0; i < max_chunks_walked; i++) {
    const std::string head = bytes_at(read, at, 8);
    if (head.size() < 8)
      break;
    chunk c{head.substr(0, 4), "", big ? be_at(head, 4, 4) : le_at(head, 4, 4)};
    if (keep.find(c.id) != std::string_view::npos)
      c.body = bytes_at(read, at + 8, std::min<std::uint64_t>(c.size, 40));
    found.push_back(c);
    if (c.id == last)
      break;
    at += 8 + c.size + (c.size & 1);
  }
  return found;
}

// The value of an 80-bit IEEE extended float, or 0 for a negative, zero,
// infinite or not-a-number one.
double extended_at(std::string_view b, std::uint64_t at) {
  const std::uint64_t sign_exp = be_at(b, at, 2);
  const std::uint64_t mantissa = be_at(b, at + 2, 8);
  const int exp = static_cast<int>(sign_exp & 0x7fff);
  if ((sign_exp & 0x8000) || exp == 0 || exp == 0x7fff || mantissa == 0)
    return 0;
  return std::ldexp(static_cast<double>(mantissa), exp - 16383 - 63);
}

// Whether an AIFC compression type stores one frame per sample frame, so
// that numSampleFrames is the length (ima4 counts packets of 64).
bool aifc_frame_exact(std::string_view type) {
  constexpr std::string_view exact[] = {"NONE", "none", "sowt", "twos", "raw ",
                                        "in24", "in32", "fl32", "FL32", "fl64",
                                        "FL64", "alaw", "ALAW", "ulaw", "ULAW"};
  return std::any_of(std::begin(exact), std::end(exact),
                     [type](std::string_view t) { return t == type; });
}

void wav_facts(const span_reader &read, std::uint64_t start,
               std::string_view head, file_facts &f) {
  const bool rf64 = !text_at(head, 0, "RIFF");
  std::uint64_t ds64_data = all_ones32, fact = 0, data = 0;
  bool have_data = false;
  std::string fmt;
  for (const chunk &c :
       walk_chunks(read, start, false, "ds64 fmt fact", "data")) {
    if (c.id == "ds64") // RF64's real data size, 64 bits, after RIFF's
      ds64_data = le_at(c.body, 8, 8);
    else if (c.id == "fmt " && fmt.empty()) // a data chunk before it is rare
      fmt = c.body;
    else if (c.id == "fact")
      fact = le_at(c.body, 0, 4);
    have_data = have_data || c.id == "data";
    if (c.id == "data")
      data = rf64 && c.size == all_ones32 ? ds64_data : c.size;
  }
  std::uint64_t format = le_at(fmt, 0, 2);
  const std::uint64_t block = le_at(fmt, 12, 2);
  // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format.
  if (format == 0xfffe)
    format = le_at(fmt, 24, 2);
  f.stated.rate = static_cast<double>(le_at(fmt, 4, 4));
  // ffmpeg, writing to a pipe, leaves its sizes all ones; sox its own mark.
  f.streamed =
      (!rf64 && le_at(head, 4, 4) == all_ones32) ||
      (have_data &&
       (data == 0 || data == all_ones32 ||
        (block > 0 && data == sox_wav_unknown - sox_wav_unknown % block)));
  if (f.streamed || !have_data || fmt.size() < 16 || block == 0)
    return;
  // PCM, IEEE float, A-law and mu-law: a block is one sample frame.
  if (format == 1 || format == 3 || format == 6 || format == 7)
    f.stated.frames = data / block;
  // MS and IMA ADPCM and GSM: `fact` holds the frames, and the decoders
  // fill the last block, whose frames the fmt chunk gives.
  const std::uint64_t block_frames = le_at(fmt, 18, 2);
  if ((format == 2 || format == 0x11 || format == 0x31) && block_frames > 0) {
    f.stated.frames = fact;
    f.addable = block_frames - 1;
  }
}

void aiff_facts(const span_reader &read, std::uint64_t start,
                std::string_view head, file_facts &f) {
  const std::vector<chunk> chunks =
      walk_chunks(read, start, true, "COMM", "COMM");
  if (chunks.empty() || chunks.back().id != "COMM")
    return;
  const std::string &comm = chunks.back().body;
  if (comm.size() < 18)
    return;
  const std::uint64_t channels = be_at(comm, 0, 2);
  const std::uint64_t frames = be_at(comm, 2, 4);
  const std::uint64_t sample_bytes = (be_at(comm, 6, 2) + 7) / 8;
  f.stated.rate = extended_at(comm, 8);
  // sox, writing to a pipe, states a size it cannot know; ffmpeg states 0.
  f.streamed =
      frames == 0 || (channels * sample_bytes > 0 &&
                      frames == sox_aiff_unknown / (channels * sample_bytes));
  if (!f.streamed &&
      (!text_at(head, 8, "AIFC") ||
       (comm.size() >= 22 && aifc_frame_exact(comm.substr(18, 4)))))
    f.stated.frames = frames;
}

} // namespace

void exact_facts(const span_reader &read, std::uint64_t start,
                 std::string_view stream, file_facts &f) {
  if (text_at(stream, 0, "fLaC")) {
    // STREAMINFO is always the first metadata block: 34 bytes after a
    // 4-byte block header. Its rate is 20 bits and its total samples 36
    // bits, where 0 means that the encoder did not know.
    f.kind = media_kind::flac;
    const std::uint64_t packed = be_at(stream, 18, 8);
    if ((le_at(stream, 4, 1) & 0x7f) == 0)
      f.stated = {packed & 0xfffffffffULL, static_cast<double>(packed >> 44)};
  } else if ((text_at(stream, 0, "RIFF") || text_at(stream, 0, "RF64") ||
              text_at(stream, 0, "BW64")) &&
             text_at(stream, 8, "WAVE")) {
    f.kind = media_kind::wav;
    wav_facts(read, start, stream, f);
  } else if (text_at(stream, 0, "FORM") &&
             (text_at(stream, 8, "AIFF") || text_at(stream, 8, "AIFC"))) {
    f.kind = media_kind::aiff;
    aiff_facts(read, start, stream, f);
  } else if (text_at(stream, 0, "wvpk")) {
    // The 32-byte block header: total samples at 12, and since WavPack 5
    // its high byte at 11, written so that the low 32 bits are never all
    // ones (all ones: unknown; 0: a writer to a pipe). Bits 23-26 of the
    // flags at 24 index the rate; 15 is a rate stored elsewhere. DSD audio
    // (bit 31) counts other samples.
    constexpr double rates[] = {6000,  8000,  9600,  11025, 12000,
                                16000, 22050, 24000, 32000, 44100,
                                48000, 64000, 88200, 96000, 192000};
    f.kind = media_kind::wavpack;
    const std::uint64_t low = le_at(stream, 12, 4);
    const std::uint64_t high = le_at(stream, 11, 1);
    const std::uint64_t flags = le_at(stream, 24, 4);
    const std::uint64_t rate_index = (flags >> 23) & 0xf;
    if (stream.size() >= 32 && low != all_ones32 && !(flags & 0x80000000U) &&
        rate_index != 15)
      f.stated = {low + (high << 32) - high, rates[rate_index]};
  }
}
