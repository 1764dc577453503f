// A band's quantiser as the decoder's dequantiser defines it: level k stands for k x step truncated
// toward zero, with a step of its own for each sign.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace quorvane {

// The decoder's value of level k for a step: the exact product truncated toward zero.
inline int32_t Dequantised(int32_t k, float step) { return int32_t(double(k) * double(step)); }

// The level for coefficient c: its magnitude over the step, rounded up from rounding (0.5: to
// nearest; less: toward zero, a dead zone), at most largest; then the next level where the
// decoder's truncated point lands nearer (its points lie up to a unit below k x step, and a step
// just below an integer puts every point one below).
inline int32_t QuantiseMagnitude(int32_t c, float step, double rounding, int32_t largest) {
  const int32_t m = std::abs(c);
  int32_t k = std::min(int32_t(double(m) / double(step) + rounding), largest);
  if (k < largest && (k > 0 || rounding >= 0.5) && std::abs(m - Dequantised(k + 1, step)) < std::abs(m - Dequantised(k, step)))
    ++k;
  return k;
}

struct BandQuantiser {
  float positive = 1, negative = 1;  // the decoder's steps of the positive and the other levels
  int32_t largest = 126;             // the largest level magnitude
  double rounding = 0.5;
  // Whether a choice among levels (the closed loop's) may take the levels either side of the
  // nearest one, or only the nearest.
  bool neighbours = true;

  int32_t Value(int32_t k) const { return Dequantised(k, k > 0 ? positive : negative); }
  int32_t Level(int32_t c) const {
    const int32_t k = QuantiseMagnitude(c, c < 0 ? negative : positive, rounding, largest);
    return c < 0 ? -k : k;
  }
  // The level below and above k, within the band's range.
  int32_t Lower(int32_t k) const { return std::max(k - 1, -largest); }
  int32_t Upper(int32_t k) const { return std::min(k + 1, largest); }
};

}  // namespace quorvane
