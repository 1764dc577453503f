// The row kernels' plain references (the filter formulas in 32-bit integers, one sample at a time)
// and the dispatch tables of the row filters and the colour conversion, one per level.
#include "reconstruct/row_kernels.h"

#include "cpu/kernel_dispatch.h"
#include "reconstruct/reconstruct.h"
#include "reconstruct/row_kernels_isa.h"

namespace quorvane {
namespace row_kernels {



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

}  // namespace row_kernels

namespace {
using namespace row_kernels;

constexpr RowFilterKernels kPlainFilters = {PlainSynthesizeOdd, PlainSynthesizeEven, PlainSynthesizeRow,
                                            PlainHalve,         PlainQuarterSum,     PlainInterpolateRow};
constexpr ColourConversionKernels kPlainConversion = {PlainConvertYiq, PlainWriteGrey};
#if defined(__SSE2__)
constexpr RowFilterKernels kSse2Filters = {Sse2SynthesizeOdd, Sse2SynthesizeEven, Sse2SynthesizeRow,
                                           Sse2Halve,         Sse2QuarterSum,     Sse2InterpolateRow};
constexpr ColourConversionKernels kSse2Conversion = {Sse2ConvertYiq, Sse2WriteGrey};
#endif
#if defined(QUORVANE_SSSE3_KERNELS)
constexpr ColourConversionKernels kSsse3Conversion = {Ssse3ConvertYiq, Sse2WriteGrey};
#endif
#if defined(QUORVANE_AVX2_KERNELS)
constexpr RowFilterKernels kAvx2Filters = {Avx2SynthesizeOdd, Avx2SynthesizeEven, Avx2SynthesizeRow,
                                           Sse2Halve,         Sse2QuarterSum,     Sse2InterpolateRow};
constexpr ColourConversionKernels kAvx2Conversion = {Avx2ConvertYiq, Sse2WriteGrey};
#endif

// Fastest first; each entry with the features it needs.
constexpr KernelLevel<RowFilterKernels> kFilterLevels[] = {
#if defined(QUORVANE_AVX2_KERNELS)
    {kCpuAvx2 | kCpuSse2, &kAvx2Filters},
#endif
#if defined(__SSE2__)
    {kCpuSse2, &kSse2Filters},
#endif
    {0, &kPlainFilters},
};
constexpr KernelLevel<ColourConversionKernels> kConversionLevels[] = {
#if defined(QUORVANE_AVX2_KERNELS)
    {kCpuAvx2 | kCpuSsse3 | kCpuSse2, &kAvx2Conversion},
#endif
#if defined(QUORVANE_SSSE3_KERNELS)
    {kCpuSsse3 | kCpuSse2, &kSsse3Conversion},
#endif
#if defined(__SSE2__)
    {kCpuSse2, &kSse2Conversion},
#endif
    {0, &kPlainConversion},
};
}  // namespace

const RowFilterKernels& RowFilterKernelsFor(uint32_t cpuMask) { return ChooseKernels(kFilterLevels, cpuMask); }
const RowFilterKernels& RowFilters() { return RowFilterKernelsFor(CpuFeatures()); }
const ColourConversionKernels& ColourConversionKernelsFor(uint32_t cpuMask) {
  return ChooseKernels(kConversionLevels, cpuMask);
}
const ColourConversionKernels& ColourConversion() { return ColourConversionKernelsFor(CpuFeatures()); }

}  // namespace quorvane
