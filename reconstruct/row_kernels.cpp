// The row kernels: plain references, and SSE2 versions where the compiler targets SSE2.
#include "reconstruct/row_kernels.h"

#include "cpu/cpu_features.h"

#include "reconstruct/reconstruct.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(QUORVANE_SSSE3_KERNELS)
#include <tmmintrin.h>
#endif
#if defined(QUORVANE_AVX2_KERNELS)
#include <immintrin.h>
#endif

namespace quorvane {

namespace {

inline int16_t Wrap(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

// ---- Plain references: the filter formulas in 32-bit integers, one sample at a time.

void PlainSynthesizeOdd(const int16_t* a, const int16_t* b0, const int16_t* b1, int16_t* out, uint32_t n) {
  for (uint32_t j = 0; j < n; ++j) out[j] = Wrap((int32_t(b0[j]) + 2 * a[j] + b1[j]) >> 2);
}

void PlainSynthesizeEven(const int16_t* odd, const int16_t* previousOdd, const int16_t* b, int16_t* out, uint32_t n) {
  for (uint32_t j = 0; j < n; ++j) out[j] = Wrap(((int32_t(odd[j]) + previousOdd[j]) >> 1) - b[j]);
}

void PlainSynthesizeRow(const int16_t* in, int16_t* x, uint32_t n) {
  const uint32_t e = n / 2;
  const auto L = [&](uint32_t k) -> int32_t { return in[k]; };
  const auto H = [&](uint32_t k) -> int32_t { return in[e + k]; };
  x[1] = Wrap(L(0) + ((H(0) + H(1)) >> 1));
  x[0] = Wrap(L(0) + ((H(1) - H(0)) >> 1) - 3 * H(0));
  x[n - 1] = Wrap(L(e - 1) + (H(e - 1) >> 1));
  x[n - 2] = Wrap(((H(e - 2) + 2 * (L(e - 2) + L(e - 1) - H(e - 1))) >> 2) - H(e - 1));
  for (uint32_t k = 1; k + 2 <= e; ++k) {
    x[2 * k + 1] = Wrap(L(k) + ((H(k) + H(k + 1)) >> 1));
    x[2 * k] = Wrap(((int32_t(x[2 * k - 1]) + x[2 * k + 1]) >> 1) - 2 * H(k));
  }
}

void PlainHalve(const int16_t* a, int16_t* out, uint32_t n) {
  for (uint32_t j = 0; j < n; ++j) out[j] = int16_t(a[j] >> 1);
}

void PlainQuarterSum(const int16_t* a0, const int16_t* a1, int16_t* out, uint32_t n) {
  for (uint32_t j = 0; j < n; ++j) out[j] = Wrap((int32_t(a0[j]) + a1[j]) >> 2);
}

void PlainInterpolateRow(const int16_t* c, int16_t* x, uint32_t n) {
  const uint32_t e = n / 2;
  x[0] = x[1] = c[0];
  for (uint32_t k = 1; k < e; ++k) {
    x[2 * k + 1] = c[k];
    x[2 * k] = Wrap((int32_t(c[k - 1]) + c[k]) >> 1);
  }
}

// Chrominance samples outside the tables are limited to -256..255 first.
inline int ChromaIndex(int32_t sample) { return sample < -256 ? 0 : sample > 255 ? 511 : sample + 256; }

void PlainConvertYiq(const int16_t* y, const int16_t* i, const int16_t* q, int32_t levelOffset, uint8_t* out,
                     uint32_t n, int redFirst) {
  const ChromaTables& t = YiqTables();
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t luma = y[k] + levelOffset;
    const int ii = ChromaIndex(i[k]), qi = ChromaIndex(q[k]);
    const uint8_t red = ClampSample(luma + t.redFromI[ii] + t.redFromQ[qi]);
    const uint8_t green = ClampSample(luma + t.greenFromI[ii] + t.greenFromQ[qi]);
    const uint8_t blue = ClampSample(luma + t.blueFromI[ii] + t.blueFromQ[qi]);
    out[0] = redFirst ? red : blue;
    out[1] = green;
    out[2] = redFirst ? blue : red;
    out += 3;
  }
}

void PlainWriteGrey(const int16_t* y, int32_t levelOffset, uint8_t* out, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) out[k] = ClampSample(levelOffset + y[k]);
}

constexpr RowKernels kPlain = {PlainSynthesizeOdd, PlainSynthesizeEven, PlainSynthesizeRow, PlainHalve,
                               PlainQuarterSum,    PlainInterpolateRow, PlainConvertYiq,    PlainWriteGrey};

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

constexpr RowKernels kSse2 = {Sse2SynthesizeOdd, Sse2SynthesizeEven, Sse2SynthesizeRow, Sse2Halve,
                              Sse2QuarterSum,    Sse2InterpolateRow, Sse2ConvertYiq,    Sse2WriteGrey};

#if defined(QUORVANE_SSSE3_KERNELS)
// Byte shuffles that interleave sixteen first, second and third bytes into 48 pixel bytes: entry
// [v][c][b] is the source byte of component c for byte b of output vector v, or -128 for none.
struct InterleaveMasks {
  int8_t entry[3][3][16];
  constexpr InterleaveMasks() : entry{} {
    for (int o = 0; o < 48; ++o)
      for (int c = 0; c < 3; ++c) entry[o / 16][c][o % 16] = int8_t(o % 3 == c ? o / 3 : -128);
  }
};
constexpr InterleaveMasks kInterleave;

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

constexpr RowKernels kSsse3 = {Sse2SynthesizeOdd, Sse2SynthesizeEven, Sse2SynthesizeRow, Sse2Halve,
                               Sse2QuarterSum,    Sse2InterpolateRow, Ssse3ConvertYiq,   Sse2WriteGrey};
#endif  // QUORVANE_SSSE3_KERNELS

#if defined(QUORVANE_AVX2_KERNELS)
// The synthesis kernels sixteen samples at a time and the colour conversion thirty-two, for
// processors with AVX2; the same formulas.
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

constexpr RowKernels kAvx2 = {Avx2SynthesizeOdd, Avx2SynthesizeEven, Avx2SynthesizeRow, Sse2Halve,
                              Sse2QuarterSum,    Sse2InterpolateRow, Avx2ConvertYiq,    Sse2WriteGrey};
#endif  // QUORVANE_AVX2_KERNELS
#endif  // __SSE2__


}  // namespace

const RowKernels& PlainKernels() { return kPlain; }

const RowKernels& KernelsFor(uint32_t cpuMask) {
#if defined(__SSE2__)
#if defined(QUORVANE_AVX2_KERNELS)
  if (cpuMask & kCpuAvx2) return kAvx2;
#endif
#if defined(QUORVANE_SSSE3_KERNELS)
  if (cpuMask & kCpuSsse3) return kSsse3;
#endif
  if (cpuMask & kCpuSse2) return kSse2;
#else
  (void)cpuMask;
#endif
  return kPlain;
}

const RowKernels& Kernels() {
  static const RowKernels& chosen = KernelsFor(CpuFeatures());
  return chosen;
}

std::vector<const RowKernels*> AllKernelSets() {
  std::vector<const RowKernels*> sets;
  for (const CpuLevel& level : CpuLevels()) sets.push_back(&KernelsFor(level.mask));
  return sets;
}

}  // namespace quorvane
