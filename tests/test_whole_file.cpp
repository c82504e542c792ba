// The whole-file checks on crafted bytes: one table per format family, each
// row a file, the bytes it decoded to and the verdict.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "batch.hpp"
#include "helpers.hpp"

namespace {

// One crafted file and what the program must say of it. kind and streamed are compared with the
// facts read from file. want is compared with judge_length's verdict at decoded_seconds, and
// refusal with the facts' refusal. Rows that omit the last two fields expect false and an empty
// refusal.
struct row {
  const char *name;
  std::string file;
  double decoded_seconds;
  media_kind kind;
  const char *want;
  bool streamed = false;    // its sizes are a writer's marks for unknown
  const char *refusal = ""; // why it is not decoded at all
};

// The n low bytes of v, lowest first: le(0x0102, 2) is "\x02\x01".
std::string le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += static_cast<char>(v >> (8 * i) & 0xff);
  return s;
}

// The n low bytes of v, highest first: be(0x0102, 2) is "\x01\x02".
std::string be(std::uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; i--)
    s += static_cast<char>(v >> (8 * i) & 0xff);
  return s;
}

// Whole frames of 4 bytes, as the decoders write them.
long long pcm_bytes(double seconds) {
  // Four bytes per frame at 44100 frames a second, so 1.0 s gives 176400 bytes. Rounding to whole
  // frames makes pcm_bytes(frames(n)) exactly 4n.
  return 4 * std::llround(seconds * 44100);
}

// n frames at 44.1 kHz, as a row's decoded seconds.
double frames(long long n) { return static_cast<double>(n) / 44100; }

// The file's facts as the program judges them, read from a string.
file_facts facts_of(const std::string &file) {
  // The reader returns up to n bytes from offset at, and nothing once at is past the end. It never
  // reports an error, so a short read is the only sign of the end.
  return facts_from_file(
      [&file](std::uint64_t at, std::uint64_t n, std::string *out) {
        *out = at < file.size() ? file.substr(at, n) : std::string();
        return true;
      },
      file.size());
}

// Each expectation streams the row's name, so a failure shows which row it came from.
void check_rows(const std::vector<row> &rows) {
  for (const row &r : rows) {
    const file_facts f = facts_of(r.file);
    EXPECT_EQ(f.kind, r.kind) << r.name;
    EXPECT_EQ(judge_length(f, pcm_bytes(r.decoded_seconds)), r.want) << r.name;
    EXPECT_EQ(f.streamed, r.streamed) << r.name;
    EXPECT_EQ(f.refusal, r.refusal) << r.name;
  }
}

// Ogg: a page with its flags (2 begins the stream, 4 ends it) and a body.
std::string ogg_page(int flags, const std::string &body) {
  // A body of n bytes takes n / 255 lacing values of 255 plus one of the remainder. For example,
  // 3000 bytes give 11 of 255 and one of 195, 12 values in all. The 20 bytes of \1 fill granule
  // position, serial, sequence and checksum, so the header is 27 bytes plus the lacing.
  std::string lacing(body.size() / 255, '\xff');
  lacing += static_cast<char>(body.size() % 255);
  return "OggS" + std::string(1, '\0') + static_cast<char>(flags) +
         std::string(20, '\1') + static_cast<char>(lacing.size()) + lacing +
         body;
}

// A first page and a middle page, with no page flagged 4, so the stream never ends. ogg_whole adds
// a closing page with a 500-byte body.
const std::string ogg_cut_at_page =
    ogg_page(2, std::string(100, 'x')) + ogg_page(0, std::string(3000, 'x'));
const std::string ogg_whole =
    ogg_cut_at_page + ogg_page(4, std::string(500, 'x'));
// A 128-byte ID3v1 tag: "TAG" and 125 spaces, which rows append after the last page.
const std::string id3v1 = "TAG" + std::string(125, ' ');

