// The synthesis kernels sixteen samples at a time and the colour conversion thirty-two, for
// processors with AVX2 (compiled for it through target attributes); the same formulas.
#include "reconstruct/row_kernels_isa.h"

#if defined(QUORVANE_AVX2_KERNELS)
#include <immintrin.h>
#endif

namespace quorvane {
namespace row_kernels {

#if defined(QUORVANE_AVX2_KERNELS)
#define AVX2_KERNEL __attribute__((target("avx2")))

AVX2_KERNEL inline __m256i Average256(__m256i u, __m256i v) {
  return _mm256_add_epi16(_mm256_and_si256(u, v), _mm256_srai_epi16(_mm256_xor_si256(u, v), 1));
}
AVX2_KERNEL inline __m256i Load256(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
AVX2_KERNEL inline void Store256(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

AVX2_KERNEL void Avx2SynthesizeOdd(const int16_t* a, const int16_t* b0, const int16_t* b1, int16_t* out, uint32_t n) {
  uint32_t j = 0;
  for (; j + 16 <= n; j += 16) Store256(out + j, Average256(Average256(Load256(b0 + j), Load256(b1 + j)), Load256(a + j)));
  _mm256_zeroupper();  // the compiler leaves it out before a tail call, and SSE code after it crawls
  Sse2SynthesizeOdd(a + j, b0 + j, b1 + j, out + j, n - j);
}

AVX2_KERNEL void Avx2SynthesizeEven(const int16_t* odd, const int16_t* previousOdd, const int16_t* b, int16_t* out,
                                    uint32_t n) {
  uint32_t j = 0;
  for (; j + 16 <= n; j += 16)
    Store256(out + j, _mm256_sub_epi16(Average256(Load256(odd + j), Load256(previousOdd + j)), Load256(b + j)));
  _mm256_zeroupper();
  Sse2SynthesizeEven(odd + j, previousOdd + j, b + j, out + j, n - j);
}

// As Sse2SynthesizeRow, sixteen k at a time; the 128-bit halves of a register are shifted and
// interleaved each on its own, so the previous odd samples cross halves through a permute.
AVX2_KERNEL void Avx2SynthesizeRow(const int16_t* in, int16_t* x, uint32_t n) {
  const uint32_t e = n / 2;
  const int16_t* L = in;
  const int16_t* H = in + e;
  uint32_t k = 0;
  __m256i previous = _mm256_setzero_si256();
  for (; k + 17 <= e; k += 16) {
    const __m256i h = Load256(H + k);
    const __m256i odd = _mm256_add_epi16(Load256(L + k), Average256(h, Load256(H + k + 1)));
    // Lane j holds odd_(k + j - 1): the top lane of previous, then lanes 0 to 14 of odd.
    const __m256i carried = _mm256_permute2x128_si256(previous, odd, 0x21);
    const __m256i before = _mm256_alignr_epi8(odd, carried, 14);
    const __m256i even = _mm256_sub_epi16(Average256(before, odd), _mm256_add_epi16(h, h));
    const __m256i low = _mm256_unpacklo_epi16(even, odd);   // pairs 0-3 | 8-11
    const __m256i high = _mm256_unpackhi_epi16(even, odd);  // pairs 4-7 | 12-15
    Store256(x + 2 * k, _mm256_permute2x128_si256(low, high, 0x20));
    Store256(x + 2 * k + 16, _mm256_permute2x128_si256(low, high, 0x31));
    previous = odd;
  }
  // Then as the SSE2 form goes on, with the top lane carried over.
  const __m128i carried = _mm256_extracti128_si256(previous, 1);
  _mm256_zeroupper();
  Sse2SynthesizeRowFrom(in, x, n, k, carried);
}

// As Ssse3ConvertYiq, thirty-two pixels at a time: the sums in 256-bit registers, each half's
// sixteen pixels interleaved by the same byte shuffles into its own 48 bytes.
AVX2_KERNEL inline __m256i Chroma256(__m256i s, int16_t k) { return _mm256_mulhi_epi16(s, _mm256_set1_epi16(k)); }

struct ColourSums256 {
  __m256i red, green, blue;
};

AVX2_KERNEL inline ColourSums256 Sums256(const int16_t* y, const int16_t* i, const int16_t* q, __m256i offset) {
  const __m256i lowest = _mm256_set1_epi16(-256), highest = _mm256_set1_epi16(255);
  const __m256i luma = _mm256_adds_epi16(Load256(y), offset);
  const __m256i si = _mm256_slli_epi16(_mm256_min_epi16(_mm256_max_epi16(Load256(i), lowest), highest), 6);
  const __m256i sq = _mm256_slli_epi16(_mm256_min_epi16(_mm256_max_epi16(Load256(q), lowest), highest), 6);
  return {_mm256_adds_epi16(_mm256_adds_epi16(luma, Chroma256(si, 979)), Chroma256(sq, 636)),
          _mm256_adds_epi16(_mm256_adds_epi16(luma, Chroma256(si, -279)), Chroma256(sq, -662)),
          _mm256_adds_epi16(_mm256_adds_epi16(luma, Chroma256(si, -1133)), Chroma256(sq, 1744))};
}

// Sixteen bytes of u then sixteen of w: the pack interleaves the halves (u 0-7, w 0-7 | u 8-15,
// w 8-15), the permute puts them in order.
AVX2_KERNEL inline __m256i PackBytes(__m256i u, __m256i w) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(u, w), 0xD8);
}

AVX2_KERNEL void Avx2ConvertYiq(const int16_t* y, const int16_t* i, const int16_t* q, int32_t levelOffset,
                                uint8_t* out, uint32_t n, int redFirst) {
  const int16_t clamped = int16_t(levelOffset < -32768 ? -32768 : levelOffset > 32767 ? 32767 : levelOffset);
  const __m256i offset = _mm256_set1_epi16(clamped);
  __m256i masks[3][3];
  for (int v = 0; v < 3; ++v)
    for (int c = 0; c < 3; ++c)
      masks[v][c] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kInterleave.entry[v][c])));
  uint32_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const ColourSums256 a = Sums256(y + k, i + k, q + k, offset);
    const ColourSums256 b = Sums256(y + k + 16, i + k + 16, q + k + 16, offset);
    const __m256i component[3] = {PackBytes(redFirst ? a.red : a.blue, redFirst ? b.red : b.blue),
                                  PackBytes(a.green, b.green),
                                  PackBytes(redFirst ? a.blue : a.red, redFirst ? b.blue : b.red)};
    for (int v = 0; v < 3; ++v) {
      const __m256i pixels = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(component[0], masks[v][0]),
                                                             _mm256_shuffle_epi8(component[1], masks[v][1])),
                                             _mm256_shuffle_epi8(component[2], masks[v][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 16 * v), _mm256_castsi256_si128(pixels));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 48 + 16 * v), _mm256_extracti128_si256(pixels, 1));
    }
  }
  _mm256_zeroupper();
  Ssse3ConvertYiq(y + k, i + k, q + k, levelOffset, out + 3 * k, n - k, redFirst);
}
#endif  // QUORVANE_AVX2_KERNELS

}  // namespace row_kernels
}  // namespace quorvane
