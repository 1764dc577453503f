// The row kernels with SSE2 (eight samples at a time in 16-bit lanes) and the colour conversion
// with SSSE3 byte shuffles (sixteen pixels at a time), where the compiler targets SSE2.
#include "reconstruct/row_kernels_isa.h"

#include "reconstruct/reconstruct.h"

#if defined(QUORVANE_SSSE3_KERNELS)
#include <tmmintrin.h>
#endif

namespace quorvane {
namespace row_kernels {

#if defined(__SSE2__)
// floor((u + v) / 2) in 16-bit lanes, exact.
inline __m128i Average(__m128i u, __m128i v) {
  return _mm_add_epi16(_mm_and_si128(u, v), _mm_srai_epi16(_mm_xor_si128(u, v), 1));
}
inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void Sse2SynthesizeOdd(const int16_t* a, const int16_t* b0, const int16_t* b1, int16_t* out, uint32_t n) {
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8) Store(out + j, Average(Average(Load(b0 + j), Load(b1 + j)), Load(a + j)));
  PlainSynthesizeOdd(a + j, b0 + j, b1 + j, out + j, n - j);
}

void Sse2SynthesizeEven(const int16_t* odd, const int16_t* previousOdd, const int16_t* b, int16_t* out, uint32_t n) {
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8) Store(out + j, _mm_sub_epi16(Average(Load(odd + j), Load(previousOdd + j)), Load(b + j)));
  PlainSynthesizeEven(odd + j, previousOdd + j, b + j, out + j, n - j);
}

// Odd outputs o_k = L_k + ((H_k + H_k+1) >> 1), even ones ((o_k-1 + o_k) >> 1) - 2 H_k, from k on:
// eight k at a time while H_k+8 exists, then one at a time, then the row's ends (x_0 is redone
// there). previous holds o_k-1 in its top lane.
void Sse2SynthesizeRowFrom(const int16_t* in, int16_t* x, uint32_t n, uint32_t k, __m128i previous) {
  const uint32_t e = n / 2;
  const int16_t* L = in;
  const int16_t* H = in + e;
  for (; k + 9 <= e; k += 8) {
    const __m128i h = Load(H + k);
    const __m128i odd = _mm_add_epi16(Load(L + k), Average(h, Load(H + k + 1)));
    const __m128i before = _mm_or_si128(_mm_slli_si128(odd, 2), _mm_srli_si128(previous, 14));
    const __m128i even = _mm_sub_epi16(Average(before, odd), _mm_add_epi16(h, h));
    Store(x + 2 * k, _mm_unpacklo_epi16(even, odd));
    Store(x + 2 * k + 8, _mm_unpackhi_epi16(even, odd));
    previous = odd;
  }
  const auto l = [&](uint32_t i) -> int32_t { return L[i]; };
  const auto h = [&](uint32_t i) -> int32_t { return H[i]; };
  for (uint32_t i = k; i + 1 < e; ++i) {
    x[2 * i + 1] = Wrap(l(i) + ((h(i) + h(i + 1)) >> 1));
    if (i > 0) x[2 * i] = Wrap(((int32_t(x[2 * i - 1]) + x[2 * i + 1]) >> 1) - 2 * h(i));
  }
  x[0] = Wrap(l(0) + ((h(1) - h(0)) >> 1) - 3 * h(0));
  x[n - 1] = Wrap(l(e - 1) + (h(e - 1) >> 1));
  x[n - 2] = Wrap(((h(e - 2) + 2 * (l(e - 2) + l(e - 1) - h(e - 1))) >> 2) - h(e - 1));
}

void Sse2SynthesizeRow(const int16_t* in, int16_t* x, uint32_t n) {
  Sse2SynthesizeRowFrom(in, x, n, 0, _mm_setzero_si128());
}

void Sse2Halve(const int16_t* a, int16_t* out, uint32_t n) {
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8) Store(out + j, _mm_srai_epi16(Load(a + j), 1));
  PlainHalve(a + j, out + j, n - j);
}

void Sse2QuarterSum(const int16_t* a0, const int16_t* a1, int16_t* out, uint32_t n) {
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8) Store(out + j, _mm_srai_epi16(Average(Load(a0 + j), Load(a1 + j)), 1));
  PlainQuarterSum(a0 + j, a1 + j, out + j, n - j);
}

void Sse2InterpolateRow(const int16_t* c, int16_t* x, uint32_t n) {
  const uint32_t e = n / 2;
  uint32_t k = 0;
  __m128i previous = _mm_setzero_si128();
  for (; k + 8 <= e; k += 8) {
    const __m128i now = Load(c + k);
    const __m128i before = _mm_or_si128(_mm_slli_si128(now, 2), _mm_srli_si128(previous, 14));
    const __m128i even = Average(before, now);
    Store(x + 2 * k, _mm_unpacklo_epi16(even, now));
    Store(x + 2 * k + 8, _mm_unpackhi_epi16(even, now));
    previous = now;
  }
  for (; k < e; ++k) {
    x[2 * k + 1] = c[k];
    if (k > 0) x[2 * k] = Wrap((int32_t(c[k - 1]) + c[k]) >> 1);
  }
  x[0] = c[0];
}