TEST(WholeFile, Ogg) {
  // Four 60000-byte pages follow the first, about 240 KB, so the closing page lies far from the
  // start of the file.
  std::string big = ogg_page(2, std::string(100, 'x'));
  for (int i = 0; i < 4; i++)
    big += ogg_page(i == 3 ? 4 : 0, std::string(60000, 'x'));
  // "OggS" in the last packet's data, 30 bytes before the end, is no page.
  const std::string fake_page = "OggS" + std::string(1, '\0') + "\4" +
                                std::string(20, '\0') + "\1" +
                                std::string(3, '\0');
  // Cutting one byte below leaves the true last page short, and the fake header inside it must not
  // be taken for a whole page.
  const std::string fake_in_last =
      ogg_cut_at_page + ogg_page(4, std::string(470, 'x') + fake_page);
  const char *not_whole = "cut short: it does not end with a whole Ogg page";
  const char *not_ended =
      "cut short: its last Ogg page does not end the stream";
  check_rows({
      {"whole", ogg_whole, 1, media_kind::ogg, ""},
      {"cut in a page", ogg_whole.substr(0, ogg_whole.size() - 100), 1,
       media_kind::ogg, not_whole},
      {"cut at a page", ogg_cut_at_page, 1, media_kind::ogg, not_ended},
      {"whole, ID3v1 tag", ogg_whole + id3v1, 1, media_kind::ogg, ""},
      {"cut at a page, ID3v1 tag", ogg_cut_at_page + id3v1, 1, media_kind::ogg,
       not_ended},
      {"whole, longer than the tail", big, 1, media_kind::ogg, ""},
      {"whole, OggS in the last packet", fake_in_last, 1, media_kind::ogg, ""},
      {"cut in a page after an OggS in a packet",
       fake_in_last.substr(0, fake_in_last.size() - 1), 1, media_kind::ogg,
       not_whole},
  });
}

// MP3: a frame with its 4 header bytes, a Xing, Info or VBRI header (or
// none) at its place, then frames without, 417 bytes each.
std::string mp3(const std::string &header, std::size_t side,
                const std::string &tag, int frames) {
  // The first frame holds the header, side zero bytes and the tag, resized to 417 bytes. Every
  // later frame is the header plus 413 zeros. All frames are therefore 417 bytes and lie back to
  // back.
  std::string first = header + std::string(side, '\0') + tag;
  first.resize(417, '\0');
  std::string out = first;
  for (int i = 1; i < frames; i++)
    out += header + std::string(413, '\0');
  return out;
}

// The id, then flags and a frame count as 4 big-endian bytes each. Flag 1 marks the count as
// present. No further fields follow, even when the flags name them.
std::string xing(const char *id, std::uint32_t flags, std::uint32_t frames) {
  return id + be(flags, 4) + be(frames, 4);
}

// A Xing or Info header with its frame count and the fields that `flags`
// adds (bytes, a table, a quality), then a LAME tag of an encoder, whose
// delay and padding lie 21 bytes after its start.
std::string lame(const char *id, std::uint32_t flags, std::uint32_t frames,
                 const char *encoder, int delay, int padding) {
  std::string tag = encoder;
  tag.resize(21, '\0');
  // Flags 2, 4 and 8 add 4, 100 and 4 bytes, so flags 15 give 108 and flags 1 give none. The last
  // 3 bytes pack the delay into the top 12 bits and the padding into the low 12, e.g. 576 << 12 |
  // 1260.
  const std::size_t fields =
      ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
  return xing(id, flags, frames) + std::string(fields, '\1') + tag +
         be(static_cast<std::uint64_t>(delay) << 12 | padding, 3);
}

std::string id3v2(std::size_t size, bool footer) {
  // \4\0 is the version, and bit 0x10 of the next byte announces a footer. The size goes into four
  // 7-bit bytes, highest first: 300 becomes 0, 0, 2, 44 (2 × 128 + 44). The footer is "3DI" plus 7
  // zero bytes, 10 in all.
  std::string t("ID3\4\0", 5);
  t += footer ? '\x10' : '\0';
  for (int shift = 21; shift >= 0; shift -= 7)
    t += static_cast<char>(size >> shift & 0x7f);
  return t + std::string(size, 'i') + (footer ? "3DI" + std::string(7, 0) : "");
}

