// Colour quantizer set-up, release and palette design: a 5-6-5 bit histogram and a median cut.
//
// The design counts pixels in 32 x 64 x 32 cells (components 0, 1, 2 keep 5, 6 and 5 bits), cuts the
// occupied part of that space into at most N boxes, and takes the population-weighted mean of the
// cell centres of each box as its palette colour. Colour distances weight components 1 : 3 : 2.
// Counts are 16-bit and saturate at 65535, so very common colours weigh no more than that.
#include <climits>
#include <cstddef>
#include <cstring>

#include "colour/quantizer_state.h"
#include "memory/block_memory.h"

namespace quorvane {

namespace {

constexpr int kErrorLimitLow = 255;  // the error-limit table covers -255..255
constexpr int kRangeLimitLow = 255;  // the range-limit table covers -255..510
constexpr int kRangeLimitEntries = 255 + 511;
constexpr size_t kPlaneBytes = sizeof(HistogramPlane);

template <typename T>
T* AllocZeroed(const QuantizerState* state, size_t count) {
  return static_cast<T*>(AllocBlock(state->heap, count * sizeof(T), true));
}

// Limits a rounded error sum so that large errors do not streak: full up to 15, half from 16 to 47,
// and 32 beyond.
int32_t LimitedError(int e) {
  const int magnitude = e < 0 ? -e : e;
  const int limited = magnitude < 16 ? magnitude : magnitude < 48 ? 16 + (magnitude - 16) / 2 : 32;
  return e < 0 ? -limited : limited;
}

// True when W x H pixels of 3 bytes and the (W + 2) x 3 error row can be addressed.
bool DimensionsFit(int64_t width, int64_t height) {
  if (width < 0 || height < 0) return false;
  const uint64_t pixelBytes = uint64_t(width) * uint64_t(height) * 3u;  // both below 2^31: no overflow
  const uint64_t errorBytes = (uint64_t(width) + 2u) * 3u * sizeof(int16_t);
  return pixelBytes <= SIZE_MAX && errorBytes <= SIZE_MAX;
}

uint16_t& Cell(const QuantizerState* state, int i0, int i1, int i2) { return (*state->histogram[i0])[i1][i2]; }

// Whether any cell with component 0 at i0 (components 1 and 2 inside the box) is non-empty, and
// the same for components 1 and 2.
bool PlaneOccupied0(const QuantizerState* state, const ColorBox& b, int i0) {
  for (int i1 = b.c1Low; i1 <= b.c1High; ++i1)
    for (int i2 = b.c2Low; i2 <= b.c2High; ++i2)
      if (Cell(state, i0, i1, i2)) return true;
  return false;
}
bool PlaneOccupied1(const QuantizerState* state, const ColorBox& b, int i1) {
  for (int i0 = b.c0Low; i0 <= b.c0High; ++i0)
    for (int i2 = b.c2Low; i2 <= b.c2High; ++i2)
      if (Cell(state, i0, i1, i2)) return true;
  return false;
}
bool PlaneOccupied2(const QuantizerState* state, const ColorBox& b, int i2) {
  for (int i0 = b.c0Low; i0 <= b.c0High; ++i0)
    for (int i1 = b.c1Low; i1 <= b.c1High; ++i1)
      if (Cell(state, i0, i1, i2)) return true;
  return false;
}

// Narrows [*low, *high] from both ends to the first occupied index, as long as the range is wider than one.
template <typename Occupied>
void ShrinkAxis(int32_t* low, int32_t* high, Occupied occupied) {
  if (*high > *low) {
    for (int i = *low; i <= *high; ++i)
      if (occupied(i)) {
        *low = i;
        break;
      }
  }
  if (*high > *low) {
    for (int i = *high; i >= *low; --i)
      if (occupied(i)) {
        *high = i;
        break;
      }
  }
}

}  // namespace

int InitQuantizer(QuantizerState* state, int32_t width, int32_t height, int dither, const uint8_t* palette,
                  int paletteGiven, int colours, const BlockHeap* heap) {
  std::memset(state, 0, sizeof *state);
  state->heap = heap;
  if (colours < kMinColours || colours > kMaxColours) return 1;
  // A negative or unaddressable size would make every size below wrong.
  if (!DimensionsFit(width, height)) return 1;
  state->imageWidth = state->mappingWidth = width;
  state->imageHeight = state->mappingRows = height;
  state->componentCount = 3;
  state->requestedColours = colours;
  state->ditherMode = dither == 1 ? kDitherFloydSteinberg : kDitherNone;

  state->colourMap = AllocZeroed<uint8_t*>(state, size_t(state->componentCount));
  if (!state->colourMap) return 1;
  for (int k = 0; k < state->componentCount; ++k) {
    state->colourMap[k] = AllocZeroed<uint8_t>(state, size_t(colours));
    if (!state->colourMap[k]) {
      ReleaseQuantizer(state);
      return 1;
    }
  }
  if (paletteGiven == 1) {
    for (int i = 0; i < colours; ++i)
      for (int k = 0; k < 3; ++k) state->colourMap[k][i] = palette[3 * i + k];
    state->actualColours = colours;
  }

  state->histogram = AllocZeroed<HistogramPlane*>(state, kHistBins0);
  if (!state->histogram) {
    ReleaseQuantizer(state);
    return 1;
  }
  for (int i0 = 0; i0 < kHistBins0; ++i0) {
    state->histogram[i0] = static_cast<HistogramPlane*>(AllocBlock(state->heap, kPlaneBytes, true));
    if (!state->histogram[i0]) {
      ReleaseQuantizer(state);
      return 1;
    }
  }

  if (state->ditherMode == kDitherFloydSteinberg) {
    state->errorRow = AllocZeroed<int16_t>(state, (size_t(state->imageWidth) + 2) * 3);
    int32_t* errorTable = state->errorRow ? AllocZeroed<int32_t>(state, 2 * kErrorLimitLow + 1) : nullptr;
    if (errorTable) state->errorLimit = errorTable + kErrorLimitLow;
    uint8_t* rangeTable = errorTable ? AllocZeroed<uint8_t>(state, kRangeLimitEntries) : nullptr;
    if (rangeTable) state->rangeLimit = rangeTable + kRangeLimitLow;
    if (!rangeTable) {
      ReleaseQuantizer(state);
      return 1;
    }
    for (int e = -kErrorLimitLow; e <= kErrorLimitLow; ++e) state->errorLimit[e] = LimitedError(e);
    for (int v = -kRangeLimitLow; v <= 510; ++v) state->rangeLimit[v] = uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : v);
  }
  state->oddRow = 0;
  return 0;
}

