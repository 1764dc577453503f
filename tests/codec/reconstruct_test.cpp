// Filters, pixel output and colour conversion: the worked examples and the rounding that matters.
#include <gtest/gtest.h>

#include "decode/module_record.h"
#include "codec/codec.h"
#include "platform/headless/test_hooks.h"
#include "reconstruct/reconstruct.h"

#include <cstring>
#include <random>

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

// A rows x b columns plane region whose low quarter rows hold constant values (details zero),
// so both filters' horizontal passes keep rows constant and the vertical rounding shows alone.
std::vector<int16_t> ConstantRows(const std::vector<int16_t>& lowRows, int b) {
  const int d = int(lowRows.size());
  std::vector<int16_t> plane(size_t(2 * d) * b, 0);
  for (int k = 0; k < d; ++k)
    for (int j = 0; j < b / 2; ++j) plane[k * b + j] = lowRows[k];
  return plane;
}

TEST(InverseFilters, SynthesisAndInterpolationRoundDifferently) {
  const struct { int16_t a0, a1; int16_t synthesised, interpolated; } cases[] = {
      {1, 1, 0, 0}, {3, 3, 1, 1}, {1, 3, 0, 1},
  };
  TestState.paddedWidth = 4;
  for (const auto& c : cases) {
    std::vector<int16_t> synth = ConstantRows({c.a0, c.a1, 5}, 4);
    std::vector<int16_t> interp = synth;
    ASSERT_EQ(SynthesizeLevel(synth.data(), size_t(TestState.paddedWidth), 6, 4), 0);
    ASSERT_EQ(InterpolateLevel(interp.data(), size_t(TestState.paddedWidth), 6, 4), 0);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(synth[2 * 4 + j], c.synthesised) << c.a0 << "," << c.a1;
      EXPECT_EQ(interp[2 * 4 + j], c.interpolated) << c.a0 << "," << c.a1;
    }
  }
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
}

TEST(InverseFilters, InterpolationHalvesTowardMinusInfinity) {
  TestState.paddedWidth = 4;
  std::vector<int16_t> plane = ConstantRows({-3, -3}, 4);
  ASSERT_EQ(InterpolateLevel(plane.data(), size_t(TestState.paddedWidth), 4, 4), 0);
  EXPECT_EQ(plane[0], -2);
  EXPECT_EQ(plane[4], -2);
}

// The smallest region (4 x 4): step 5 never runs, step 4 takes the first coefficients.
TEST(InverseFilters, SmallestRegionUsesEndFormulas) {
  TestState.paddedWidth = 4;
  // Column 0 only: A = (8, 4), B = (2, 6); every other sample 0.
  std::vector<int16_t> plane(16, 0);
  plane[0] = 8;
  plane[4] = 4;
  plane[8] = 2;
  plane[12] = 6;
  ASSERT_EQ(SynthesizeLevel(plane.data(), size_t(TestState.paddedWidth), 4, 4), 0);
  // Vertical: y1 = (2+16+6)>>2 = 6, y0 = (16-14+6)>>2 = 2, y3 = (6+8)>>2 = 3,
  // y2 = ((4+8)>>2) + ((2+12)>>3) - 6 = -2. Horizontal on a row (L0, 0, 0, 0): x1 = x0 = L0,
  // x3 = 0, x2 = (2 * L0) >> 2.
  const int16_t y[4] = {2, 6, -2, 3};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(plane[r * 4 + 0], y[r]) << r;
    EXPECT_EQ(plane[r * 4 + 1], y[r]) << r;
    EXPECT_EQ(plane[r * 4 + 2], int16_t((2 * y[r]) >> 2)) << r;
    EXPECT_EQ(plane[r * 4 + 3], 0) << r;
  }
}

