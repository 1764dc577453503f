// The inverse colour map's candidate search (four colours at a time) and box fill (four cells at a
// time) with SSE2, where the compiler targets it; the same results as the plain forms.
#include <algorithm>
#include <climits>
#include <cstring>

#include "colour/colour_mapping_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {

#if defined(__SSE2__)
namespace {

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
      std::memcpy(&four, state->colourMap[k] + i, 4);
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

}  // namespace

int FindCandidateColorsSse2(const QuantizerState* state, int low0, int low1, int low2, uint8_t* candidates) {
  int32_t least[kMaxColours];
  int done = 0;
  const int32_t vectorMinmax = BoxDistancesSse2(state, state->actualColours, low0, low1, low2, least, &done);
  const int32_t minmax =
      std::min(vectorMinmax, BoxDistancesPlain(state, done, state->actualColours, low0, low1, low2, least));
  // Every colour is written and only the candidates move the end on: no guess per colour.
  int count = 0;
  for (int i = 0; i < state->actualColours; ++i) {
    candidates[count] = uint8_t(i);
    count += least[i] <= minmax;
  }
  return count;
}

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
#endif  // __SSE2__

}  // namespace quorvane