// (s * k) >> 10 for s limited to -256..255: the high half of (s << 6) * k, exact.
inline __m128i Chroma(__m128i s, int16_t k) { return _mm_mulhi_epi16(s, _mm_set1_epi16(k)); }

// Four pixels of 4 bytes (the fourth 0) into 12 bytes at out.
inline void StoreFourPixels(__m128i bgrx, uint8_t* out) {
  const __m128i low3 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i high3 = _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
  // Within each 64-bit half: 6 bytes (zero above); then the upper half's 6 bytes moved to bytes 6 to 11.
  const __m128i six = _mm_or_si128(_mm_and_si128(bgrx, low3), _mm_srli_epi64(_mm_and_si128(bgrx, high3), 8));
  const __m128i packed = _mm_or_si128(_mm_move_epi64(six), _mm_slli_si128(_mm_srli_si128(six, 8), 6));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
  __builtin_memcpy(out + 8, &last, 4);
}

// Eight pixels' red, green and blue sums (16-bit lanes, saturated; the byte pack clamps them).
struct ColourSums {
  __m128i red, green, blue;
};

inline ColourSums Sums(const int16_t* y, const int16_t* i, const int16_t* q, __m128i offset) {
  const __m128i lowest = _mm_set1_epi16(-256), highest = _mm_set1_epi16(255);
  const __m128i luma = _mm_adds_epi16(Load(y), offset);
  const __m128i si = _mm_slli_epi16(_mm_min_epi16(_mm_max_epi16(Load(i), lowest), highest), 6);
  const __m128i sq = _mm_slli_epi16(_mm_min_epi16(_mm_max_epi16(Load(q), lowest), highest), 6);
  return {_mm_adds_epi16(_mm_adds_epi16(luma, Chroma(si, 979)), Chroma(sq, 636)),
          _mm_adds_epi16(_mm_adds_epi16(luma, Chroma(si, -279)), Chroma(sq, -662)),
          _mm_adds_epi16(_mm_adds_epi16(luma, Chroma(si, -1133)), Chroma(sq, 1744))};
}

inline __m128i Offset16(int32_t levelOffset) {
  return _mm_set1_epi16(int16_t(levelOffset < -32768 ? -32768 : levelOffset > 32767 ? 32767 : levelOffset));
}

void Sse2ConvertYiq(const int16_t* y, const int16_t* i, const int16_t* q, int32_t levelOffset, uint8_t* out,
                    uint32_t n, int redFirst) {
  const __m128i offset = Offset16(levelOffset);
  const __m128i zero = _mm_setzero_si128();
  uint32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const ColourSums c = Sums(y + k, i + k, q + k, offset);
    const __m128i first = _mm_packus_epi16(redFirst ? c.red : c.blue, zero);
    const __m128i third = _mm_packus_epi16(redFirst ? c.blue : c.red, zero);
    const __m128i second = _mm_packus_epi16(c.green, zero);
    const __m128i pairs = _mm_unpacklo_epi8(first, second);
    const __m128i thirds = _mm_unpacklo_epi8(third, zero);
    StoreFourPixels(_mm_unpacklo_epi16(pairs, thirds), out + 3 * k);
    StoreFourPixels(_mm_unpackhi_epi16(pairs, thirds), out + 3 * k + 12);
  }
  PlainConvertYiq(y + k, i + k, q + k, levelOffset, out + 3 * k, n - k, redFirst);
}

void Sse2WriteGrey(const int16_t* y, int32_t levelOffset, uint8_t* out, uint32_t n) {
  const __m128i offset = Offset16(levelOffset);
  uint32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i a = _mm_adds_epi16(Load(y + k), offset);
    const __m128i b = _mm_adds_epi16(Load(y + k + 8), offset);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(a, b));
  }
  PlainWriteGrey(y + k, levelOffset, out + k, n - k);
}

#if defined(QUORVANE_SSSE3_KERNELS)
QUORVANE_TARGET_SSSE3 void Ssse3ConvertYiq(const int16_t* y, const int16_t* i, const int16_t* q,
                                                      int32_t levelOffset, uint8_t* out, uint32_t n, int redFirst) {
  const __m128i offset = Offset16(levelOffset);
  uint32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const ColourSums a = Sums(y + k, i + k, q + k, offset);
    const ColourSums b = Sums(y + k + 8, i + k + 8, q + k + 8, offset);
    const __m128i component[3] = {_mm_packus_epi16(redFirst ? a.red : a.blue, redFirst ? b.red : b.blue),
                                  _mm_packus_epi16(a.green, b.green),
                                  _mm_packus_epi16(redFirst ? a.blue : a.red, redFirst ? b.blue : b.red)};
    for (int v = 0; v < 3; ++v) {
      __m128i bytes = _mm_setzero_si128();
      for (int c = 0; c < 3; ++c)
        bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(component[c], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kInterleave.entry[v][c]))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 16 * v), bytes);
    }
  }
  Sse2ConvertYiq(y + k, i + k, q + k, levelOffset, out + 3 * k, n - k, redFirst);
}
#endif  // QUORVANE_SSSE3_KERNELS
#endif  // __SSE2__

}  // namespace row_kernels
}  // namespace quorvane
