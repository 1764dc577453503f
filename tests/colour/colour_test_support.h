// Helpers of the colour tests: small pictures, their size, and a slow reference mapping.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec/decoder_state.h"

// A picture of 3-byte pixels in component order 0, 1, 2, rows adjacent.
struct Pixels3 {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
  uint8_t* data() { return bytes.data(); }
};

struct Colour3 {
  uint8_t c0, c1, c2;
};
inline bool operator==(Colour3 a, Colour3 b) { return a.c0 == b.c0 && a.c1 == b.c1 && a.c2 == b.c2; }
inline bool operator<(Colour3 a, Colour3 b) {
  return a.c0 != b.c0 ? a.c0 < b.c0 : a.c1 != b.c1 ? a.c1 < b.c1 : a.c2 < b.c2;
}
inline std::ostream& operator<<(std::ostream& os, Colour3 c) {
  return os << "(" << int(c.c0) << ", " << int(c.c1) << ", " << int(c.c2) << ")";
}

// The size of the picture a test quantizes.
struct ImageSize {
  int32_t width, height;
};

// A picture that repeats one colour.
Pixels3 Filled(int width, int height, Colour3 colour);
// A picture from a list of colours, one pixel each, in one row (height 1).
Pixels3 Row(const std::vector<Colour3>& colours);
// Pseudo-random pixels from seed.
Pixels3 Noise(int width, int height, uint32_t seed);
// A test photograph as 3-byte pixels, blue, green, red, first row of the file first; grey pictures
// get three equal components. Fails the test (and returns an empty picture) when it cannot be read.
Pixels3 Photograph(const std::string& name);

// The centre of the histogram cell of a colour: (8 i0 + 4, 4 i1 + 2, 8 i2 + 4).
Colour3 CellCentre(Colour3 colour);

// Reference mapping, written for plainness: the nearest palette colour to the centre of a pixel's
// cell by brute force (weights 1, 3, 2; lowest index on ties), and Floyd-Steinberg diffusion with
// separate this-row and next-row error arrays. palette holds count 3-byte entries.
std::vector<uint8_t> ReferenceMap(const Pixels3& picture, const std::vector<uint8_t>& palette, int count,
                                  bool dither);
