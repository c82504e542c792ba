#include "defs.hpp"

namespace {

// Bit rates in kbit/s by index 1 to 14 (0 is the free format, 15 is
// reserved): MPEG-1 layers I, II and III, then MPEG-2 and 2.5 layer I, and
// their layers II and III, which share one row.
constexpr int kbits[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
// Sample rates of MPEG-1 by index 0 to 2; MPEG-2 halves them, 2.5
// quarters them.
constexpr int mpeg1_rates[3] = {44100, 48000, 32000};

} // namespace

int mpeg_frame_bytes(const unsigned char *h) {
  const int version = (h[1] >> 3) & 3;     // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const int layer = 4 - ((h[1] >> 1) & 3); // 4: reserved
  const int bits = h[2] >> 4;
  const int rate = (h[2] >> 2) & 3;
  // Free-format frames (index 0) carry no length in the header; without
  // one, there is no second frame to look for.
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || version == 1 || layer == 4 ||
      bits == 0 || bits == 15 || rate == 3 || (h[3] & 3) == 2)
    return 0;
  const bool mpeg1 = version == 3;
  const int row = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const long bit_rate = 1000L * kbits[row][bits - 1];
  const int halvings = mpeg1 ? 0 : (version == 2 ? 1 : 2);
  const long sample_rate = mpeg1_rates[rate] >> halvings;
  const int padding = (h[2] >> 1) & 1;
  // A layer I frame is of 384 samples in slots of 4 bytes; one of layer II
  // or III of 1,152, or 576 for MPEG-2 and 2.5 layer III, in bytes.
  if (layer == 1)
    return static_cast<int>((12 * bit_rate / sample_rate + padding) * 4);
  const long per_sample = layer == 3 && !mpeg1 ? 72 : 144;
  return static_cast<int>(per_sample * bit_rate / sample_rate + padding);
}
