#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "defs.hpp"

namespace {

// The bytes that start a kind of file: magic at byte at, and also at byte
// 8 when set, since RIFF and FORM files hold other things than audio.
struct container_sign {
  const char *kind; // cppcheck-suppress unusedStructMember
  int at;
  const char *magic;
  const char *also;
};
constexpr container_sign signs[] = {
    {"a WAV file", 0, "RIFF", "WAVE"},
    {"an AIFF file", 0, "FORM", "AIF"}, // AIFF or AIFC
    {"an Ogg file", 0, "OggS", nullptr},
    {"a FLAC file", 0, "fLaC", nullptr},
    {"an MP4 file", 4, "ftyp", nullptr},
    {"a file with an ID3 tag (an MP3 file, mostly)", 0, "ID3", nullptr},
};

bool has_at(const unsigned char *chunk, int at, const char *magic) {
  return std::memcmp(chunk + at, magic, std::strlen(magic)) == 0;
}

// Loud PCM holds many 0xFFFx words, and a run of equal samples repeats
// any valid header it holds: a stream needs three frames, each where the
// one before says it ends, and a first frame in which its header's four
// bytes do not come again at a multiple of four bytes, as they do in every
// frame of a constant or square-wave PCM and seldom in coded audio.
bool mpeg_frames(const unsigned char *chunk) {
  // A frame is at most 2,881 bytes long (layer II at 160 kbit/s and
  // 8 kHz), so three of them lie well inside the chunk.
  static_assert(3 * 2881 + 4 <= chunk_bytes, "three frames fit a chunk");
  int at = 0;
  for (int k = 0; k < 3; k++) {
    const int size = mpeg_frame_bytes(chunk + at);
    if (size == 0)
      return false;
    at += size;
  }
  const int first = mpeg_frame_bytes(chunk);
  for (int word = 4; word + 4 <= first; word += 4)
    if (std::memcmp(chunk, chunk + word, 4) == 0)
      return false;
  return true;
}

const char *container_kind(const unsigned char *chunk) {
  const auto *sign = std::find_if(
      std::begin(signs), std::end(signs), [chunk](const container_sign &s) {
        return has_at(chunk, s.at, s.magic) &&
               (s.also == nullptr || has_at(chunk, 8, s.also));
      });
  if (sign != std::end(signs))
    return sign->kind;
  if (mpeg_frames(chunk))
    return "an MPEG audio file (MP3, MP2)";
  return nullptr;
}

} // namespace

void warn_if_container(const unsigned char *chunk) {
  const char *kind = container_kind(chunk);
  if (kind == nullptr)
    return;
  // The curves still go out: any bytes are valid PCM, and whoever pipes a
  // container in on purpose gets what was asked for.
  std::fprintf(stderr,
               "bandsway: warning: the input starts like %s, not raw PCM: "
               "its bytes are taken as samples, and its curves mean "
               "nothing; decode it first, e.g.\n"
               "  ffmpeg -loglevel error -i FILE -f s16le -ac 2 -ar 44100 - "
               "| bandsway\n",
               kind);
}
