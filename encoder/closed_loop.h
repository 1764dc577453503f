// Closed-loop transform: coefficients chosen against the decoder's own integer synthesis.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/band_quantiser.h"
#include "encoder/zero_tree_coder.h"
#include "memory/block_memory.h"

namespace quorvane {

// The C heap as a block heap, for the decoder's working blocks in the encoder: the encoder runs the
// decoder's filters and check decodes on several threads, which a process's default block heap
// (the platform's, in the module's test programs) need not allow.
const BlockHeap* ThreadSafeBlocks();

// Rebuilds the plane from its coefficients in place with the decoder's filters (levels finest last,
// the finest uncodedLevels interpolated), as the decoder does. False when a working buffer cannot
// be had.
bool SynthesisePlane(std::vector<int16_t>& plane, int32_t paddedWidth, int32_t paddedHeight, int levels,
                     int uncodedLevels);

// The forward transform of samples (paddedHeight rows of paddedWidth) in closed loop: the open-loop
// pyramid, then from the coarsest level on each level's details chosen (CorrectLevel) against the
// low band the decoder really rebuilds from the levels above. Returns whichever of the closed-loop
// and open-loop coefficients the decoder rebuilds nearer to the samples over the shown width x height.
std::vector<int16_t> ClosedLoopTransform(const std::vector<int16_t>& samples, int32_t paddedWidth,
                                         int32_t paddedHeight, int32_t width, int32_t height, int levels,
                                         int uncodedLevels, int threads);

// The open-loop pyramid of a plane, kept for quantisation in closed loop: each coded level's input
// (the target its details are chosen against) and the coarsest band, at the plane's positions.
struct ClosedLoopPyramid {
  int32_t paddedWidth = 0, paddedHeight = 0;
  int levels = 0, uncodedLevels = 0;
  std::vector<std::vector<int32_t>> targets;  // per coded level i (0 coarsest): its a x b input
  std::vector<int32_t> coarsest;              // the plane after the open-loop analysis (its low band used)
};

ClosedLoopPyramid MakeClosedLoopPyramid(const std::vector<int16_t>& samples, int32_t paddedWidth,
                                        int32_t paddedHeight, int levels, int uncodedLevels, int threads);

// Quantises a plane in closed loop: the coarsest band first, then level by level the details chosen
// among the decoder's values of the levels around their nominal values, against the low band that
// the decoder rebuilds from the levels already quantised, so that what a coarse band's step loses
// is carried by the finer levels and the decoder's rounding is met where the steps allow.
// quantisers[b] is the quantiser of band b. levels receives the plane's levels (the decoder's
// coefficient layout), nominal the value each level was chosen for. With zeros, a detail level that
// is 0 there stays 0 (a pruning's result kept through a second pass). False when a working buffer
// of the decoder's synthesis cannot be had.
bool QuantiseInClosedLoop(const ClosedLoopPyramid& pyramid, const BandQuantiser quantisers[],
                          std::vector<int8_t>* levels, std::vector<int16_t>* nominal, int threads,
                          const std::vector<int8_t>* zeros = nullptr);

}  // namespace quorvane
