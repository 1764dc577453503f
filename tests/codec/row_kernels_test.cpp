// The fast row kernels against the plain references, and the row-wise filters against the filters
// written column by column exactly as the formulas read, over a table of sizes and extreme samples.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cpu/cpu_features.h"
#include "decode/module_record.h"
#include "reconstruct/reconstruct.h"
#include "reconstruct/row_kernels.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

// Samples that reach every rounding and wrap: extremes, small odd values and random ones.
std::vector<int16_t> Samples(size_t n, std::mt19937& rng) {
  static const int16_t edges[] = {-32768, 32767, -32767, 32766, -1, 1, 0, -3, 3, -16385, 16384, 255, -256, -257, 256};
  std::vector<int16_t> v(n);
  for (size_t k = 0; k < n; ++k) {
    const unsigned pick = rng() % 4;
    v[k] = pick == 0 ? edges[rng() % (sizeof edges / sizeof edges[0])]
           : pick == 1 ? int16_t(int(rng() % 41) - 20)
                       : int16_t(rng());
  }
  return v;
}

const uint32_t kLengths[] = {4, 6, 8, 10, 14, 16, 18, 20, 22, 30, 32, 34, 46, 50, 64, 66, 98, 130, 514};

TEST(RowKernels, FastKernelsMatchThePlainOnes) {
  const RowFilterKernels& plain = RowFilterKernelsFor(0);
  const ColourConversionKernels& plainOutput = ColourConversionKernelsFor(0);
  std::mt19937 rng(5);
  for (const CpuLevel& level : CpuLevels()) {
    SCOPED_TRACE(level.name);
    const RowFilterKernels& fast = RowFilterKernelsFor(level.mask);
    const ColourConversionKernels& fastOutput = ColourConversionKernelsFor(level.mask);
    for (uint32_t n : kLengths) {
      for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "n " << n << " round " << round);
        const std::vector<int16_t> a = Samples(n, rng), b = Samples(n, rng), c = Samples(n, rng);
        std::vector<int16_t> want(n), got(n);
        plain.synthesizeOdd(a.data(), b.data(), c.data(), want.data(), n);
        fast.synthesizeOdd(a.data(), b.data(), c.data(), got.data(), n);
        ASSERT_EQ(want, got) << "synthesizeOdd";
        plain.synthesizeEven(a.data(), b.data(), c.data(), want.data(), n);
        fast.synthesizeEven(a.data(), b.data(), c.data(), got.data(), n);
        ASSERT_EQ(want, got) << "synthesizeEven";
        plain.synthesizeRow(a.data(), want.data(), n);
        fast.synthesizeRow(a.data(), got.data(), n);
        ASSERT_EQ(want, got) << "synthesizeRow";
        plain.halve(a.data(), want.data(), n);
        fast.halve(a.data(), got.data(), n);
        ASSERT_EQ(want, got) << "halve";
        plain.quarterSum(a.data(), b.data(), want.data(), n);
        fast.quarterSum(a.data(), b.data(), got.data(), n);
        ASSERT_EQ(want, got) << "quarterSum";
        plain.interpolateRow(a.data(), want.data(), n);
        fast.interpolateRow(a.data(), got.data(), n);
        ASSERT_EQ(want, got) << "interpolateRow";
        for (int32_t offset : {0, 128, -300, 32767, -32768}) {
          // One byte more than the pixels, to see that nothing is written past them.
          std::vector<uint8_t> wantBytes(3 * n + 1, 0xA5), gotBytes(3 * n + 1, 0xA5);
          for (int redFirst = 0; redFirst < 2; ++redFirst) {
            plainOutput.convertYiq(a.data(), b.data(), c.data(), offset, wantBytes.data(), n - 1, redFirst);
            fastOutput.convertYiq(a.data(), b.data(), c.data(), offset, gotBytes.data(), n - 1, redFirst);
            ASSERT_EQ(wantBytes, gotBytes) << "convertYiq, offset " << offset;
          }
          plainOutput.writeGrey(a.data(), offset, wantBytes.data(), n - 1);
          fastOutput.writeGrey(a.data(), offset, gotBytes.data(), n - 1);
          ASSERT_EQ(wantBytes, gotBytes) << "writeGrey, offset " << offset;
        }
      }
    }
  }
}

