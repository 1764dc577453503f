// The quantizer's second pass: pixels to palette indices through a lazily filled inverse colour map,
// plainly or with Floyd-Steinberg dithering along a serpentine scan; the candidate search and the
// box fill in their plain forms (the references) and their dispatch table.
//
// A cell's index is the palette colour nearest its centre (weights 1 : 3 : 2, lowest index on ties).
// The map is filled one update box of 4 x 8 x 4 cells at a time, the first time a pixel reaches it;
// a box's search is limited to the colours that can be nearest somewhere inside it.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "colour/colour_mapping_kernels.h"
#include "colour/quantizer_state.h"
#include "cpu/cpu_features.h"
#include "cpu/kernel_dispatch.h"

namespace quorvane {

namespace {


uint16_t& Cell(QuantizerState* state, int i0, int i1, int i2) { return (*state->histogram[i0])[i1][i2]; }


// The histogram planes and colour-map arrays in locals, so that the mapping loops keep them in
// registers; FillInverseMapBox writes through the same plane pointers.
struct MapView {
  uint16_t* planes[kHistBins0];
  const uint8_t* colour[3];
  explicit MapView(const QuantizerState* state) {
    for (int i0 = 0; i0 < kHistBins0; ++i0) planes[i0] = &(*state->histogram[i0])[0][0];
    for (int k = 0; k < 3; ++k) colour[k] = state->colourMap[k];
  }
  uint16_t& CellOf(int a0, int a1, int a2) const { return planes[a0 >> 3][(a1 >> 2) * kHistBins2 + (a2 >> 3)]; }
};

// Plain mapping: every pixel of one cell gets the cell's index.
void MapPlain(QuantizerState* state, const uint8_t* pixels, uint8_t* indices) {
  const MapView view(state);
  const size_t count = size_t(state->mappingWidth) * size_t(state->mappingRows);
  for (size_t n = 0; n < count; ++n, pixels += 3) {
    uint16_t& cell = view.CellOf(pixels[0], pixels[1], pixels[2]);
    if (cell == 0) FillInverseMapBox(state, pixels[0] >> 3, pixels[1] >> 2, pixels[2] >> 3);
    indices[n] = uint8_t(cell - 1);
  }
}

// value limited to 0..255: what the range-limit table holds for -255..510.
inline int Clamp255(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

// With a full palette most rounded error sums lie within -15 to 15. Measured on the test pictures:
// decoded ones on 256 colours map 3 to 4 % faster with the branch, while a sharp photograph on 64
// or 128 colours maps 6 to 9 % slower and on 16 colours 20 % slower, so only a full palette takes it.
constexpr int32_t kSmallErrorColours = 256;

// A dithered component is a pixel's component plus a limited error, -32 to 287 before it is clamped.
constexpr int kDitheredLow = -32, kDitheredHigh = 255 + 32;

// The histogram plane of every dithered component 0 before its clamp: the plane is found in one
// load from the unclamped sum, and the clamp and shift leave the pixel's dependency chain.
struct DitheredPlanes {
  uint16_t* plane[kDitheredHigh - kDitheredLow + 1];
  explicit DitheredPlanes(const MapView& view) {
    for (int v = kDitheredLow; v <= kDitheredHigh; ++v) plane[v - kDitheredLow] = view.planes[Clamp255(v) >> 3];
  }
  uint16_t* Of(intptr_t unclamped) const { return plane[unclamped - kDitheredLow]; }
};

// The limited error of a rounded sum. The table leaves -15 to 15 as they are; with a large palette
// nearly every sum is that small, and those then skip the table load on the pixel-to-pixel chain
// behind a branch the processor predicts (with few colours the branch would fail too often).
template <bool kSmallErrors>
inline intptr_t Limited(const int32_t* errorLimit, intptr_t sum) {
  if (kSmallErrors && __builtin_expect(uintptr_t(sum + 15) <= 30, 1)) return sum;
  return errorLimit[sum];
}

// One dithered row walked in direction kStep; error points at the entry of the column before the
// first pixel. Returns the entry of the last pixel's column.
template <int kStep, bool kSmallErrors>
int16_t* DitherRow(QuantizerState* state, const MapView& view, const DitheredPlanes& planes, const uint8_t* in,
                   uint8_t* out, int16_t* error, int32_t width) {
  // Sums and indices are pointer-wide, so that no index on the pixel-to-pixel chain waits for a sign
  // extension; the colour arrays are reached from the cell's value (index + 1) directly.
  const int32_t* errorLimit = state->errorLimit;
  const uint8_t* colour0 = view.colour[0] - 1;
  const uint8_t* colour1 = view.colour[1] - 1;
  const uint8_t* colour2 = view.colour[2] - 1;
  intptr_t cur0 = 0, cur1 = 0, cur2 = 0;
  intptr_t below0 = 0, below1 = 0, below2 = 0;
  intptr_t belowPrev0 = 0, belowPrev1 = 0, belowPrev2 = 0;
  for (int32_t x = 0; x < width; ++x) {
    int16_t* next = error + 3 * kStep;  // the current pixel's own column
    const intptr_t v0 = Limited<kSmallErrors>(errorLimit, (cur0 + next[0] + 8) >> 4) + in[0];
    const intptr_t a0 = Clamp255(int(v0));
    const intptr_t a1 = Clamp255(int(Limited<kSmallErrors>(errorLimit, (cur1 + next[1] + 8) >> 4) + in[1]));
    const intptr_t a2 = Clamp255(int(Limited<kSmallErrors>(errorLimit, (cur2 + next[2] + 8) >> 4) + in[2]));
    uint16_t& cell = planes.Of(v0)[(a1 >> 2) * kHistBins2 + (a2 >> 3)];
    if (cell == 0) FillInverseMapBox(state, int(a0 >> 3), int(a1 >> 2), int(a2 >> 3));
    const uintptr_t entry = cell;  // index + 1
    *out = uint8_t(entry - 1);
    const intptr_t e0 = a0 - colour0[entry];
    const intptr_t e1 = a1 - colour1[entry];
    const intptr_t e2 = a2 - colour2[entry];
    error[0] = int16_t(belowPrev0 + 3 * e0);
    error[1] = int16_t(belowPrev1 + 3 * e1);
    error[2] = int16_t(belowPrev2 + 3 * e2);
    belowPrev0 = below0 + 5 * e0;
    belowPrev1 = below1 + 5 * e1;
    belowPrev2 = below2 + 5 * e2;
    below0 = e0;
    below1 = e1;
    below2 = e2;
    cur0 = 7 * e0;
    cur1 = 7 * e1;
    cur2 = 7 * e2;
    error = next;
    in += 3 * kStep;
    out += kStep;
  }
  error[0] = int16_t(belowPrev0);
  error[1] = int16_t(belowPrev1);
  error[2] = int16_t(belowPrev2);
  return error;
}

// Floyd-Steinberg mapping. The error row carries, per column, the sums sent to the next row; the
// running sums cur/below/belowPrev carry what the pixels of this row send ahead and below.
// Bounds: a pixel's error is within +-255, so an error-row entry (1 + 5 + 3 of them) fits 16 bits
// and a rounded sum (7 + 9 of them, in sixteenths) stays within the error-limit table's -255..255.
void MapDithered(QuantizerState* state, const uint8_t* pixels, uint8_t* indices) {
  const MapView view(state);
  const DitheredPlanes planes(view);
  const bool smallErrors = state->actualColours >= kSmallErrorColours;
  const int32_t width = state->mappingWidth;
  for (int32_t r = 0; r < state->mappingRows; ++r) {
    const uint8_t* in = pixels + 3 * size_t(width) * size_t(r);
    uint8_t* out = indices + size_t(width) * size_t(r);
    if (state->oddRow) {
      state->oddRow = 0;
      int16_t* last = state->errorRow + 3 * (size_t(width) + 1);
      const uint8_t* first = in + 3 * (size_t(width) - 1);
      if (smallErrors)
        DitherRow<-1, true>(state, view, planes, first, out + width - 1, last, width);
      else
        DitherRow<-1, false>(state, view, planes, first, out + width - 1, last, width);
    } else {
      state->oddRow = 1;
      if (smallErrors)
        DitherRow<1, true>(state, view, planes, in, out, state->errorRow, width);
      else
        DitherRow<1, false>(state, view, planes, in, out, state->errorRow, width);
    }
  }
}

}  // namespace


// For each of the 128 cells of the update box with low corner (low0, low1, low2), the candidate at
// the smallest distance from its centre, the earliest candidate among equals; cells in order
// component 0, 1, 2 (innermost). Squared distances step from cell centre to cell centre by
// differences: along component 0 the centres are 8 apart (weight 1), along 1 they are 4 apart
// (weight 3), along 2 8 apart (weight 2).
void NearestInBoxPlain(const QuantizerState* state, int low0, int low1, int low2, const uint8_t* candidates,
                       int candidateCount, uint8_t* bestColour) {
  int32_t bestDistance[kBoxCells0 * kBoxCells1 * kBoxCells2];
  for (int32_t& d : bestDistance) d = INT32_MAX;
  std::memset(bestColour, 0, sizeof bestDistance / sizeof bestDistance[0]);
  for (int c = 0; c < candidateCount; ++c) {
    const int colour = candidates[c];
    const CellSteps start(state, colour, low0, low1, low2);
    int32_t distance0 = start.distance;
    int32_t step0 = start.step0;
    int cell = 0;
    for (int b0 = 0; b0 < kBoxCells0; ++b0) {
      int32_t distance1 = distance0;
      int32_t step1 = start.step1;
      for (int b1 = 0; b1 < kBoxCells1; ++b1) {
        int32_t distance2 = distance1;
        int32_t step2 = start.step2;
        for (int b2 = 0; b2 < kBoxCells2; ++b2, ++cell) {
          if (distance2 < bestDistance[cell]) {
            bestDistance[cell] = distance2;
            bestColour[cell] = uint8_t(colour);
          }
          distance2 += step2;
          step2 += 512;
        }
        distance1 += step1;
        step1 += 288;
      }
      distance0 += step0;
      step0 += 128;
    }
  }
}

// Least distances of colours from..to-1 to the box into least; returns the smallest greatest one.
int32_t BoxDistancesPlain(const QuantizerState* state, int from, int to, int low0, int low1, int low2,
                          int32_t* least) {
  const int high0 = low0 + kBoxSpan0, high1 = low1 + kBoxSpan1, high2 = low2 + kBoxSpan2;
  int32_t minmax = INT32_MAX;
  for (int i = from; i < to; ++i) {
    int32_t near0, far0, near1, far1, near2, far2;
    AxisDistances(state->colourMap[0][i], low0, high0, kWeight0, &near0, &far0);
    AxisDistances(state->colourMap[1][i], low1, high1, kWeight1, &near1, &far1);
    AxisDistances(state->colourMap[2][i], low2, high2, kWeight2, &near2, &far2);
    least[i] = near0 + near1 + near2;
    const int32_t greatest = far0 + far1 + far2;
    if (greatest < minmax) minmax = greatest;
  }
  return minmax;
}

int FindCandidateColorsPlain(const QuantizerState* state, int low0, int low1, int low2, uint8_t* candidates) {
  int32_t least[kMaxColours];
  const int32_t minmax = BoxDistancesPlain(state, 0, state->actualColours, low0, low1, low2, least);
  int count = 0;
  for (int i = 0; i < state->actualColours; ++i)
    if (least[i] <= minmax) candidates[count++] = uint8_t(i);
  return count;
}


namespace {
constexpr ColourMappingKernels kPlainMapping = {FindCandidateColorsPlain, NearestInBoxPlain};
#if defined(__SSE2__)
constexpr ColourMappingKernels kSse2Mapping = {FindCandidateColorsSse2, NearestInBoxSse2};
#endif
#if defined(QUORVANE_AVX2_KERNELS)
constexpr ColourMappingKernels kAvx2Mapping = {FindCandidateColorsSse2, NearestInBoxAvx2};
#endif
constexpr KernelLevel<ColourMappingKernels> kMappingLevels[] = {
#if defined(QUORVANE_AVX2_KERNELS)
    {kCpuAvx2 | kCpuSse2, &kAvx2Mapping},
#endif
#if defined(__SSE2__)
    {kCpuSse2, &kSse2Mapping},
#endif
    {0, &kPlainMapping},
};
}  // namespace

const ColourMappingKernels& ColourMappingKernelsFor(uint32_t cpuMask) { return ChooseKernels(kMappingLevels, cpuMask); }
const ColourMappingKernels& ColourMapping() { return ColourMappingKernelsFor(CpuFeatures()); }

int FindCandidateColors(const QuantizerState* state, int low0, int low1, int low2, uint8_t* candidates) {
  return ColourMapping().findCandidateColors(state, low0, low1, low2, candidates);
}

void NearestInBox(const QuantizerState* state, int low0, int low1, int low2, const uint8_t* candidates,
                  int candidateCount, uint8_t* bestColour) {
  ColourMapping().nearestInBox(state, low0, low1, low2, candidates, candidateCount, bestColour);
}

void FillInverseMapBox(QuantizerState* state, int i0, int i1, int i2) {
  const int first0 = (i0 >> kBoxShift0) << kBoxShift0;
  const int first1 = (i1 >> kBoxShift1) << kBoxShift1;
  const int first2 = (i2 >> kBoxShift2) << kBoxShift2;
  const int low0 = 8 * first0 + 4, low1 = 4 * first1 + 2, low2 = 8 * first2 + 4;

  uint8_t candidates[kMaxColours];
  const int candidateCount = FindCandidateColors(state, low0, low1, low2, candidates);

  uint8_t bestColour[kBoxCells0][kBoxCells1][kBoxCells2];
  NearestInBox(state, low0, low1, low2, candidates, candidateCount, &bestColour[0][0][0]);
  for (int b0 = 0; b0 < kBoxCells0; ++b0)
    for (int b1 = 0; b1 < kBoxCells1; ++b1)
      for (int b2 = 0; b2 < kBoxCells2; ++b2)
        Cell(state, first0 + b0, first1 + b1, first2 + b2) = uint16_t(bestColour[b0][b1][b2] + 1);
}

void MapPixels(QuantizerState* state, const uint8_t* pixels, uint8_t* indices) {
  for (int i0 = 0; i0 < kHistBins0; ++i0) std::memset(state->histogram[i0], 0, sizeof(HistogramPlane));
  if (state->ditherMode == kDitherNone) {
    MapPlain(state, pixels, indices);
  } else {
    MapDithered(state, pixels, indices);
  }
}

}  // namespace quorvane
