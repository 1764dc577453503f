// The quantizer's second pass: pixels to palette indices through a lazily filled inverse colour map,
// plainly or with Floyd-Steinberg dithering along a serpentine scan.
//
// A cell's index is the palette colour nearest its centre (weights 1 : 3 : 2, lowest index on ties).
// The map is filled one update box of 4 x 8 x 4 cells at a time, the first time a pixel reaches it;
// a box's search is limited to the colours that can be nearest somewhere inside it.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "colour/quantizer_state.h"
#include "cpu/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(QUORVANE_AVX2_KERNELS)
#include <immintrin.h>
#endif

namespace quorvane {

namespace {

// Update boxes: 4 x 8 x 4 cells, so 8 x 8 x 8 of them cover the histogram.
constexpr int kBoxShift0 = 2, kBoxShift1 = 3, kBoxShift2 = 2;
constexpr int kBoxCells0 = 1 << kBoxShift0, kBoxCells1 = 1 << kBoxShift1, kBoxCells2 = 1 << kBoxShift2;
// From the centre of a box's first cell to the centre of its last one.
constexpr int kBoxSpan0 = 8 * (kBoxCells0 - 1), kBoxSpan1 = 4 * (kBoxCells1 - 1), kBoxSpan2 = 8 * (kBoxCells2 - 1);
constexpr int kWeight0 = 1, kWeight1 = 3, kWeight2 = 2;

uint16_t& Cell(QuantizerState* state, int i0, int i1, int i2) { return (*state->histogram[i0])[i1][i2]; }

// The squared weighted distances from colour component x to the nearest and farthest point of
// [low, high] along one axis.
void AxisDistances(int x, int low, int high, int weight, int32_t* nearest, int32_t* farthest) {
  const auto square = [weight](int d) { return (weight * d) * (weight * d); };
  if (x < low) {
    *nearest = square(x - low);
    *farthest = square(x - high);
  } else if (x > high) {
    *nearest = square(x - high);
    *farthest = square(x - low);
  } else {
    *nearest = 0;
    *farthest = x <= (low + high) / 2 ? square(x - high) : square(x - low);
  }
}

// The histogram planes and colour-map arrays in locals, so that the mapping loops keep them in
// registers; FillInverseMapBox writes through the same plane pointers.
struct MapView {
  uint16_t* planes[kHistBins0];
  const uint8_t* colour[3];
  explicit MapView(const QuantizerState* state) {
    for (int i0 = 0; i0 < kHistBins0; ++i0) planes[i0] = &(*state->histogram[i0])[0][0];
    for (int k = 0; k < 3; ++k) colour[k] = state->colorMap[k];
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
  const bool smallErrors = state->actualColors >= kSmallErrorColours;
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

namespace {

// One candidate's squared distance from the centre of an update box's first cell and the first
// differences along each axis; from cell centre to cell centre each difference grows by a constant
// (128, 288 and 512).
struct CellSteps {
  int32_t distance, step0, step1, step2;
  CellSteps(const QuantizerState* state, int colour, int low0, int low1, int low2) {
    const int32_t d0 = low0 - state->colorMap[0][colour];
    const int32_t d1 = kWeight1 * (low1 - state->colorMap[1][colour]);
    const int32_t d2 = kWeight2 * (low2 - state->colorMap[2][colour]);
    distance = d0 * d0 + d1 * d1 + d2 * d2;
    step0 = 16 * d0 + 64;
    step1 = 24 * d1 + 144;
    step2 = 32 * d2 + 256;
  }
};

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

#if defined(__SSE2__)
// The same with the four cells along component 2 side by side: their distances are distance1 plus
// 0, step2, 2 step2 + 512 and 3 step2 + 1536.
void NearestInBoxSse2(const QuantizerState* state, int low0, int low1, int low2, const uint8_t* candidates,
                      int candidateCount, uint8_t* bestColour) {
  static_assert(kBoxCells2 == 4, "one vector per row of cells");
  __m128i bestDistance[kBoxCells0 * kBoxCells1];
  __m128i best[kBoxCells0 * kBoxCells1];
  for (int r = 0; r < kBoxCells0 * kBoxCells1; ++r) {
    bestDistance[r] = _mm_set1_epi32(INT32_MAX);
    best[r] = _mm_setzero_si128();
  }
  const __m128i lanes = _mm_set_epi32(3, 2, 1, 0);
  const __m128i bends = _mm_set_epi32(1536, 512, 0, 0);
  for (int c = 0; c < candidateCount; ++c) {
    const int colour = candidates[c];
    const CellSteps start(state, colour, low0, low1, low2);
    // lanes * step2 without a 32-bit multiply: step2 in lanes 1 to 3, doubled in 2, tripled in 3.
    const __m128i s = _mm_set1_epi32(start.step2);
    const __m128i alongRow = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(s, _mm_cmpgt_epi32(lanes, _mm_setzero_si128())),
                                                        _mm_and_si128(s, _mm_cmpgt_epi32(lanes, _mm_set1_epi32(1)))),
                                          _mm_add_epi32(_mm_and_si128(s, _mm_cmpgt_epi32(lanes, _mm_set1_epi32(2))), bends));
    const __m128i id = _mm_set1_epi32(colour);
    int32_t distance0 = start.distance;
    int32_t step0 = start.step0;
    int r = 0;
    for (int b0 = 0; b0 < kBoxCells0; ++b0) {
      int32_t distance1 = distance0;
      int32_t step1 = start.step1;
      for (int b1 = 0; b1 < kBoxCells1; ++b1, ++r) {
        const __m128i distance = _mm_add_epi32(_mm_set1_epi32(distance1), alongRow);
        const __m128i closer = _mm_cmplt_epi32(distance, bestDistance[r]);
        bestDistance[r] = _mm_or_si128(_mm_and_si128(closer, distance), _mm_andnot_si128(closer, bestDistance[r]));
        best[r] = _mm_or_si128(_mm_and_si128(closer, id), _mm_andnot_si128(closer, best[r]));
        distance1 += step1;
        step1 += 288;
      }
      distance0 += step0;
      step0 += 128;
    }
  }
  for (int r = 0; r < kBoxCells0 * kBoxCells1; ++r) {
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(best[r], best[r]), _mm_setzero_si128());
    const int32_t four = _mm_cvtsi128_si32(bytes);
    std::memcpy(bestColour + 4 * r, &four, 4);
  }
}
#endif

#if defined(QUORVANE_AVX2_KERNELS)
// The same with two rows of four cells side by side, where the processor has AVX2: the second row's
// distances are the first's plus step1.
__attribute__((target("avx2"))) void NearestInBoxAvx2(const QuantizerState* state, int low0, int low1, int low2,
                                                      const uint8_t* candidates, int candidateCount,
                                                      uint8_t* bestColour) {
  static_assert(kBoxCells2 == 4 && kBoxCells1 % 2 == 0, "two rows of cells per vector");
  constexpr int kPairs = kBoxCells0 * kBoxCells1 / 2;
  __m256i bestDistance[kPairs];
  __m256i best[kPairs];
  for (int r = 0; r < kPairs; ++r) {
    bestDistance[r] = _mm256_set1_epi32(INT32_MAX);
    best[r] = _mm256_setzero_si256();
  }
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
  const __m256i bends = _mm256_setr_epi32(0, 0, 512, 1536, 0, 0, 512, 1536);
  const __m256i secondRow = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
  for (int c = 0; c < candidateCount; ++c) {
    const int colour = candidates[c];
    const CellSteps start(state, colour, low0, low1, low2);
    const __m256i alongRow = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(start.step2), lanes), bends);
    const __m256i id = _mm256_set1_epi32(colour);
    int32_t distance0 = start.distance;
    int32_t step0 = start.step0;
    int r = 0;
    for (int b0 = 0; b0 < kBoxCells0; ++b0) {
      int32_t distance1 = distance0;
      int32_t step1 = start.step1;
      for (int b1 = 0; b1 < kBoxCells1; b1 += 2, ++r) {
        const __m256i rows = _mm256_add_epi32(_mm256_set1_epi32(distance1),
                                              _mm256_and_si256(_mm256_set1_epi32(step1), secondRow));
        const __m256i distance = _mm256_add_epi32(rows, alongRow);
        const __m256i closer = _mm256_cmpgt_epi32(bestDistance[r], distance);
        bestDistance[r] = _mm256_blendv_epi8(bestDistance[r], distance, closer);
        best[r] = _mm256_blendv_epi8(best[r], id, closer);
        distance1 += 2 * step1 + 288;
        step1 += 576;
      }
      distance0 += step0;
      step0 += 128;
    }
  }
  for (int r = 0; r < kPairs; ++r) {
    alignas(32) int32_t eight[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(eight), best[r]);
    for (int k = 0; k < 8; ++k) bestColour[8 * r + k] = uint8_t(eight[k]);
  }
}
#endif