void ReleaseQuantizer(QuantizerState* state) {
  if (state->colourMap) {
    for (int k = 0; k < state->componentCount; ++k) FreeBlock(state->heap, state->colourMap[k]);
    FreeBlock(state->heap, state->colourMap);
    state->colourMap = nullptr;
  }
  if (state->histogram) {
    for (int i0 = 0; i0 < kHistBins0; ++i0) FreeBlock(state->heap, state->histogram[i0]);
    FreeBlock(state->heap, state->histogram);
    state->histogram = nullptr;
  }
  if (state->errorLimit) FreeBlock(state->heap, state->errorLimit - kErrorLimitLow);
  if (state->rangeLimit) FreeBlock(state->heap, state->rangeLimit - kRangeLimitLow);
  FreeBlock(state->heap, state->errorRow);
  state->errorLimit = nullptr;
  state->rangeLimit = nullptr;
  state->errorRow = nullptr;
}

void ShrinkBox(QuantizerState* state, ColorBox* box) {
  ColorBox& b = *box;
  ShrinkAxis(&b.c0Low, &b.c0High, [&](int i0) { return PlaneOccupied0(state, b, i0); });
  ShrinkAxis(&b.c1Low, &b.c1High, [&](int i1) { return PlaneOccupied1(state, b, i1); });
  ShrinkAxis(&b.c2Low, &b.c2High, [&](int i2) { return PlaneOccupied2(state, b, i2); });

  // Cell size times component weight: 8 x 1, 4 x 3, 8 x 2.
  const int32_t d0 = 8 * (b.c0High - b.c0Low);
  const int32_t d1 = 12 * (b.c1High - b.c1Low);
  const int32_t d2 = 16 * (b.c2High - b.c2Low);
  b.volume = d0 * d0 + d1 * d1 + d2 * d2;

  // A count, not a test per cell: the compiler can take a row of cells at once.
  int32_t occupied = 0;
  for (int i0 = b.c0Low; i0 <= b.c0High; ++i0) {
    const HistogramPlane& plane = *state->histogram[i0];
    for (int i1 = b.c1Low; i1 <= b.c1High; ++i1) {
      const uint16_t* row = plane[i1];
      for (int i2 = b.c2Low; i2 <= b.c2High; ++i2) occupied += row[i2] != 0;
    }
  }
  b.colourCount = occupied;
}

