// Helpers of the colour tests: pictures and the slow reference mapping.
#include "tests/colour/colour_test_support.h"

#include <gtest/gtest.h>

#include <climits>

#include "tools/image_io.h"

Pixels3 Filled(int width, int height, Colour3 colour) {
  Pixels3 p;
  p.width = width;
  p.height = height;
  for (int n = 0; n < width * height; ++n) p.bytes.insert(p.bytes.end(), {colour.c0, colour.c1, colour.c2});
  return p;
}

Pixels3 Row(const std::vector<Colour3>& colours) {
  Pixels3 p;
  p.width = int(colours.size());
  p.height = 1;
  for (const Colour3& c : colours) p.bytes.insert(p.bytes.end(), {c.c0, c.c1, c.c2});
  return p;
}

Pixels3 Noise(int width, int height, uint32_t seed) {
  Pixels3 p;
  p.width = width;
  p.height = height;
  // The added 1 keeps seed 0 from starting at state 0.
  uint32_t state = seed * 2654435761u + 1;
  for (int n = 0; n < width * height * 3; ++n) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte, because the low bits of a generator modulo a power of two repeat after
    // short periods.
    p.bytes.push_back(uint8_t(state >> 24));
  }
  return p;
}

Pixels3 Photograph(const std::string& name) {
  Picture picture;
  std::string error;
  Pixels3 p;
  if (!ReadPicture(std::string(QUORVANE_IMAGES_DIR) + "/" + name, &picture, &error)) {
    ADD_FAILURE() << name << ": " << error;
    return p;
  }
  p.width = picture.width;
  p.height = picture.height;
  p.bytes.resize(size_t(p.width) * p.height * 3);
  for (size_t n = 0; n < size_t(p.width) * p.height; ++n) {
    // The step is the picture's own channel count; anything but three channels is treated as grey
    // and only the first byte is used.
    const uint8_t* src = &picture.pixels[n * picture.channels];
    uint8_t* dst = &p.bytes[3 * n];
    if (picture.channels == 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    } else {
      dst[0] = dst[1] = dst[2] = src[0];
    }
  }
  return p;
}

Colour3 CellCentre(Colour3 c) {
  // (200, 100, 50) gives (204, 102, 52). The largest results are 252 and 254, so the casts lose
  // nothing.
  return {uint8_t((c.c0 >> 3) * 8 + 4), uint8_t((c.c1 >> 2) * 4 + 2), uint8_t((c.c2 >> 3) * 8 + 4)};
}

namespace {

// The weights multiply the differences before squaring, so a difference of 10 costs 100 in
// component 0, 900 in component 1 and 400 in component 2. The strict comparison keeps the lowest
// index on a tie.
int Nearest(Colour3 colour, const std::vector<uint8_t>& palette, int count) {
  const Colour3 centre = CellCentre(colour);
  int best = 0;
  long bestDistance = LONG_MAX;
  for (int i = 0; i < count; ++i) {
    const long d0 = long(centre.c0) - palette[3 * i];
    const long d1 = 3 * (long(centre.c1) - palette[3 * i + 1]);
    const long d2 = 2 * (long(centre.c2) - palette[3 * i + 2]);
    const long distance = d0 * d0 + d1 * d1 + d2 * d2;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

// Errors below 16 pass whole, those up to 47 grow at half the rate, and larger ones stop at 32: 30
// becomes 23 and 47 becomes 31. The sign is put back last, so -30 becomes -23.
int LimitError(int e) {
  const int m = e < 0 ? -e : e;
  int limited;
  if (m < 16) {
    limited = m;
  } else if (m < 48) {
    limited = 16 + (m - 16) / 2;
  } else {
    limited = 32;
  }
  return e < 0 ? -limited : limited;
}

// Plain division rounds towards zero; this rounds down, so -1 gives -1, -16 gives -1 and -17 gives
// -2.
int FloorDiv16(int v) { return v >= 0 ? v / 16 : -((-v + 15) / 16); }

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

std::vector<uint8_t> ReferenceMap(const Pixels3& picture, const std::vector<uint8_t>& palette, int count,
                                  bool dither) {
  const int w = picture.width, h = picture.height;
  std::vector<uint8_t> indices(size_t(w) * h);
  if (!dither) {
    for (size_t n = 0; n < indices.size(); ++n) {
      const uint8_t* p = &picture.bytes[3 * n];
      indices[n] = uint8_t(Nearest({p[0], p[1], p[2]}, palette, count));
    }
    return indices;
  }
  // Errors in sixteenths: thisRow[x] arrives at column x of this row from the row above.
  std::vector<int> thisRow(size_t(w) * 3, 0), nextRow(size_t(w) * 3, 0);
  for (int r = 0; r < h; ++r) {
    // Rows alternate direction, and ahead starts at zero in each, so the share pushed past a row's
    // end is dropped.
    const bool leftToRight = r % 2 == 0;
    const int step = leftToRight ? 1 : -1;
    int ahead[3] = {0, 0, 0};
    // After the swap this holds errors already used by the row before, which must not be added
    // again.
    std::fill(nextRow.begin(), nextRow.end(), 0);
    for (int walked = 0; walked < w; ++walked) {
      const int x = leftToRight ? walked : w - 1 - walked;
      const uint8_t* p = &picture.bytes[3 * (size_t(r) * w + x)];
      int a[3];
      // Both incoming errors are summed before the one rounding; the 8 makes it round to nearest,
      // so 8 sixteenths give 1 and 7 give 0.
      for (int k = 0; k < 3; ++k) a[k] = Clamp255(p[k] + LimitError(FloorDiv16(ahead[k] + thisRow[3 * x + k] + 8)));
      const int index = Nearest({uint8_t(a[0]), uint8_t(a[1]), uint8_t(a[2])}, palette, count);
      indices[size_t(r) * w + x] = uint8_t(index);
      for (int k = 0; k < 3; ++k) {
        // The error is measured from the adjusted, clamped value, not from the original pixel or
        // the cell centre used for the search.
        const int e = a[k] - palette[3 * index + k];
        ahead[k] = 7 * e;
        const int behind = x - step, beyond = x + step;
        // The shares 7, 3, 5 and 1 add up to 16. behind and beyond follow the walking direction,
        // so the 3 lands under the pixel just done; shares outside the row are lost.
        if (behind >= 0 && behind < w) nextRow[3 * behind + k] += 3 * e;
        nextRow[3 * x + k] += 5 * e;
        if (beyond >= 0 && beyond < w) nextRow[3 * beyond + k] += e;
      }
    }
    std::swap(thisRow, nextRow);
  }
  return indices;
}