std::vector<NearestInBoxForm> NearestInBoxVectorForms() {
  std::vector<NearestInBoxForm> forms;
#if defined(__SSE2__)
  const uint32_t have = CpuFeatures();
  if (have & kCpuSse2) forms.push_back(NearestInBoxSse2);
#if defined(QUORVANE_AVX2_KERNELS)
  if (have & kCpuAvx2) forms.push_back(NearestInBoxAvx2);
#endif
#endif
  return forms;
}

void NearestInBox(const QuantizerState* state, int low0, int low1, int low2, const uint8_t* candidates,
                  int candidateCount, uint8_t* bestColour) {
#if defined(__SSE2__)
#if defined(QUORVANE_AVX2_KERNELS)
  static const NearestInBoxForm fastest = (CpuFeatures() & kCpuAvx2)   ? NearestInBoxAvx2
                                          : (CpuFeatures() & kCpuSse2) ? NearestInBoxSse2
                                                                       : NearestInBoxPlain;
#else
  static const NearestInBoxForm fastest = (CpuFeatures() & kCpuSse2) ? NearestInBoxSse2 : NearestInBoxPlain;
#endif
  fastest(state, low0, low1, low2, candidates, candidateCount, bestColour);
#else
  NearestInBoxPlain(state, low0, low1, low2, candidates, candidateCount, bestColour);
#endif
}

