// Forward filters: the counterparts of the decoder's synthesis and interpolation of one level.
#pragma once

#include <cstdint>

#include "encoder/band_quantiser.h"

namespace quorvane {

// The region is the top-left a x b of a plane of 32-bit samples with the given row stride; a and b are
// even and at least 4, as for the decoder's filters. Samples must fit in 16 bits before and after,
// which holds for images centred on zero with up to 7 levels.

// Splits the region into its low band (top-left quarter, gain 2 vertically) and three detail bands,
// so that the decoder's SynthesizeLevel rebuilds it. Exact wherever the synthesis can express the
// samples: interior odd rows and columns always; an even column differs by at most 1 where its
// prediction residual is odd (the horizontal detail has half resolution), the first column by at most
// 2 and the first row by at most 1, the last two lines by what the end formulas' rounding allows.
void AnalyzeLevel(int32_t* plane, int64_t stride, int32_t a, int32_t b, int threads = 1);

// Fills the top-left quarter with the low band from which the decoder's InterpolateLevel best
// rebuilds the region (least squares through the interpolation, then rounded so that its halving
// rounds to nearest); the three detail quarters are cleared, since they are never coded.
void ReduceLevel(int32_t* plane, int64_t stride, int32_t a, int32_t b);

// Whole pyramid of one plane: levels finest first, the finest uncodedLevels of them reduced, the rest
// analysed. paddedWidth and paddedHeight are multiples of 2^levels.
// threads: how many threads may share each level's lines.
void ForwardTransform(int32_t* plane, int32_t paddedWidth, int32_t paddedHeight, int levels, int uncodedLevels,
                      int threads = 1);

// The quantisers of one level's three detail bands, for CorrectLevel's choice among the decoder's
// values, and where it records the levels chosen and the nominal values they stand for (planes of
// the plane's stride).
struct LevelQuantisers {
  BandQuantiser upperRight, lowerLeft, lowerRight;
  int8_t* levels;
  int16_t* nominal;
  // Where this plane holds 0 the detail stays 0 (an earlier pruning's zeros); null: none.
  const int8_t* zeros = nullptr;
};

// Closed loop, one level: the three detail quarters of the region (a x b, as AnalyzeLevel) chosen
// so that the decoder's SynthesizeLevel, given the low band decodedLow that the coarser levels
// really decode to (its top-left quarter, plane's stride), rebuilds target best. Writes the detail
// quarters of plane only. Without quantisers each detail is its nominal value or one either side;
// with them, the lower-left band's values are chosen among the decoder's values of three levels
// around the nominal one, the upper-right band's are quantised to the nearest level and the
// lower-right band's chosen against them.
void CorrectLevel(const int32_t* target, int64_t targetStride, const int16_t* decodedLow, int32_t* plane,
                  int64_t stride, int32_t a, int32_t b, int threads = 1, const LevelQuantisers* quantisers = nullptr);

}  // namespace quorvane