TEST(WholeFile, Mp3) {
  const std::string mpeg1 = "\xff\xfb\x90";
  // The headers differ only in their fourth byte: stereo ends in 0, mono in 0xc0. Junk after an
  // ID3v2 tag is passed over to reach the frames, but junk at the very start leaves the kind
  // unknown.
  const std::string stereo = mpeg1 + '\0', mono = mpeg1 + '\xc0';
  // 192 frames of 1152 samples make 221184 frames at 44.1 kHz, about 5.02 s, though only 20 frames
  // of bytes exist. Every verdict rests on the header's count, not on the bytes present.
  const std::string with_xing = mp3(stereo, 32, xing("Xing", 15, 192), 20);
  // VBRI's frame count sits 10 bytes after its id; here it is again 192.
  const std::string vbri =
      mp3(stereo, 32, "VBRI" + std::string(10, '\0') + be(192, 4), 20);
  // MPEG-2 layer III at 22,050 Hz, mono: 576 samples a frame.
  const std::string mpeg2 =
      mp3(std::string("\xff\xf3\x80\xc0", 4), 9, xing("Xing", 1, 192), 20);
  // Sync-like bytes that are no frame: a bad bitrate, a reserved layer.
  const std::string junk = "\xff\xff\xf0\x00\xff\xe1\x90\x00";
  // As ffmpeg writes them (measured): 193 frames at 44.1 kHz, delay 576,
  // padding 1260: ffmpeg decodes the 220,500 frames between, sox 222,308.
  const std::string lavc =
      mp3(stereo, 32, lame("Info", 15, 193, "Lavc59.37", 576, 1260), 20);
  // MPEG-2 at 22,050 Hz, 194 frames of 576, padding 918: in 44.1 kHz
  // frames, ffmpeg 220,500 and sox 223,454 of 223,488.
  const std::string lame2 =
      mp3(std::string("\xff\xf3\x80\x00", 4), 17,
          lame("Xing", 1, 194, "LAME3.100", 576, 918), 20);
  // 2.0 s decoded against about 5.02 s stated, both printed to a tenth.
  const char *cut = "cut short: it decodes to 2.0 s of the 5.0 s its header "
                    "gives";
  // Xing rows: 2305 frames fewer than 221184 passes, and 2306 fewer does not. Lavc rows: 222336
  // less 576 and 1260 leaves 220500, so 220498 is short. 222336 + 1149 passes, but 222336 + 1154
  // is over. lame2: 194 × 576 = 111744 at 22.05 kHz, or 223488 at 44.1 kHz. Less 576 and 918 that
  // leaves 110250, or 220500.
  check_rows({
      {"Xing, whole", with_xing, 5.0, media_kind::mp3, ""},
      {"Xing, short by its padding, 2304", with_xing, frames(221184 - 2305),
       media_kind::mp3, ""},
      {"Xing, short by a frame more than its padding", with_xing,
       frames(221184 - 2306), media_kind::mp3,
       "cut short: it decodes to 218878 of the 221184 frames (at 44.1 kHz) "
       "its header gives"},
      {"Lavc tag, as ffmpeg decodes it", lavc, frames(220500), media_kind::mp3,
       ""},
      {"Lavc tag, as sox decodes it", lavc, frames(222308), media_kind::mp3,
       ""},
      {"Lavc tag, short of its delay and padding", lavc, frames(220498),
       media_kind::mp3,
       "cut short: it decodes to 220498 of the 222336 frames (at 44.1 kHz) "
       "its header gives"},
      {"Lavc tag and ID3v1, as sox decodes it", lavc, frames(222336 + 1149),
       media_kind::mp3, ""},
      {"Lavc tag, longer by more than a frame", lavc, frames(222336 + 1152 + 2),
       media_kind::mp3,
       "it decodes to 223490 frames, more than the 222336 (at 44.1 kHz) its "
       "header gives"},
      {"LAME tag after a count alone, 22,050 Hz, as ffmpeg decodes it", lame2,
       frames(220500), media_kind::mp3, ""},
      {"LAME tag after a count alone, 22,050 Hz, as sox decodes it", lame2,
       frames(223454), media_kind::mp3, ""},
      {"LAME tag after a count alone, 22,050 Hz, short", lame2, frames(220498),
       media_kind::mp3,
       "cut short: it decodes to 220498 of the 223488 frames (at 44.1 kHz) "
       "its header gives"},
      {"Xing, short by more than its padding", with_xing, 4.8, media_kind::mp3,
       "cut short: it decodes to 4.8 s of the 5.0 s its header gives"},
      {"Xing, cut", with_xing, 2.0, media_kind::mp3, cut},
      {"Xing, 8 s short of 1000 s", mp3(stereo, 32, xing("Xing", 1, 38281), 2),
       992, media_kind::mp3,
       "cut short: it decodes to 992.0 s of the 1000.0 s its header gives"},
      {"Info, mono, cut", mp3(mono, 17, xing("Info", 1, 192), 20), 2.0,
       media_kind::mp3, cut},
      {"Xing without a frame count", mp3(stereo, 32, xing("Xing", 14, 192), 20),
       2.0, media_kind::mp3, ""},
      {"no Xing frame: a cut cannot be seen", mp3(stereo, 32, "", 20), 2.0,
       media_kind::mp3, ""},
      {"VBRI, cut", vbri, 2.0, media_kind::mp3, cut},
      {"MPEG-2 mono, cut", mpeg2, 2.0, media_kind::mp3, cut},
      {"ID3v2 tag, cut", id3v2(300, false) + with_xing, 2.0, media_kind::mp3,
       cut},
      {"ID3v2 tag, junk, cut", id3v2(20, false) + junk + with_xing, 2.0,
       media_kind::mp3, cut},
      {"junk first, no tag", junk + with_xing, 2.0, media_kind::unknown, ""},
  });
}