namespace {

// Least distances of colours from..to-1 to the box into least; returns the smallest greatest one.
int32_t BoxDistancesPlain(const QuantizerState* state, int from, int to, int low0, int low1, int low2,
                          int32_t* least) {
  const int high0 = low0 + kBoxSpan0, high1 = low1 + kBoxSpan1, high2 = low2 + kBoxSpan2;
  int32_t minmax = INT32_MAX;
  for (int i = from; i < to; ++i) {
    int32_t near0, far0, near1, far1, near2, far2;
    AxisDistances(state->colorMap[0][i], low0, high0, kWeight0, &near0, &far0);
    AxisDistances(state->colorMap[1][i], low1, high1, kWeight1, &near1, &far1);
    AxisDistances(state->colorMap[2][i], low2, high2, kWeight2, &near2, &far2);
    least[i] = near0 + near1 + near2;
    const int32_t greatest = far0 + far1 + far2;
    if (greatest < minmax) minmax = greatest;
  }
  return minmax;
}

#if defined(__SSE2__)
// Four colours at a time. Weighted differences are at most 3 x 255, so each is squared exactly by
// pmaddwd on a 16-bit lane beside a zero. Along one axis the nearest point is low or high when x is
// outside [low, high], else x itself; the farthest is high when x <= middle, else low.
inline void AxisSse2(__m128i x, int low, int high, int weight, __m128i* nearSum, __m128i* farSum) {
  const __m128i w = _mm_set1_epi32(weight);
  const __m128i toLow = _mm_madd_epi16(_mm_mullo_epi16(_mm_sub_epi32(x, _mm_set1_epi32(low)), w),
                                       _mm_mullo_epi16(_mm_sub_epi32(x, _mm_set1_epi32(low)), w));
  const __m128i toHigh = _mm_madd_epi16(_mm_mullo_epi16(_mm_sub_epi32(x, _mm_set1_epi32(high)), w),
                                        _mm_mullo_epi16(_mm_sub_epi32(x, _mm_set1_epi32(high)), w));
  const __m128i below = _mm_cmplt_epi32(x, _mm_set1_epi32(low));
  const __m128i above = _mm_cmpgt_epi32(x, _mm_set1_epi32(high));
  const __m128i upperHalf = _mm_cmpgt_epi32(x, _mm_set1_epi32((low + high) / 2));
  *nearSum = _mm_add_epi32(*nearSum, _mm_or_si128(_mm_and_si128(below, toLow), _mm_and_si128(above, toHigh)));
  *farSum = _mm_add_epi32(*farSum, _mm_or_si128(_mm_and_si128(upperHalf, toLow), _mm_andnot_si128(upperHalf, toHigh)));
}

int32_t BoxDistancesSse2(const QuantizerState* state, int count, int low0, int low1, int low2, int32_t* least,
                         int* done) {
  const int high0 = low0 + kBoxSpan0, high1 = low1 + kBoxSpan1, high2 = low2 + kBoxSpan2;
  __m128i minmax = _mm_set1_epi32(INT32_MAX);
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128i component[3];
    for (int k = 0; k < 3; ++k) {
      int32_t four;
      std::memcpy(&four, state->colorMap[k] + i, 4);
      component[k] = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
    }
    __m128i nearSum = zero, farSum = zero;
    AxisSse2(component[0], low0, high0, kWeight0, &nearSum, &farSum);
    AxisSse2(component[1], low1, high1, kWeight1, &nearSum, &farSum);
    AxisSse2(component[2], low2, high2, kWeight2, &nearSum, &farSum);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(least + i), nearSum);
    const __m128i smaller = _mm_cmplt_epi32(farSum, minmax);
    minmax = _mm_or_si128(_mm_and_si128(smaller, farSum), _mm_andnot_si128(smaller, minmax));
  }
  int32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), minmax);
  *done = i;
  return std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
}
#endif

}  // namespace

