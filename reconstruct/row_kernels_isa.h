// The row kernels of each instruction set, as the per-set files define them (row_kernels.cpp: the
// plain references and the tables; row_kernels_sse2.cpp: SSE2 and SSSE3; row_kernels_avx2.cpp:
// AVX2). Only those files include this.
#pragma once

#include <cstdint>

#include "cpu/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane {
namespace row_kernels {

inline int16_t Wrap(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

void PlainSynthesizeOdd(const int16_t* a, const int16_t* b0, const int16_t* b1, int16_t* out, uint32_t n);
void PlainSynthesizeEven(const int16_t* odd, const int16_t* previousOdd, const int16_t* b, int16_t* out, uint32_t n);
void PlainSynthesizeRow(const int16_t* in, int16_t* x, uint32_t n);
void PlainHalve(const int16_t* a, int16_t* out, uint32_t n);
void PlainQuarterSum(const int16_t* a0, const int16_t* a1, int16_t* out, uint32_t n);
void PlainInterpolateRow(const int16_t* c, int16_t* x, uint32_t n);
void PlainConvertYiq(const int16_t* y, const int16_t* i, const int16_t* q, int32_t levelOffset, uint8_t* out,
                     uint32_t n, int redFirst);
void PlainWriteGrey(const int16_t* y, int32_t levelOffset, uint8_t* out, uint32_t n);

#if defined(__SSE2__)
void Sse2SynthesizeOdd(const int16_t* a, const int16_t* b0, const int16_t* b1, int16_t* out, uint32_t n);
void Sse2SynthesizeEven(const int16_t* odd, const int16_t* previousOdd, const int16_t* b, int16_t* out, uint32_t n);
// The SSE2 horizontal synthesis from k on, o_k-1 in the top lane of previous (for the AVX2 form's tail).
void Sse2SynthesizeRowFrom(const int16_t* in, int16_t* x, uint32_t n, uint32_t k, __m128i previous);
void Sse2SynthesizeRow(const int16_t* in, int16_t* x, uint32_t n);
void Sse2Halve(const int16_t* a, int16_t* out, uint32_t n);
void Sse2QuarterSum(const int16_t* a0, const int16_t* a1, int16_t* out, uint32_t n);
void Sse2InterpolateRow(const int16_t* c, int16_t* x, uint32_t n);
void Sse2ConvertYiq(const int16_t* y, const int16_t* i, const int16_t* q, int32_t levelOffset, uint8_t* out,
                    uint32_t n, int redFirst);
void Sse2WriteGrey(const int16_t* y, int32_t levelOffset, uint8_t* out, uint32_t n);
#endif
#if defined(QUORVANE_SSSE3_KERNELS)
void Ssse3ConvertYiq(const int16_t* y, const int16_t* i, const int16_t* q, int32_t levelOffset, uint8_t* out,
                     uint32_t n, int redFirst);

// Byte shuffles that interleave sixteen first, second and third bytes into 48 pixel bytes: entry
// [v][c][b] is the source byte of component c for byte b of output vector v, or -128 for none.
struct InterleaveMasks {
  int8_t entry[3][3][16];
  constexpr InterleaveMasks() : entry{} {
    for (int o = 0; o < 48; ++o)
      for (int c = 0; c < 3; ++c) entry[o / 16][c][o % 16] = int8_t(o % 3 == c ? o / 3 : -128);
  }
};
inline constexpr InterleaveMasks kInterleave;
#endif
#if defined(QUORVANE_AVX2_KERNELS)
void Avx2SynthesizeOdd(const int16_t* a, const int16_t* b0, const int16_t* b1, int16_t* out, uint32_t n);
void Avx2SynthesizeEven(const int16_t* odd, const int16_t* previousOdd, const int16_t* b, int16_t* out, uint32_t n);
void Avx2SynthesizeRow(const int16_t* in, int16_t* x, uint32_t n);
void Avx2ConvertYiq(const int16_t* y, const int16_t* i, const int16_t* q, int32_t levelOffset, uint8_t* out,
                    uint32_t n, int redFirst);
#endif

}  // namespace row_kernels
}  // namespace quorvane
