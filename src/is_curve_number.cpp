#include "defs.hpp"

namespace {

// Moves p past the digits at it; whether there were any.
bool skip_digits(const char *&p, const char *end) {
  const char *const first = p;
  while (p < end && *p >= '0' && *p <= '9')
    ++p;
  return p != first;
}

} // namespace

bool is_curve_number(const char *p, const char *end) {
  // spline prints values as C's %g does: an optional sign, digits with an
  // optional fraction, an optional exponent.
  if (p < end && (*p == '+' || *p == '-'))
    ++p;
  bool number = skip_digits(p, end);
  if (p < end && *p == '.') {
    ++p;
    number = skip_digits(p, end) || number;
  }
  if (number && p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-'))
      ++p;
    number = skip_digits(p, end);
  }
  return number && p == end;
}
