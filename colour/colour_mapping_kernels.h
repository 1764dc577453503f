// The colour mapping's kernels: the inverse colour map's candidate search and box fill, their
// dispatch table (plain, SSE2, AVX2; chosen from the CPU mask, cpu/kernel_dispatch.h) and what the
// per-set files share (pixel_mapping.cpp: the plain forms and the table; pixel_mapping_sse2.cpp,
// pixel_mapping_avx2.cpp).
#pragma once

#include <cstdint>

#include "colour/quantizer_state.h"
#include "cpu/cpu_features.h"

namespace quorvane {

// Update boxes: 4 x 8 x 4 cells, so 8 x 8 x 8 of them cover the histogram.
inline constexpr int kBoxShift0 = 2, kBoxShift1 = 3, kBoxShift2 = 2;
inline constexpr int kBoxCells0 = 1 << kBoxShift0, kBoxCells1 = 1 << kBoxShift1, kBoxCells2 = 1 << kBoxShift2;
// From the centre of a box's first cell to the centre of its last one.
inline constexpr int kBoxSpan0 = 8 * (kBoxCells0 - 1), kBoxSpan1 = 4 * (kBoxCells1 - 1), kBoxSpan2 = 8 * (kBoxCells2 - 1);
inline constexpr int kWeight0 = 1, kWeight1 = 3, kWeight2 = 2;

// The squared weighted distances from colour component x to the nearest and farthest point of
// [low, high] along one axis.
inline void AxisDistances(int x, int low, int high, int weight, int32_t* nearest, int32_t* farthest) {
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

// One candidate's squared distance from the centre of an update box's first cell and the first
// differences along each axis; from cell centre to cell centre each difference grows by a constant
// (128, 288 and 512).
struct CellSteps {
  int32_t distance, step0, step1, step2;
  CellSteps(const QuantizerState* state, int colour, int low0, int low1, int low2) {
    const int32_t d0 = low0 - state->colourMap[0][colour];
    const int32_t d1 = kWeight1 * (low1 - state->colourMap[1][colour]);
    const int32_t d2 = kWeight2 * (low2 - state->colourMap[2][colour]);
    distance = d0 * d0 + d1 * d1 + d2 * d2;
    step0 = 16 * d0 + 64;
    step1 = 24 * d1 + 144;
    step2 = 32 * d2 + 256;
  }
};


struct ColourMappingKernels {
  int (*findCandidateColors)(const QuantizerState* state, int low0, int low1, int low2, uint8_t* candidates);
  void (*nearestInBox)(const QuantizerState* state, int low0, int low1, int low2, const uint8_t* candidates,
                       int candidateCount, uint8_t* bestColour);
};
// The table a CPU mask allows (0: the plain references), and that of the current mask.
const ColourMappingKernels& ColourMappingKernelsFor(uint32_t cpuMask);
const ColourMappingKernels& ColourMapping();

// The per-set forms (the plain ones are declared in quantizer_state.h).
int32_t BoxDistancesPlain(const QuantizerState* state, int from, int to, int low0, int low1, int low2,
                          int32_t* least);
#if defined(__SSE2__)
int FindCandidateColorsSse2(const QuantizerState* state, int low0, int low1, int low2, uint8_t* candidates);
void NearestInBoxSse2(const QuantizerState* state, int low0, int low1, int low2, const uint8_t* candidates,
                      int candidateCount, uint8_t* bestColour);
#endif
#if defined(QUORVANE_AVX2_KERNELS)
void NearestInBoxAvx2(const QuantizerState* state, int low0, int low1, int low2, const uint8_t* candidates,
                      int candidateCount, uint8_t* bestColour);
#endif

}  // namespace quorvane
