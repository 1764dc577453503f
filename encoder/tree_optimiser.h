// Rate-distortion choice of the detail levels of one plane: each coefficient may step toward zero and
// each subtree may become a zero tree where that saves more rate than it costs in picture error.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/zero_tree_coder.h"

namespace quorvane {

// coefficients and levels in the decoder's coefficient layout; levels holds the plain quantisation
// and is rewritten. bandStep[b] is the decoder's step of subband b, errorWeight[b] the picture error
// of a unit coefficient error there; lambda the picture error one bit is worth. Symbol costs come from
// the plane's own statistics under its zero trees. With zeroTrees, also gives the flags that
// FindZeroTrees would find in the result.
void OptimiseZeroTrees(const std::vector<int16_t>& coefficients, std::vector<int8_t>& levels,
                       const PlaneLayout& layout, const float bandStep[], const double errorWeight[], double lambda,
                       int threads = 1, std::vector<uint8_t>* zeroTrees = nullptr);

}  // namespace quorvane
