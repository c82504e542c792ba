// The lengths that FLAC's STREAMINFO, the chunks of a WAV or AIFF file (before
// the audio, wherever they lie) and WavPack's block header state; a length
// that a writer to a pipe could not know is marked, and taken for none.
#include <algorithm>
#include <cmath>
#include <map>

#include "batch.hpp"

namespace {

// What sox writes as a WAV data size when it cannot seek back, rounded down
// to whole blocks, and as an AIFF's bytes of sample frames.
constexpr std::uint64_t sox_wav_unknown = 0x7ffff000;
constexpr std::uint64_t sox_aiff_unknown = 0x7f000000;
constexpr std::uint64_t all_ones32 = 0xffffffff;
// The chunks walked before the audio is given up on (real files have a
// handful; each costs a read), and the body bytes any length needs (an
// extensible fmt's 40).
constexpr int max_chunks_walked = 4096;
constexpr std::uint64_t body_bytes = 40;

// A chunk of a RIFF or IFF file: its stated size and first body bytes.
struct chunk {
  std::uint64_t size = 0;
  std::string body; // cppcheck-suppress unusedStructMember
};
using chunk_map = std::map<std::string, chunk, std::less<>>;

// The first chunk of each id after the 12-byte header at `start`, sizes big-
// (AIFF) or little-endian (RIFF), up to `last`; a cut file ends the walk.
chunk_map walk_chunks(const span_reader &read, std::uint64_t start, bool big,
                      std::string_view last) {
  chunk_map found;
  std::string b;
  std::uint64_t at = start + 12;
  for (int i = 0; i < max_chunks_walked && found.count(last) == 0 &&
                  read(at, 8 + body_bytes, &b) && b.size() >= 8;
       i++) {
    const std::uint64_t size = big ? be_at(b, 4, 4) : le_at(b, 4, 4);
    found.emplace(b.substr(0, 4), chunk{size, b.substr(8, size)});
    at += 8 + size + (size & 1); // a pad byte evens an odd size
  }
  return found;
}

// A chunk not found reads as empty.
void wav_facts(const span_reader &read, std::uint64_t start,
               std::string_view head, file_facts &f) {
  chunk_map chunks = walk_chunks(read, start, false, "data");
  const bool have_data = chunks.count("data") != 0;
  const std::string fmt = chunks["fmt "].body;
  // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format.
  const std::uint64_t format =
      le_at(fmt, le_at(fmt, 0, 2) == 0xfffe ? 24 : 0, 2);
  const std::uint64_t block = le_at(fmt, 12, 2);
  f.stated.rate = static_cast<double>(le_at(fmt, 4, 4));
  // RF64 keeps the real data size in ds64, 64 bits, after the RIFF size.
  const bool rf64 = !text_at(head, 0, "RIFF");
  std::uint64_t data = chunks["data"].size;
  if (rf64 && data == all_ones32)
    data = le_at(chunks["ds64"].body, 8, 8);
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
    f.stated.frames = le_at(chunks["fact"].body, 0, 4);
    f.addable = block_frames - 1;
  }
}

void aiff_facts(const span_reader &read, std::uint64_t start,
                std::string_view head, file_facts &f) {
  const std::string comm = walk_chunks(read, start, true, "COMM")["COMM"].body;
  if (comm.size() < 18)
    return;
  const std::uint64_t frames = be_at(comm, 2, 4);
  const std::uint64_t sample_frame_bytes =
      be_at(comm, 0, 2) * ((be_at(comm, 6, 2) + 7) / 8);
  // The rate, an 80-bit IEEE extended float; none unless positive, finite.
  const std::uint64_t sign_exp = be_at(comm, 8, 2);
  const std::uint64_t mantissa = be_at(comm, 10, 8);
  const int exp = static_cast<int>(sign_exp & 0x7fff);
  if (!(sign_exp & 0x8000) && exp != 0 && exp != 0x7fff && mantissa != 0)
    f.stated.rate = std::ldexp(static_cast<double>(mantissa), exp - 16383 - 63);
  // sox, writing to a pipe, states a size it cannot know; ffmpeg states 0.
  f.streamed = frames == 0 || (sample_frame_bytes > 0 &&
                               frames == sox_aiff_unknown / sample_frame_bytes);
  // The AIFC types that store one frame per sample frame, so that the
  // frames are the length (ima4 counts packets of 64).
  constexpr std::string_view exact =
      "NONEnonesowttwosraw in24in32fl32FL32fl64FL64alawALAWulawULAW";
  const std::string type = comm.substr(18, 4);
  const std::size_t at = exact.find(type);
  if (!f.streamed && (!text_at(head, 8, "AIFC") ||
                      (type.size() == 4 && at != exact.npos && at % 4 == 0)))
    f.stated.frames = frames;
}

} // namespace

file_facts exact_facts(const span_reader &read, std::uint64_t start,
                       std::string_view stream) {
  file_facts f;
  const std::string_view id = stream.substr(0, 4);
  const std::string_view form =
      stream.substr(std::min<std::size_t>(8, stream.size()), 4);
  if (id == "fLaC") {
    // STREAMINFO, always the first metadata block, after a 4-byte header: a
    // 20-bit rate and 36 bits of total samples, 0 when the encoder did not
    // know.
    f.kind = media_kind::flac;
    const std::uint64_t packed = be_at(stream, 18, 8);
    if ((le_at(stream, 4, 1) & 0x7f) == 0)
      f.stated = {packed & 0xfffffffffULL, static_cast<double>(packed >> 44)};
  } else if ((id == "RIFF" || id == "RF64" || id == "BW64") && form == "WAVE") {
    f.kind = media_kind::wav;
    wav_facts(read, start, stream, f);
  } else if (id == "FORM" && (form == "AIFF" || form == "AIFC")) {
    f.kind = media_kind::aiff;
    aiff_facts(read, start, stream, f);
  } else if (id == "wvpk") {
    // The 32-byte block header: total samples at 12, since WavPack 5 with a
    // high byte at 11, so that the low 32 bits are never all ones (unknown;
    // 0: a writer to a pipe). Bits 23-26 of the flags at 24 index the rate,
    // 15 one stored elsewhere. DSD audio (bit 31) counts other samples.
    constexpr double rates[] = {6000,  8000,  9600,  11025, 12000,
                                16000, 22050, 24000, 32000, 44100,
                                48000, 64000, 88200, 96000, 192000};
    f.kind = media_kind::wavpack;
    const std::uint64_t low = le_at(stream, 12, 4);
    const std::uint64_t flags = le_at(stream, 24, 4);
    const std::uint64_t rate_index = (flags >> 23) & 0xf;
    if (stream.size() >= 32 && low != all_ones32 && !(flags & 0x80000000U) &&
        rate_index != 15)
      f.stated = {low + (le_at(stream, 11, 1) << 32) - le_at(stream, 11, 1),
                  rates[rate_index]};
  }
  return f;
}
