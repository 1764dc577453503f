// The inverse colour map's box fill eight cells at a time, for processors with AVX2 (compiled for
// it through a target attribute); the same results as the plain form.
#include <climits>

#include "colour/colour_mapping_kernels.h"

#if defined(QUORVANE_AVX2_KERNELS)
#include <immintrin.h>
#endif

namespace quorvane {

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

}  // namespace quorvane