int MedianCut(QuantizerState* state, ColorBox* boxes, int n, int maxColours) {
  while (n < maxColours) {
    // Early splits go by population of cells, later ones by size; the earliest box wins a tie.
    const bool byCount = 2 * n <= maxColours;
    ColorBox* chosen = nullptr;
    int32_t best = 0;
    for (int i = 0; i < n; ++i) {
      if (boxes[i].volume <= 0) continue;
      const int32_t value = byCount ? boxes[i].colourCount : boxes[i].volume;
      if (value > best) {
        best = value;
        chosen = &boxes[i];
      }
    }
    if (!chosen) break;

    ColorBox* added = &boxes[n];
    *added = *chosen;
    const int32_t length0 = 8 * (chosen->c0High - chosen->c0Low);
    const int32_t length1 = 12 * (chosen->c1High - chosen->c1Low);
    const int32_t length2 = 16 * (chosen->c2High - chosen->c2Low);
    int axis = 1;
    int32_t length = length1;
    if (length2 > length) {
      axis = 2;
      length = length2;
    }
    if (length0 > length) axis = 0;
    int32_t* low = axis == 0 ? &chosen->c0Low : axis == 1 ? &chosen->c1Low : &chosen->c2Low;
    int32_t* high = axis == 0 ? &chosen->c0High : axis == 1 ? &chosen->c1High : &chosen->c2High;
    int32_t* addedLow = axis == 0 ? &added->c0Low : axis == 1 ? &added->c1Low : &added->c2Low;
    const int32_t middle = (*low + *high) / 2;
    *high = middle;
    *addedLow = middle + 1;
    ShrinkBox(state, chosen);
    ShrinkBox(state, added);
    ++n;
  }
  return n;
}

int DesignPalette(QuantizerState* state, const uint8_t* pixels) {
  // Neighbouring pixels often fall into one cell, and each count then waits for the one before it
  // to be stored; four quarters of the image counted in turn make four such chains that overlap.
  // Saturating counts come out the same in any order.
  uint16_t* planes[kHistBins0];
  for (int i0 = 0; i0 < kHistBins0; ++i0) planes[i0] = &(*state->histogram[i0])[0][0];
  const auto count = [&planes](const uint8_t* p) {
    uint16_t& cell = planes[p[0] >> 3][(p[1] >> 2) * kHistBins2 + (p[2] >> 3)];
    if (cell != UINT16_MAX) ++cell;
  };
  const size_t pixelCount = size_t(state->mappingRows) * size_t(state->mappingWidth);
  const size_t quarter = pixelCount / 4;
  const uint8_t* p0 = pixels;
  const uint8_t* p1 = pixels + 3 * quarter;
  const uint8_t* p2 = pixels + 6 * quarter;
  const uint8_t* p3 = pixels + 9 * quarter;
  for (size_t k = 0; k < quarter; ++k, p0 += 3, p1 += 3, p2 += 3, p3 += 3) {
    count(p0);
    count(p1);
    count(p2);
    count(p3);
  }
  for (const uint8_t* end = pixels + 3 * pixelCount; p3 < end; p3 += 3) count(p3);

  const int maxColours = state->requestedColours;
  ColorBox* boxes = AllocZeroed<ColorBox>(state, size_t(maxColours));
  if (!boxes) return 1;
  boxes[0].c0Low = 0;
  boxes[0].c0High = kHistBins0 - 1;
  boxes[0].c1Low = 0;
  boxes[0].c1High = kHistBins1 - 1;
  boxes[0].c2Low = 0;
  boxes[0].c2High = kHistBins2 - 1;
  ShrinkBox(state, &boxes[0]);
  const int n = MedianCut(state, boxes, 1, maxColours);

  // Box means are summed wide: a box can hold up to 65535 x 65536 pixels.
  for (int i = 0; i < n; ++i) {
    const ColorBox& b = boxes[i];
    int64_t total = 0, sum0 = 0, sum1 = 0, sum2 = 0;
    for (int i0 = b.c0Low; i0 <= b.c0High; ++i0) {
      for (int i1 = b.c1Low; i1 <= b.c1High; ++i1) {
        for (int i2 = b.c2Low; i2 <= b.c2High; ++i2) {
          const int64_t count = Cell(state, i0, i1, i2);
          if (!count) continue;
          total += count;
          sum0 += count * (8 * i0 + 4);
          sum1 += count * (4 * i1 + 2);
          sum2 += count * (8 * i2 + 4);
        }
      }
    }
    if (total == 0) {
      FreeBlock(state->heap, boxes);
      return 1;
    }
    state->colourMap[0][i] = uint8_t((sum0 + total / 2) / total);
    state->colourMap[1][i] = uint8_t((sum1 + total / 2) / total);
    state->colourMap[2][i] = uint8_t((sum2 + total / 2) / total);
  }
  state->actualColours = n;
  FreeBlock(state->heap, boxes);
  return 0;
}

}  // namespace quorvane