inline int16_t Wrap(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

// The filters as the formulas read: a vertical pass column by column into an a x b buffer, then a
// horizontal pass row by row back into the plane.
void ColumnSynthesis(int16_t* plane, size_t stride, uint32_t a, uint32_t b) {
  std::vector<int16_t> buffer(size_t(a) * b);
  const uint32_t d = a / 2, e = b / 2;
  for (uint32_t j = 0; j < b; ++j) {
    const auto A = [&](uint32_t k) -> int32_t { return plane[k * stride + j]; };
    const auto B = [&](uint32_t k) -> int32_t { return plane[(d + k) * stride + j]; };
    const auto Y = [&](uint32_t k) -> int16_t& { return buffer[size_t(k) * b + j]; };
    Y(1) = Wrap((B(0) + 2 * A(0) + B(1)) >> 2);
    Y(0) = Wrap((2 * A(0) - 7 * B(0) + B(1)) >> 2);
    Y(a - 1) = Wrap((B(d - 1) + 2 * A(d - 1)) >> 2);
    Y(a - 2) = Wrap(((A(d - 1) + A(d - 2)) >> 2) + ((B(d - 2) + 2 * B(d - 1)) >> 3) - B(d - 1));
    for (uint32_t k = 1; k + 2 <= d; ++k) {
      Y(2 * k + 1) = Wrap((B(k) + 2 * A(k) + B(k + 1)) >> 2);
      Y(2 * k) = Wrap(((int32_t(Y(2 * k + 1)) + Y(2 * k - 1)) >> 1) - B(k));
    }
  }
  for (uint32_t r = 0; r < a; ++r) {
    const int16_t* row = &buffer[size_t(r) * b];
    int16_t* x = plane + r * stride;
    const auto L = [&](uint32_t k) -> int32_t { return row[k]; };
    const auto H = [&](uint32_t k) -> int32_t { return row[e + k]; };
    x[1] = Wrap(L(0) + ((H(0) + H(1)) >> 1));
    x[0] = Wrap(L(0) + ((H(1) - H(0)) >> 1) - 3 * H(0));
    x[b - 1] = Wrap(L(e - 1) + (H(e - 1) >> 1));
    x[b - 2] = Wrap(((H(e - 2) + 2 * (L(e - 2) + L(e - 1) - H(e - 1))) >> 2) - H(e - 1));
    for (uint32_t k = 1; k + 2 <= e; ++k) {
      x[2 * k + 1] = Wrap(L(k) + ((H(k) + H(k + 1)) >> 1));
      x[2 * k] = Wrap(((int32_t(x[2 * k - 1]) + x[2 * k + 1]) >> 1) - 2 * H(k));
    }
  }
}

void ColumnInterpolation(int16_t* plane, size_t stride, uint32_t a, uint32_t b) {
  std::vector<int16_t> buffer(size_t(a) * b);
  const uint32_t d = a / 2, e = b / 2;
  for (uint32_t j = 0; j < b; ++j) {
    const auto A = [&](uint32_t k) -> int32_t { return plane[k * stride + j]; };
    const auto Y = [&](uint32_t k) -> int16_t& { return buffer[size_t(k) * b + j]; };
    Y(0) = Y(1) = Wrap(A(0) >> 1);
    for (uint32_t k = 1; k + 2 <= d; ++k) {
      Y(2 * k + 1) = Wrap(A(k) >> 1);
      Y(2 * k) = Wrap((A(k - 1) + A(k)) >> 2);
    }
    Y(a - 2) = Wrap((A(d - 2) + A(d - 1)) >> 2);
    Y(a - 1) = Wrap(A(d - 1) >> 1);
  }
  for (uint32_t r = 0; r < a; ++r) {
    const int16_t* row = &buffer[size_t(r) * b];
    int16_t* x = plane + r * stride;
    x[0] = x[1] = row[0];
    for (uint32_t k = 1; k + 2 <= e; ++k) {
      x[2 * k + 1] = row[k];
      x[2 * k] = Wrap((int32_t(row[k - 1]) + row[k]) >> 1);
    }
    x[b - 2] = Wrap((int32_t(row[e - 2]) + row[e - 1]) >> 1);
    x[b - 1] = row[e - 1];
  }
}

TEST(RowKernels, RowWiseFiltersMatchTheColumnForm) {
  const struct { uint32_t a, b; } regions[] = {{4, 4}, {4, 6}, {6, 4}, {6, 6}, {8, 18}, {18, 8}, {10, 34},
                                               {34, 10}, {36, 66}, {64, 64}, {130, 98}};
  std::mt19937 rng(9);
  for (const auto& region : regions) {
    for (bool synthesize : {true, false}) {
      SCOPED_TRACE(testing::Message() << region.a << " x " << region.b << (synthesize ? " synthesis" : " interpolation"));
      // The region sits in a wider plane: the columns and rows beyond it must stay as they are.
      const uint32_t width = region.b + 6, height = region.a + 2;
      TestState.paddedWidth = int32_t(width);
      TestState.paddedHeight = int32_t(height);
      const std::vector<int16_t> start = Samples(size_t(width) * height, rng);
      std::vector<int16_t> want = start, got = start;
      if (synthesize) {
        ColumnSynthesis(want.data(), width, region.a, region.b);
        ASSERT_EQ(SynthesizeLevel(got.data(), size_t(TestState.paddedWidth), region.a, region.b), 0);
      } else {
        ColumnInterpolation(want.data(), width, region.a, region.b);
        ASSERT_EQ(InterpolateLevel(got.data(), size_t(TestState.paddedWidth), region.a, region.b), 0);
      }
      ASSERT_EQ(want, got);
    }
  }
}

}  // namespace
