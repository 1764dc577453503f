// The finest level of every plane undone pair of rows by pair of rows and turned into pixel rows at
// once. Its output rows never go back into the planes, so the level needs no copy of its low rows,
// rows past the picture are never computed, the rows of each pair are converted while they are in
// cache, and ranges of pairs can run side by side. Every row comes out of the same kernels, from the
// same inputs, as SynthesizeLevel and InterpolateLevel would leave it in the plane.
#include <algorithm>
#include <utility>

#include "memory/block_memory.h"
#include "reconstruct/reconstruct.h"
#include "reconstruct/row_kernels.h"

namespace quorvane {

namespace {

inline int16_t Wrap(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

// One plane's finest level, read from the plane, which stays as it is.
struct FinalLevel {
  const int16_t* plane;
  size_t stride;
  uint32_t a, b;  // the level's rows and columns: the padded plane
  bool synthesize;
  // Scratch rows of b samples: the odd vertical results, and the level's two output rows of a pair;
  // the even vertical result is formed in out[1], which it leaves before the odd row comes there.
  int16_t* odd;
  int16_t* previousOdd;
  int16_t* out[2];

  const int16_t* A(uint32_t k) const { return plane + k * stride; }
  const int16_t* B(uint32_t k) const { return plane + (a / 2 + k) * stride; }
};

// Output rows 2k and 2k + 1 of the level into out[0] and out[1]. Pairs of a range go in order; the
// first of a range (first set) forms the odd row of the pair before it, which its even row needs.
void UndoPair(const RowFilterKernels& kernels, FinalLevel& level, uint32_t k, bool first) {
  const uint32_t d = level.a / 2, b = level.b;
  if (!level.synthesize) {
    // out(2k + 1) from a_k / 2, out(2k) from (a_k-1 + a_k) / 4 (a_0 / 2 for the first pair).
    int16_t* half = level.odd;
    kernels.halve(level.A(k), half, b / 2);
    kernels.interpolateRow(half, level.out[1], b);
    if (k > 0) {
      kernels.quarterSum(level.A(k - 1), level.A(k), half, b / 2);
    } else {
      kernels.halve(level.A(0), half, b / 2);
    }
    kernels.interpolateRow(half, level.out[0], b);
    return;
  }
  int16_t* odd = level.odd;
  int16_t* even = level.out[1];
  if (k == d - 1) {
    // The last two rows, from the coefficients.
    const int16_t* a1 = level.A(d - 1);
    const int16_t* a2 = level.A(d - 2);
    const int16_t* b1 = level.B(d - 1);
    const int16_t* b2 = level.B(d - 2);
    for (uint32_t j = 0; j < b; ++j) {
      odd[j] = Wrap((int32_t(b1[j]) + 2 * a1[j]) >> 2);
      even[j] = Wrap(((int32_t(a1[j]) + a2[j]) >> 2) + ((int32_t(b2[j]) + 2 * b1[j]) >> 3) - b1[j]);
    }
  } else if (k == 0) {
    kernels.synthesizeOdd(level.A(0), level.B(0), level.B(1), odd, b);
    const int16_t* b0 = level.B(0);
    for (uint32_t j = 0; j < b; ++j) even[j] = Wrap(odd[j] - 2 * int32_t(b0[j]));
  } else {
    if (first) {
      kernels.synthesizeOdd(level.A(k - 1), level.B(k - 1), level.B(k), level.previousOdd, b);
    } else {
      std::swap(level.odd, level.previousOdd);
      odd = level.odd;
    }
    kernels.synthesizeOdd(level.A(k), level.B(k), level.B(k + 1), odd, b);
    kernels.synthesizeEven(odd, level.previousOdd, level.B(k), even, b);
  }
  kernels.synthesizeRow(even, level.out[0], b);
  kernels.synthesizeRow(odd, level.out[1], b);
}

int PlaneIndex(char letter) { return letter == kPlaneY ? 0 : letter == kPlaneI ? 1 : 2; }

}  // namespace

uint32_t FinalLevelPairs(const DecoderState& d) { return (uint32_t(d.height) + 1) / 2; }

uint8_t* OutputRow(const DecoderState& d, uint8_t* pixelRows, int32_t row) {
  const intptr_t natural = intptr_t(size_t(d.bitsPerPixel / 8) * uint32_t(d.width) + d.rowPad);
  const intptr_t stride = d.outputRowStride ? d.outputRowStride : natural;
  return pixelRows + intptr_t(row) * stride;
}

uint16_t WriteFinalLevelRows(const DecoderState& d, uint8_t* pixelRows, uint32_t firstPair, uint32_t endPair) {
  const bool colour = d.colourType == kColourTypeColour;
  int redFirst = 0;
  if (colour) {
    // Only these versions have a byte order; other pixels are left as they are.
    if (d.versionTag[3] != '2') return 0;
    if (d.versionTag[5] == '3') {
      redFirst = 1;
    } else if (d.versionTag[5] != '4' && d.versionTag[5] != '5') {
      return 0;
    }
  }
  if (d.reverseColourOrder) redFirst ^= 1;
  endPair = std::min(endPair, FinalLevelPairs(d));
  if (firstPair >= endPair) return 0;
  const int planeCount = colour ? 3 : 1;
  const uint32_t b = uint32_t(d.paddedWidth);
  int16_t* scratch = static_cast<int16_t*>(AllocBlock(d.heap, size_t(planeCount) * 4 * b * sizeof(int16_t), false));
  if (!scratch) return 1;
  const RowFilterKernels& kernels = RowFilters();
  const ColourConversionKernels& output = ColourConversion();
  FinalLevel levels[3];
  int16_t* const planes[3] = {d.planeY, d.planeI, d.planeQ};
  const char letters[3] = {kPlaneY, kPlaneI, kPlaneQ};
  for (int p = 0; p < planeCount; ++p) {
    FinalLevel& level = levels[p];
    int16_t* rows = scratch + size_t(p) * 4 * b;
    const int coded = d.levels - d.planes[PlaneIndex(letters[p])].uncodedLevels;
    level = {planes[p], size_t(d.paddedWidth), uint32_t(d.paddedHeight), b, d.levels - 1 < coded,
             rows,      rows + b,              {rows + 2 * b, rows + 3 * b}};
  }
  const int32_t offset = d.planes[0].levelOffset;
  for (uint32_t k = firstPair; k < endPair; ++k) {
    for (int p = 0; p < planeCount; ++p) UndoPair(kernels, levels[p], k, k == firstPair);
    for (int half = 0; half < 2; ++half) {
      const int32_t row = int32_t(2 * k) + half;
      if (row >= d.height) break;
      uint8_t* out = OutputRow(d, pixelRows, row);
      if (colour) {
        output.convertYiq(levels[0].out[half], levels[1].out[half], levels[2].out[half], offset, out,
                          uint32_t(d.width), redFirst);
      } else {
        output.writeGrey(levels[0].out[half], offset, out, uint32_t(d.width));
      }
    }
  }
  FreeBlock(d.heap, scratch);
  return 0;
}

}  // namespace quorvane