// FLAC: STREAMINFO (the last metadata block) with its rate and total
// samples, then some frame bytes.
std::string flac(std::uint64_t rate, std::uint64_t total) {
  // The rate sits in the top 20 bits, with 1 (two channels less one) at bit 41 and 15 (16 bits
  // less one) at bit 36. The total fills the low 36 bits. A total of 2^32 + 5 at 96 kHz is 44739.2
  // s, which only reads right if all 36 bits are used.
  const std::uint64_t packed = rate << 44 | 1ULL << 41 | 15ULL << 36 | total;
  // 0x80 marks STREAMINFO as the last block, 34 bytes long. It holds block sizes of 4096, six zero
  // bytes of frame sizes, the packed fields and 16 bytes in place of the signature.
  return "fLaC\x80" + be(34, 3) + be(4096, 2) + be(4096, 2) + be(0, 6) +
         be(packed, 8) + std::string(16, 'm') + std::string(500, 'f');
}

const std::string flac_3s = flac(44100, 132300);

TEST(WholeFile, Flac) {
  // Verdicts print seconds to a tenth. Where both lengths show the same tenth, as 2.96 s and 3.0 s
  // do, they count frames instead: 130536 of 132300. 1000 Hz is accepted and 999 Hz refused, and a
  // refused rate stays refused even when the total is unknown.
  check_rows({
      {"whole", flac_3s, 3.0, media_kind::flac, ""},
      {"short by 0.04 s", flac_3s, 2.96, media_kind::flac,
       "cut short: it decodes to 130536 of the 132300 frames (at 44.1 kHz) its "
       "header gives"},
      {"0.8 s short of 1000 s", flac(44100, 44100000), 999.2, media_kind::flac,
       "cut short: it decodes to 999.2 s of the 1000.0 s its header gives"},
      {"cut at a frame", flac_3s, 2.5, media_kind::flac,
       "cut short: it decodes to 2.5 s of the 3.0 s its header gives"},
      {"total samples unknown", flac(44100, 0), 1.0, media_kind::flac, ""},
      {"36-bit total at 96 kHz, cut", flac(96000, (1ULL << 32) + 5), 40000,
       media_kind::flac,
       "cut short: it decodes to 40000.0 s of the 44739.2 s its header gives"},
      {"behind an ID3v2 tag with a footer, cut", id3v2(40, true) + flac_3s, 2.5,
       media_kind::flac,
       "cut short: it decodes to 2.5 s of the 3.0 s its header gives"},
      {"1,000 Hz, the lowest rate taken", flac(1000, 3000), 3.0,
       media_kind::flac, ""},
      {"999 Hz, no audio's rate", flac(999, 3000), 3.0, media_kind::flac, "",
       false,
       "its header states 999 Hz, a rate that no audio has (under 1,000 or "
       "over 1,000,000 Hz)"},
      {"total unknown, at 1 Hz", flac(1, 0), 3.0, media_kind::flac, "", false,
       "its header states 1 Hz, a rate that no audio has (under 1,000 or "
       "over 1,000,000 Hz)"},
  });
}

// WAV: a RIFF (or RF64) file of chunks; the fmt chunk of a format, channels,
// rate and bits.
std::string chunk(const char *id, const std::string &body,
                  std::uint64_t size = ~0ULL) {
  // ~0ULL means no size was given, so the body's own length is written. An odd body gets one
  // trailing zero byte that its size leaves out: chunk("LIST", "odd") is 8 + 3 + 1 = 12 bytes.
  const std::uint64_t n = size == ~0ULL ? body.size() : size;
  return id + le(n, 4) + body + std::string(body.size() % 2, '\0');
}

std::string fmt(int format, int channels, int bits, const std::string &ext = "",
                int rate = 44100) {
  // block is bytes per frame and rate × block is the byte rate. Two channels of 16 bits give 4 and
  // 176400. ext follows the bits field.
  const int block = channels * bits / 8;
  return chunk("fmt ", le(format, 2) + le(channels, 2) + le(rate, 4) +
                           le(rate * block, 4) + le(block, 2) + le(bits, 2) +
                           ext);
}