TEST(InverseFilters, MissingWorkingBufferLeavesThePlaneAlone) {
  TestState.paddedWidth = 4;
  std::vector<int16_t> plane = ConstantRows({7, 9}, 4);
  const std::vector<int16_t> before = plane;
  HeadlessFailGlobalAllocAfter(0);
  EXPECT_EQ(SynthesizeLevel(plane.data(), size_t(TestState.paddedWidth), 4, 4), 1);
  HeadlessFailGlobalAllocAfter(0);
  EXPECT_EQ(InterpolateLevel(plane.data(), size_t(TestState.paddedWidth), 4, 4), 1);
  HeadlessFailGlobalAllocAfter(-1);
  EXPECT_EQ(plane, before);
}

TEST(SampleClamp, TableEntries) {
  const struct { int index, value; } cases[] = {{0, 0}, {1023, 0}, {1024, 0}, {1025, 1}, {1152, 128},
                                                {1278, 254}, {1279, 255}, {2047, 255}};
  for (const auto& c : cases) EXPECT_EQ(SampleClampTable[c.index], c.value) << c.index;
  EXPECT_EQ(ClampSample(-5000), 0);
  EXPECT_EQ(ClampSample(5000), 255);
}

TEST(ColourConversion, TablesFloorNegativeInputs) {
  const ChromaTables& t = YiqTables();
  EXPECT_EQ(t.redFromI[256 - 1], -1);
  EXPECT_EQ(t.redFromI[256 + 1], 0);
  EXPECT_EQ(t.blueFromQ[256 - 1], -2);
  EXPECT_EQ(t.blueFromQ[256 + 1], 1);
  EXPECT_EQ(t.redFromI[256 + 50], 47);
  EXPECT_EQ(t.greenFromQ[256 - 30], 19);
}

// y' = 100, I = 50, Q = -30: red 128, green 105, blue -8 clamped to 0.
TEST(ColourConversion, WorkedExampleInBothByteOrders) {
  DecoderState& d = TestState;
  d.width = 1;
  d.height = 1;
  d.paddedWidth = 1;
  d.rowPad = 1;
  d.planes[0].levelOffset = 60;
  const int16_t y = 40, i = 50, q = -30;
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ConvertYiqToDib(TestState, &y, &i, &q, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 105);
  EXPECT_EQ(out[2], 128);
  EXPECT_EQ(out[3], 0xEE) << "row padding is not written";
  ConvertYiqToDibV23(TestState, &y, &i, &q, out);
  EXPECT_EQ(out[0], 128);
  EXPECT_EQ(out[1], 105);
  EXPECT_EQ(out[2], 0);
}

TEST(ColourConversion, OutOfRangeChromaIsLimitedFirst) {
  DecoderState& d = TestState;
  d.width = d.height = d.paddedWidth = 1;
  d.rowPad = 0;
  d.planes[0].levelOffset = 0;
  const int16_t y = 0, hugeI = 30000, q = 0;
  const int16_t limitedI = 255;
  uint8_t huge[3], limited[3];
  ConvertYiqToDib(TestState, &y, &hugeI, &q, huge);
  ConvertYiqToDib(TestState, &y, &limitedI, &q, limited);
  EXPECT_EQ(std::vector<uint8_t>(huge, huge + 3), std::vector<uint8_t>(limited, limited + 3));
}

TEST(ColourConversion, PreviewDividesTowardZero) {
  DecoderState& d = TestState;
  d.paddedWidth = 4;
  d.planes[0].levelOffset = 100;
  const int16_t y[4] = {-7, -4, 5, 8}, zero[4] = {0, 0, 0, 0};
  uint8_t out[12];
  PreviewYiq(TestState, y, zero, zero, out, 1, 4, 4);
  const uint8_t expected[4] = {99, 99, 101, 102};
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[3 * k + c], expected[k]) << k;
}

