// Row kernels of the inverse filters and the colour conversion: each works on whole rows so that the
// filters walk memory row by row. Every kernel exists as a plain scalar reference and, where the
// processor has it, as an SSE2 version with the same results bit for bit (the colour conversion also
// with SSSE3 byte shuffles, the synthesis kernels and the conversion also with AVX2), one file per
// instruction set (row_kernels_sse2.cpp, row_kernels_avx2.cpp); two dispatch tables, the row
// filters and the colour conversion, each chosen from the CPU mask (cpu/kernel_dispatch.h).
//
// The vector forms stay in 16 bits: floor((u + v) / 2) is (u & v) + ((u ^ v) >> 1) exactly, and
// floor((x + 2a) / 4) = floor((floor(x / 2) + a) / 2), so the shifted sums of the filters never need
// wider lanes; sums and differences after a shift wrap to 16 bits as the stored results do.
#pragma once

#include <cstdint>

namespace quorvane {

// The row filters' table.
struct RowFilterKernels {
  // Vertical synthesis, odd output rows: out = (b0 + 2a + b1) >> 2.
  void (*synthesizeOdd)(const int16_t* a, const int16_t* b0, const int16_t* b1, int16_t* out, uint32_t n);
  // Vertical synthesis, even output rows: out = ((odd + previousOdd) >> 1) - b.
  void (*synthesizeEven)(const int16_t* odd, const int16_t* previousOdd, const int16_t* b, int16_t* out,
                         uint32_t n);
  // Horizontal synthesis of one row of n (even, at least 4) samples: low half then high half in,
  // interleaved samples out.
  void (*synthesizeRow)(const int16_t* in, int16_t* out, uint32_t n);
  // Vertical interpolation: out = a >> 1, and out = (a0 + a1) >> 2.
  void (*halve)(const int16_t* a, int16_t* out, uint32_t n);
  void (*quarterSum)(const int16_t* a0, const int16_t* a1, int16_t* out, uint32_t n);
  // Horizontal interpolation of one row: n / 2 samples in, n (even, at least 4) out.
  void (*interpolateRow)(const int16_t* in, int16_t* out, uint32_t n);
};

// The colour conversion's table: the pixel output of a row.
struct ColourConversionKernels {
  // Colour conversion of n pixels: 3 bytes each, blue first (redFirst 0) or red first (1).
  void (*convertYiq)(const int16_t* y, const int16_t* i, const int16_t* q, int32_t levelOffset, uint8_t* out,
                     uint32_t n, int redFirst);
  // Grey output of n pixels.
  void (*writeGrey)(const int16_t* y, int32_t levelOffset, uint8_t* out, uint32_t n);
};

// The tables a CPU feature mask (cpu/cpu_features.h) allows (0: the plain references), and those
// of the current mask.
const RowFilterKernels& RowFilterKernelsFor(uint32_t cpuMask);
const RowFilterKernels& RowFilters();
const ColourConversionKernels& ColourConversionKernelsFor(uint32_t cpuMask);
const ColourConversionKernels& ColourConversion();

}  // namespace quorvane