std::string wav(const std::string &chunks, std::uint64_t riff_size = 1000,
                const char *riff = "RIFF") {
  // The RIFF size is 1000 unless given, whatever the chunks add up to.
  return riff + le(riff_size, 4) + "WAVE" + chunks;
}

std::string data(std::uint64_t size, std::size_t have) {
  // A data chunk that states size bytes but holds have. data(176400, 70560) states 1.0 s of 16-bit
  // stereo and holds 0.4 s.
  return "data" + le(size, 4) + std::string(have, '\x11');
}

TEST(WholeFile, Wav) {
  const std::string pcm = fmt(1, 2, 16);
  // The extension gives length 22, 16 valid bits, a channel mask of 3 and a 16-byte subformat that
  // begins with 1.
  const std::string extensible =
      fmt(0xfffe, 2, 16,
          le(22, 2) + le(16, 2) + le(3, 4) + le(1, 2) + std::string(14, 's'));
  // RF64 sizes: RIFF 1000 and data 176400, 8 bytes each, then 44100 samples and an empty table.
  // The RF64 row pairs this with a data size of all ones.
  const std::string ds64 =
      chunk("ds64", le(1000, 8) + le(176400, 8) + le(44100, 8) + le(0, 4));
  const char *cut = "cut short: it decodes to 0.4 s of the 1.0 s its header "
                    "gives";
  // 5000 empty JUNK chunks of 8 bytes each put 40000 bytes before fmt.
  std::string many_chunks;
  for (int i = 0; i < 5000; i++)
    many_chunks += chunk("JUNK", "");
  // IMA ADPCM, stereo: 505 frames in a block; `fact` says 1 s.
  const std::string ima_fmt = fmt(0x11, 2, 4, le(2, 2) + le(505, 2));
  const std::string ima = wav(ima_fmt + chunk("fact", le(44100, 4)));
  // MS ADPCM at 8 kHz with 500 frames a block, a fact of 8000 frames (1 s) and 4000 bytes of data.
  const std::string ms8k = wav(fmt(2, 2, 4, le(32, 2) + le(500, 2), 8000) +
                               chunk("fact", le(8000, 4)) + data(4000, 4000));
  // 123,457 frames at 48 kHz are 113,426.1 at 44.1 kHz: sox decodes 113,426
  // and ffmpeg 113,427 (measured).
  const std::string wav48 = wav(fmt(1, 2, 16, "", 48000) + data(493828, 100));
  // The furthest measured: 99,991 frames at 64 kHz, 68,900.05 at 44.1 kHz,
  // which ffmpeg decodes to 68,901.
  const std::string wav64 = wav(fmt(1, 2, 16, "", 64000) + data(399964, 100));
  // wav48 states 493828 / 4 = 123457 frames. Both roundings of 113426.1 pass, while 113425 and
  // 113428 fail. The ADPCM rows allow up to one block less one frame over fact. That is 504 of 505
  // for IMA, where 506 fails, and 499 of 500 at 8 kHz: 8499 frames, or 46850 at 44.1 kHz. Sizes of
  // all ones, 0 or those sox leaves mark the file streamed and give no verdict. 1 Hz and 2 MHz are
  // refused.
  check_rows({
      {"whole", wav(pcm + data(176400, 176400)), 1.0, media_kind::wav, ""},
      {"48 kHz, as sox decodes it", wav48, frames(113426), media_kind::wav, ""},
      {"48 kHz, as ffmpeg decodes it", wav48, frames(113427), media_kind::wav,
       ""},
      {"64 kHz, as ffmpeg decodes it", wav64, frames(68901), media_kind::wav,
       ""},
      {"48 kHz, short of the rounding", wav48, frames(113425), media_kind::wav,
       "cut short: it decodes to 113425 of the 113426 frames (at 44.1 kHz) its "
       "header gives"},
      {"48 kHz, longer than the rounding", wav48, frames(113428),
       media_kind::wav,
       "it decodes to 113428 frames, more than the 113426 (at 44.1 kHz) its "
       "header gives"},
      {"cut", wav(pcm + data(176400, 70560)), 0.4, media_kind::wav, cut},
      {"an odd chunk before data, cut",
       wav(pcm + chunk("LIST", "odd") + data(176400, 70560)), 0.4,
       media_kind::wav, cut},
      {"extensible PCM, cut", wav(extensible + data(176400, 70560)), 0.4,
       media_kind::wav, cut},
      {"RF64, cut",
       wav(ds64 + pcm + data(0xffffffff, 70560), 0xffffffff, "RF64"), 0.4,
       media_kind::wav, cut},
      {"streamed by ffmpeg: all-ones sizes",
       wav(pcm + chunk("LIST", std::string(26, 'l')) + data(0xffffffff, 70560),
           0xffffffff),
       0.4, media_kind::wav, "", true},
      {"all-ones RIFF size", wav(pcm + data(176400, 70560), 0xffffffff), 0.4,
       media_kind::wav, "", true},
      {"a data size of 0", wav(pcm + data(0, 70560)), 0.4, media_kind::wav, "",
       true},
      {"streamed by sox", wav(pcm + data(0x7ffff000, 70560), 0x7ffff024), 0.4,
       media_kind::wav, "", true},
      {"streamed by sox, 3 channels of 24 bits",
       wav(fmt(1, 3, 24) + data(0x7fffefff, 70560), 0x7ffff024), 0.4,
       media_kind::wav, "", true},
      {"MP3 inside", wav(fmt(0x55, 2, 0) + data(176400, 70560)), 0.4,
       media_kind::wav, ""},
      {"data before fmt", wav(data(176400, 0) + pcm), 0.4, media_kind::wav, ""},
      // Chunks past the first 64 KiB are read where they lie.
      {"fmt after a 100 KB LIST chunk, cut",
       wav(chunk("LIST", std::string(100000, 'l')) + pcm + data(176400, 70560)),
       0.4, media_kind::wav, cut},
      {"data after a 100 KB chunk, cut",
       wav(pcm + chunk("JUNK", std::string(100000, 'j')) + data(176400, 70560)),
       0.4, media_kind::wav, cut},
      {"fmt after 5,000 chunks: given up, not judged",
       wav(many_chunks + pcm + data(176400, 70560)), 0.4, media_kind::wav, ""},
      {"cut in the chunk headers", wav(pcm + "da"), 0.4, media_kind::wav, ""},
      {"IMA ADPCM, its last block decoded whole", ima + data(88200, 88200),
       frames(44100 + 504), media_kind::wav, ""},
      {"IMA ADPCM, cut", ima + data(88200, 35280), 0.4, media_kind::wav, cut},
      {"IMA ADPCM, longer than its last block", ima + data(88200, 88200),
       frames(44100 + 506), media_kind::wav,
       "it decodes to 44606 frames, more than the 44100 (at 44.1 kHz) its "
       "header gives"},
      {"MS ADPCM at 8 kHz, its last block decoded whole", ms8k,
       frames(8499 * 44100 / 8000), media_kind::wav, ""},
      {"MS ADPCM at 8 kHz, cut", ms8k, 0.4, media_kind::wav, cut},
      {"GSM, cut",
       wav(fmt(0x31, 1, 8, le(2, 2) + le(320, 2)) +
           chunk("fact", le(44100, 4)) + data(9000, 3600)),
       0.4, media_kind::wav, cut},
      {"IMA ADPCM without fact: no length", wav(ima_fmt + data(88200, 35280)),
       0.4, media_kind::wav, ""},
      {"IMA ADPCM streamed by sox",
       wav(ima_fmt + chunk("fact", le(0x7e3ff038, 4)) + data(0x7ffff000, 9000),
           0x7ffff034),
       0.4, media_kind::wav, "", true},
      {"1 Hz, 8 bits", wav(fmt(1, 1, 8, "", 1) + data(29956, 29956)), 0.4,
       media_kind::wav, "", false,
       "its header states 1 Hz, a rate that no audio has (under 1,000 or over "
       "1,000,000 Hz)"},
      {"2 MHz", wav(fmt(1, 2, 16, "", 2000000) + data(176400, 70560)), 0.4,
       media_kind::wav, "", false,
       "its header states 2000000 Hz, a rate that no audio has (under 1,000 or "
       "over 1,000,000 Hz)"},
  });
}

