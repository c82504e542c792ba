// The measure as one number, which an index is stamped with.
#include <cstring>

#include "near.hpp"

std::uint64_t measure_code(const measure &m) {
  char bytes[sizeof m.columns + sizeof m.weights + sizeof m.floor_hz + 1];
  std::memcpy(bytes, &m.columns, sizeof m.columns);
  std::memcpy(bytes + sizeof m.columns, m.weights, sizeof m.weights);
  std::memcpy(bytes + sizeof m.columns + sizeof m.weights, &m.floor_hz,
              sizeof m.floor_hz);
  bytes[sizeof bytes - 1] = m.pooled ? 1 : 0;
  return checksum_of(bytes, sizeof bytes, 0);
}