// The finest level undone with the pixel output, in any split into ranges of row pairs and in the
// reverse byte order, gives the rows the in-place level and the pixel writers give: colour with the
// finest chroma level synthesised or interpolated, grey, over odd picture sizes.
TEST(FinalLevel, RangesGiveTheRowsOfTheInPlaceLevel) {
  const struct {
    int32_t width, height, paddedWidth, paddedHeight;
    bool colour;
    int32_t chromaUncoded;
  } cases[] = {{5, 9, 8, 12, true, 0},   {131, 77, 144, 80, true, 1}, {97, 203, 128, 224, true, 0},
               {64, 48, 64, 48, false, 0}, {37, 21, 40, 24, false, 0}, {200, 120, 200, 120, true, 1}};
  std::mt19937 random(5);
  for (const auto& c : cases) {
    DecoderState d{};
    std::memcpy(d.versionTag, "ZYN2.5", 6);
    d.width = c.width;
    d.height = c.height;
    d.paddedWidth = c.paddedWidth;
    d.paddedHeight = c.paddedHeight;
    d.levels = 2;
    d.colourType = c.colour ? kColourTypeColour : kColourTypeGrey;
    d.bitsPerPixel = c.colour ? 24 : 8;
    const int32_t rowBytes = c.width * (c.colour ? 3 : 1);
    d.rowPad = uint16_t((4 - rowBytes % 4) % 4);
    d.planes[0].levelOffset = 128;
    d.planes[1].uncodedLevels = d.planes[2].uncodedLevels = c.chromaUncoded;
    const size_t samples = size_t(c.paddedWidth) * size_t(c.paddedHeight);
    std::vector<int16_t> planes[3];
    for (auto& plane : planes) {
      plane.resize(samples);
      for (int16_t& v : plane) v = int16_t(int(random() % 1201) - 600);
    }
    // The finest level in place, then the writers.
    std::vector<int16_t> inPlace[3] = {planes[0], planes[1], planes[2]};
    d.planeY = inPlace[0].data();
    d.planeI = inPlace[1].data();
    d.planeQ = inPlace[2].data();
    const char letters[3] = {kPlaneY, kPlaneI, kPlaneQ};
    for (int p = 0; p < (c.colour ? 3 : 1); ++p)
      ASSERT_EQ(ReconstructPlaneLevel(d, inPlace[p].data(), letters[p], 1), 0);
    std::vector<uint8_t> expected(size_t(rowBytes + d.rowPad) * size_t(c.height), 0);
    if (c.colour) {
      WriteColourPixels(d, expected.data());
    } else {
      WriteGreyPixels(d, expected.data());
    }
    d.planeY = planes[0].data();
    d.planeI = planes[1].data();
    d.planeQ = planes[2].data();
    const uint32_t pairs = FinalLevelPairs(d);
    for (uint32_t ranges : {1u, 2u, 3u, 7u, pairs}) {
      std::vector<uint8_t> got(expected.size(), 0);
      for (uint32_t r = 0; r < ranges; ++r)
        ASSERT_EQ(WriteFinalLevelRows(d, got.data(), pairs * r / ranges, pairs * (r + 1) / ranges), 0);
      EXPECT_EQ(got, expected) << c.width << " x " << c.height << " in " << ranges << " ranges";
    }
    // Top-down rows at the caller's stride, blue and red exchanged.
    if (c.colour) {
      const intptr_t stride = rowBytes + 5;
      std::vector<uint8_t> got(size_t(stride) * size_t(c.height), 0xAA);
      d.outputRowStride = -stride;
      d.reverseColourOrder = 1;
      ASSERT_EQ(WriteFinalLevelRows(d, got.data() + (c.height - 1) * stride, 0, pairs), 0);
      bool same = true;
      for (int32_t row = 0; row < c.height && same; ++row) {
        const uint8_t* want = expected.data() + size_t(c.height - 1 - row) * size_t(rowBytes + d.rowPad);
        const uint8_t* have = got.data() + size_t(row) * size_t(stride);
        for (int32_t k = 0; k < c.width && same; ++k)
          same = have[3 * k] == want[3 * k + 2] && have[3 * k + 1] == want[3 * k + 1] && have[3 * k + 2] == want[3 * k];
        for (int32_t k = rowBytes; k < stride && same; ++k) same = have[k] == 0xAA;
      }
      EXPECT_TRUE(same) << c.width << " x " << c.height << ": reversed top-down rows";
    }
  }
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
}

}  // namespace