// AIFF: a FORM of chunks; COMM with channels, sample frames, bits and the
// rate 44,100 as an 80-bit float, and for AIFC a compression type.
std::string aiff(const char *form, std::uint64_t frames,
                 const std::string &compression = "",
                 const std::string &before = "",
                 const std::string &rate = std::string("\x40\x0e\xac\x44", 4)) {
  // COMM holds 2 channels, the frame count, 16 bits, the 10-byte rate (4 bytes given, 6 zero) and,
  // for AIFC, a 4-byte compression type. FORM always states 1000 bytes. SSND states frames × 4 + 8
  // bytes, yet 1000 bytes always follow.
  const std::string comm = be(2, 2) + be(frames, 4) + be(16, 2) + rate +
                           std::string(6, '\0') + compression;
  return "FORM" + be(1000, 4) + form + before + "COMM" + be(comm.size(), 4) +
         comm + "SSND" + be(frames * 4 + 8, 4) + std::string(1000, 's');
}

// A second of AIFF at a rate whose first 4 bytes (of 10) are given.
std::string aiff_at(const char *rate) {
  // Only the rate changes; the frame count stays 44100, one second at 44.1 kHz.
  return aiff("AIFF", 44100, "", "", std::string(rate, 4));
}

TEST(WholeFile, Aiff) {
  const char *cut = "cut short: it decodes to 0.4 s of the 1.0 s its header "
                    "gives";
  // Verdicts count frames where a tenth of a second cannot tell the lengths apart (44099 against
  // 44100) and use seconds otherwise (2.0 against 1.0). ima4 gives no verdict. A rate of 0 gives
  // neither a verdict nor a refusal, unlike 2 MHz.
  check_rows({
      {"whole", aiff("AIFF", 44100), 1.0, media_kind::aiff, ""},
      {"a frame short, as a cut of one byte decodes", aiff("AIFF", 44100),
       frames(44099), media_kind::aiff,
       "cut short: it decodes to 44099 of the 44100 frames (at 44.1 kHz) its "
       "header gives"},
      {"a frame longer", aiff("AIFF", 44100), frames(44101), media_kind::aiff,
       "it decodes to 44101 frames, more than the 44100 (at 44.1 kHz) its "
       "header gives"},
      {"a second longer", aiff("AIFF", 44100), 2.0, media_kind::aiff,
       "it decodes to 2.0 s, more than the 1.0 s its header gives"},
      {"cut", aiff("AIFF", 44100), 0.4, media_kind::aiff, cut},
      {"an odd chunk first, cut",
       aiff("AIFF", 44100, "", "ANNO" + be(3, 4) + "odd" + '\0'), 0.4,
       media_kind::aiff, cut},
      {"AIFC sowt, cut", aiff("AIFC", 44100, "sowt", ""), 0.4, media_kind::aiff,
       cut},
      {"AIFC ima4 counts packets", aiff("AIFC", 44100, "ima4", ""), 0.4,
       media_kind::aiff, ""},
      {"streamed by ffmpeg: 0 frames", aiff("AIFF", 0), 7.0, media_kind::aiff,
       "", true},
      {"streamed by sox", aiff("AIFF", 0x7f000000 / 4), 0.4, media_kind::aiff,
       "", true},
      {"COMM after a 100 KB ANNO chunk, cut",
       aiff("AIFF", 44100, "",
            "ANNO" + be(100000, 4) + std::string(100000, 'a')),
       0.4, media_kind::aiff, cut},
      {"a rate of 0", aiff_at("\0\0\0\0"), 0.4, media_kind::aiff, ""},
      {"2 MHz", aiff_at("\x40\x13\xf4\x24"), 0.4, media_kind::aiff, "", false,
       "its header states 2000000 Hz, a rate that no audio has (under 1,000 or "
       "over 1,000,000 Hz)"},
  });
}

