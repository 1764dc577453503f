// Closed-loop transform: coefficients chosen against the decoder's own integer synthesis.
#pragma once

#include <cstdint>
#include <vector>

#include "memory/block_memory.h"

namespace quorvane {

// The C heap for the decoder's working blocks, for the length of a scope: the encoder runs the
// decoder's filters and check decodes on several threads, which a process's default block heap
// (the platform's, in the module's test programs) need not allow.
class ThreadSafeBlocks {
 public:
  ThreadSafeBlocks();

 private:
  BlockHeapScope scope_;
};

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

}  // namespace quorvane
