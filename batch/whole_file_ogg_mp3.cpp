// The two lossy families whose decoders say nothing of a cut: Ogg, judged by
// its last page, and MP3, by the frame count of a Xing, Info or VBRI header.
#include "batch.hpp"

namespace {

constexpr std::uint64_t ogg_header_bytes = 27;
constexpr std::uint64_t id3v1_bytes = 128;

// What the decoded length of an MPEG audio frame depends on.
struct mp3_frame {
  double hz;
  int samples;
  int side;
};

// Fills `fr` from a valid MPEG audio frame header at `at`; false for none
// (no sync, or a reserved version, layer or rate, or a free or bad bitrate).
bool mp3_header_at(std::string_view b, std::uint64_t at, mp3_frame &fr) {
  const std::uint64_t h = be_at(b, at, 4);
  // Version 3 is MPEG-1, 2 MPEG-2, 0 MPEG-2.5; layer 3 is I, 1 is III.
  const std::uint64_t ver = h >> 19 & 3, layer = h >> 17 & 3,
                      bitrate = h >> 12 & 15, rate = h >> 10 & 3;
  if (h >> 21 != 0x7ff || ver == 1 || layer == 0 || rate == 3 ||
      bitrate == 15 || bitrate == 0)
    return false;
  constexpr double rates[] = {44100, 48000, 32000};
  fr.hz = rates[rate] / (ver == 3 ? 1 : ver == 2 ? 2 : 4);
  fr.samples = layer == 3 ? 384 : (layer == 1 && ver != 3) ? 576 : 1152;
  const bool mono = (h >> 6 & 3) == 3;
  fr.side = ver == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  return true;
}

// "" when an Ogg file's tail ends with a whole page that ends the stream,
// otherwise what is wrong with its end.
std::string ogg_fault(std::string_view tail) {
  // An ID3v1 tag that a tagger appended is not part of the stream.
  if (tail.size() >= id3v1_bytes &&
      text_at(tail, tail.size() - id3v1_bytes, "TAG"))
    tail.remove_suffix(id3v1_bytes);
  // The last page is the one whose header and segments end exactly at the
  // end; an "OggS" inside a packet's data rarely does.
  for (std::size_t at = tail.rfind("OggS"); at != std::string_view::npos;
       at = at ? tail.rfind("OggS", at - 1) : std::string_view::npos) {
    // Bytes past the end read as 0, and then the page cannot end there.
    const std::uint64_t segs = be_at(tail, at + 26, 1);
    std::uint64_t end = at + ogg_header_bytes + segs;
    for (std::uint64_t i = 0; i < segs; i++)
      end += be_at(tail, at + ogg_header_bytes + i, 1);
    if (end == tail.size())
      return (be_at(tail, at + 5, 1) & 4) == 0
                 ? "its last Ogg page does not end the stream"
                 : "";
  }
  return "it does not end with a whole Ogg page";
}

} // namespace

// An MP3 without a Xing, Info or VBRI frame count states no length: cut at a
// frame boundary, it decodes cleanly, and nothing tells of the cut.
file_facts lossy_facts(std::string_view stream, bool search,
                       std::string_view tail) {
  file_facts f;
  if (text_at(stream, 0, "OggS")) {
    f.kind = media_kind::ogg;
    f.framing_fault = ogg_fault(tail);
    return f;
  }
  mp3_frame fr{};
  std::uint64_t o = 0;
  for (; !mp3_header_at(stream, o, fr); o++)
    if (!search || o + 4 >= stream.size())
      return f;
  f.kind = media_kind::mp3;
  // An encoder's delay (LAME: 576, and 529 more in the decoder) and end
  // padding (under 1152), that a gapless decoder leaves out, unless stated;
  // and a frame more, as sox decodes an ID3v1 tag as most of one.
  f.droppable = 2304;
  f.addable = static_cast<std::uint64_t>(fr.samples);
  // The Xing or Info header follows the side information; VBRI sits at a
  // fixed 32 bytes after the header. Frame counts of 0 say nothing.
  const std::uint64_t x = o + 4 + fr.side;
  std::uint64_t frames = 0;
  if (text_at(stream, x, "Xing") || text_at(stream, x, "Info")) {
    const std::uint64_t flags = be_at(stream, x + 4, 4);
    if (flags & 1)
      frames = be_at(stream, x + 8, 4);
    // The LAME tag (lame's, or ffmpeg's as "Lavc" or "Lavf") follows the
    // fields the flags announce: frames, bytes, a 100-byte table, quality.
    // 21 bytes in, 12 bits of delay and 12 of padding.
    const std::uint64_t tag = x + 8 + ((flags & 1) ? 4 : 0) +
                              ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) +
                              ((flags & 8) ? 4 : 0);
    if ((text_at(stream, tag, "LAME") || text_at(stream, tag, "Lavc") ||
         text_at(stream, tag, "Lavf")) &&
        tag + 24 <= stream.size()) {
      const std::uint64_t v = be_at(stream, tag + 21, 3);
      f.droppable = (v >> 12) + (v & 0xfff);
    }
  } else if (text_at(stream, o + 36, "VBRI")) {
    frames = be_at(stream, o + 36 + 14, 4);
  }
  if (frames > 0)
    f.stated = {frames * static_cast<std::uint64_t>(fr.samples), fr.hz};
  return f;
}
