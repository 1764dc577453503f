// The two inverse filters: 5/3 lifting synthesis of a level, and interpolation of a level without
// detail data. Integer formulas with their exact rounding (row_kernels.cpp); stored results wrap to
// 16 bits.
//
// Both walk the plane row by row rather than column by column. SynthesizeLevel produces its output
// rows in order, two per low row: each output row pair overwrites plane rows whose inputs are
// already used, except the low rows, which are copied aside just before, into a ring of half of them. InterpolateLevel reads only the
// top-left quarter and writes its output rows from the bottom up, so it needs one row of scratch.
// Each call still takes one working buffer from the block heap and releases it before it returns.
#include <cstring>
#include <utility>

#include "memory/block_memory.h"
#include "reconstruct/reconstruct.h"
#include "reconstruct/row_kernels.h"

namespace quorvane {

namespace {

inline int16_t Wrap(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

}  // namespace

uint16_t SynthesizeLevel(int16_t* plane, size_t stride, uint32_t a, uint32_t b, const BlockHeap* heap) {
  const uint32_t d = a / 2;
  // Low row A_m is copied aside just before output row pair m / 2 overwrites it, into slot m mod R of
  // a ring, and read at pair m (and pair m + 1 for the last): the rows copied in between are A_m+1
  // to A_2m+1, fewer than R = d / 2 + 2, so none takes its slot first. Then three rows of vertical
  // results (two odd, one even).
  const uint32_t ring = d / 2 + 2;
  int16_t* buffer = static_cast<int16_t*>(AllocBlock(heap, (size_t(ring) + 3) * b * sizeof(int16_t), false));
  if (!buffer) return 1;
  const RowFilterKernels& kernels = RowFilters();
  const auto A = [&](uint32_t k) { return buffer + size_t(k % ring) * b; };
  const auto B = [&](uint32_t k) { return plane + (d + k) * stride; };
  const auto out = [&](uint32_t r) { return plane + r * stride; };
  // Before pair k writes output rows 2k and 2k + 1: the low rows among them.
  const auto keepLowRows = [&](uint32_t k) {
    for (uint32_t r = 2 * k; r < 2 * k + 2 && r < d; ++r)
      std::memcpy(buffer + size_t(r % ring) * b, plane + r * stride, b * sizeof(int16_t));
  };
  int16_t* odd = buffer + size_t(ring) * b;
  int16_t* previousOdd = odd + b;
  int16_t* even = previousOdd + b;

  // Rows 0 and 1: y_1 = (B_0 + 2 A_0 + B_1) >> 2, y_0 = (2 A_0 - 7 B_0 + B_1) >> 2 = y_1 - 2 B_0.
  keepLowRows(0);
  kernels.synthesizeOdd(A(0), B(0), B(1), odd, b);
  for (uint32_t j = 0; j < b; ++j) even[j] = Wrap(odd[j] - 2 * int32_t(B(0)[j]));
  kernels.synthesizeRow(even, out(0), b);
  kernels.synthesizeRow(odd, out(1), b);
  // Rows 2k + 1 and 2k; they overwrite detail rows B_2k-d and B_2k+1-d, both used by now.
  for (uint32_t k = 1; k + 2 <= d; ++k) {
    std::swap(odd, previousOdd);
    keepLowRows(k);
    kernels.synthesizeOdd(A(k), B(k), B(k + 1), odd, b);
    kernels.synthesizeEven(odd, previousOdd, B(k), even, b);
    kernels.synthesizeRow(even, out(2 * k), b);
    kernels.synthesizeRow(odd, out(2 * k + 1), b);
  }
  // The last two rows, from the coefficients, both computed before either is written.
  const int16_t* a1 = A(d - 1);
  const int16_t* a2 = A(d - 2);
  const int16_t* b1 = B(d - 1);
  const int16_t* b2 = B(d - 2);
  for (uint32_t j = 0; j < b; ++j) {
    odd[j] = Wrap((int32_t(b1[j]) + 2 * a1[j]) >> 2);
    even[j] = Wrap(((int32_t(a1[j]) + a2[j]) >> 2) + ((int32_t(b2[j]) + 2 * b1[j]) >> 3) - b1[j]);
  }
  kernels.synthesizeRow(even, out(a - 2), b);
  kernels.synthesizeRow(odd, out(a - 1), b);
  FreeBlock(heap, buffer);
  return 0;
}

uint16_t InterpolateLevel(int16_t* plane, size_t stride, uint32_t a, uint32_t b, const BlockHeap* heap) {
  const uint32_t d = a / 2, e = b / 2;
  int16_t* row = static_cast<int16_t*>(AllocBlock(heap, e * sizeof(int16_t), false));
  if (!row) return 1;
  const RowFilterKernels& kernels = RowFilters();
  const auto A = [&](uint32_t k) { return plane + k * stride; };
  // Bottom up: output rows 2k + 1 and 2k read low rows k - 1 and k only, which lie above them.
  for (uint32_t k = d; k-- > 0;) {
    kernels.halve(A(k), row, e);
    kernels.interpolateRow(row, plane + (2 * k + 1) * stride, b);
    if (k > 0) {
      kernels.quarterSum(A(k - 1), A(k), row, e);
    } else {
      kernels.halve(A(0), row, e);
    }
    kernels.interpolateRow(row, plane + 2 * k * stride, b);
  }
  FreeBlock(heap, row);
  return 0;
}

}  // namespace quorvane