// WavPack: a block header with its total samples (and their high byte) and
// flags (bits 23-26: the rate's index, 9 for 44.1 kHz).
std::string wavpack(std::uint64_t total, int high = 0,
                    std::uint64_t flags = 9ULL << 23) {
  // Fields in order: size 5000, version 0x410, block-index high byte 0, the total's high byte, the
  // total's low 4 bytes, block index 0, 22050 samples in the block, flags, then 4 zero bytes.
  return "wvpk" + le(5000, 4) + le(0x410, 2) + '\0' + static_cast<char>(high) +
         le(total, 4) + le(0, 4) + le(22050, 4) + le(flags, 4) + le(0, 4) +
         std::string(500, 'w');
}

TEST(WholeFile, WavPack) {
  // A high byte of 1 makes the total 2^32 + 132300 = 4295099596 samples, 97394.5 s at 44.1 kHz. A
  // total of all ones, a total of 0 and the rate index 15 each give no verdict.
  check_rows({
      {"whole", wavpack(132300), 3.0, media_kind::wavpack, ""},
      {"cut", wavpack(132300), 1.2, media_kind::wavpack,
       "cut short: it decodes to 1.2 s of the 3.0 s its header gives"},
      {"total unknown", wavpack(0xffffffff), 1.2, media_kind::wavpack, ""},
      {"streamed by ffmpeg: total 0", wavpack(0), 1.2, media_kind::wavpack, ""},
      {"a custom rate", wavpack(132300, 0, 15ULL << 23), 1.2,
       media_kind::wavpack, ""},
      {"total with a high byte, cut", wavpack(132300, 1), 3.0,
       media_kind::wavpack,
       "cut short: it decodes to 3.0 s of the 97394.5 s its header gives"},
  });
}

