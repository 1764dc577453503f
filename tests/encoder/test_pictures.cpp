// Synthetic pictures for the encoder tests: a shaded background, a disc with a hard edge, stripes and
// a little noise, so that every band of the pyramid carries something.
#include "tests/encoder/test_pictures.h"

#include <algorithm>
#include <cmath>

std::vector<uint8_t> TestPicture(int width, int height, int channels, uint32_t seed) {
  std::vector<uint8_t> pixels(size_t(width) * height * channels);
  uint32_t state = seed * 2654435761u + 1;
  const double cx = width * 0.6, cy = height * 0.4, radius = 0.3 * std::min(width, height) + 1;
  for (int r = 0; r < height; ++r) {
    for (int k = 0; k < width; ++k) {
      for (int c = 0; c < channels; ++c) {
        state = state * 1664525u + 1013904223u;
        const double noise = double(state >> 24) / 255.0 - 0.5;
        double v = 60 + 120.0 * k / std::max(1, width - 1) + 40.0 * r / std::max(1, height - 1) - 30.0 * c;
        if (std::hypot(k - cx, r - cy) < radius) v = 220 - 60.0 * c;
        if (k % 16 < 3) v += 25 * std::sin(r * 0.7 + c);
        v += 6 * noise;
        pixels[(size_t(r) * width + k) * channels + c] = uint8_t(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return pixels;
}