int FindCandidateColorsPlain(const QuantizerState* state, int low0, int low1, int low2, uint8_t* candidates) {
  int32_t least[kMaxColours];
  const int32_t minmax = BoxDistancesPlain(state, 0, state->actualColors, low0, low1, low2, least);
  int count = 0;
  for (int i = 0; i < state->actualColors; ++i)
    if (least[i] <= minmax) candidates[count++] = uint8_t(i);
  return count;
}

int FindCandidateColors(const QuantizerState* state, int low0, int low1, int low2, uint8_t* candidates) {
#if defined(__SSE2__)
  static const bool vector = (CpuFeatures() & kCpuSse2) != 0;
  if (!vector) return FindCandidateColorsPlain(state, low0, low1, low2, candidates);
  int32_t least[kMaxColours];
  int done = 0;
  const int32_t vectorMinmax = BoxDistancesSse2(state, state->actualColors, low0, low1, low2, least, &done);
  const int32_t minmax =
      std::min(vectorMinmax, BoxDistancesPlain(state, done, state->actualColors, low0, low1, low2, least));
  // Every colour is written and only the candidates move the end on: no guess per colour.
  int count = 0;
  for (int i = 0; i < state->actualColors; ++i) {
    candidates[count] = uint8_t(i);
    count += least[i] <= minmax;
  }
  return count;
#else
  return FindCandidateColorsPlain(state, low0, low1, low2, candidates);
#endif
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