// The bytes choose the checks, not the name; an ID3v2 tag larger than the
// head is read past; a file that cannot be read is not judged.
TEST(WholeFile, ReadsFiles) {
  // flac_3s under a .ogg name must read as FLAC. big puts a 100000-byte ID3v2 tag before 500
  // frames, and its stated count must still be found: 192 × 1152 = 221184. A missing path and a
  // directory both give unknown.
  const std::string dir = make_temp_dir();
  const std::string as_ogg = dir + "/flac.ogg", tagged = dir + "/big.mp3";
  const auto put = [](const std::string &path, const std::string &s) {
    write_file(path, bytes(s.begin(), s.end()));
  };
  put(as_ogg, flac_3s);
  const std::string big =
      id3v2(100000, false) +
      mp3("\xff\xfb\x90" + std::string(1, '\0'), 32, xing("Xing", 1, 192), 500);
  put(tagged, big);
  file_facts f = read_file_facts(as_ogg);
  EXPECT_EQ(f.kind, media_kind::flac);
  EXPECT_EQ(judge_length(f, pcm_bytes(3.0)), "");
  EXPECT_EQ(judge_length(f, pcm_bytes(2.5)),
            "cut short: it decodes to 2.5 s of the 3.0 s its header gives");
  EXPECT_EQ(facts_of(big).kind, media_kind::mp3);
  f = read_file_facts(tagged);
  EXPECT_EQ(f.kind, media_kind::mp3);
  EXPECT_EQ(f.stated.frames, 192U * 1152);
  EXPECT_EQ(f.stated.rate, 44100);
  EXPECT_EQ(read_file_facts(dir + "/missing").kind, media_kind::unknown);
  EXPECT_EQ(read_file_facts(dir).kind, media_kind::unknown);
  // Both files are removed first, so rmdir finds the directory empty.
  std::remove(as_ogg.c_str());
  std::remove(tagged.c_str());
  rmdir(dir.c_str());
}

// Damaged bytes of every family: no read outside the spans (the sanitizer
// build sees any), and a stated length that is -1 or a finite length.
TEST(WholeFile, SurvivesDamagedBytes) {
  // One seed per family. The WAV seed's extensible fmt gives an extension length of 22 with no
  // extension bytes, and its data holds 9 of 176400 bytes.
  const std::vector<std::string> seeds = {
      ogg_whole,
      mp3("\xff\xfb\x90" + std::string(1, '\0'), 32,
          lame("Info", 15, 192, "Lavc59.37", 576, 1260), 3),
      id3v2(30, true) + flac_3s,
      wav(fmt(0xfffe, 2, 16, le(22, 2)) + data(176400, 9)),
      aiff("AIFC", 44100, "sowt"),
      wavpack(132300)};
  // The generator has a fixed seed, so every run alters the bytes the same way.
  std::mt19937 rng(14);
  for (const std::string &seed : seeds) {
    for (int i = 0; i < 1500; i++) {
      // A prefix of the seed, anywhere from empty to whole.
      std::string s = seed.substr(0, rng() % (seed.size() + 1));
      // Up to 7 bytes are then overwritten at random places. Each gets a random byte when rng() %
      // 3 is nonzero and 0xff otherwise. The empty check keeps % s.size() from dividing by zero.
      for (int k = rng() % 8; k > 0 && !s.empty(); k--)
        s[rng() % s.size()] = static_cast<char>(rng() % 3 ? rng() : 0xff);
      const file_facts f = facts_of(s);
      // The stated rate may be 0; any other value must be positive and finite.
      EXPECT_TRUE(f.stated.rate == 0 ||
                  (f.stated.rate > 0 && std::isfinite(f.stated.rate)))
          << f.stated.rate;
      // The verdict is discarded; the call only has to return for any facts and any decoded
      // length.
      judge_length(f, static_cast<long long>(rng()));
    }
  }
}

} // namespace
