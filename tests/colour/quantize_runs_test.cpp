// Whole runs and the decoder's palette step: results, palette output, and release on every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "decode/decode.h"
#include "decode/module_record.h"
#include "codec/decoder_state.h"
#include "colour/quantize.h"
#include "platform/headless/test_hooks.h"
#include "tests/colour/colour_test_support.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

TEST(QuantizeRuns, InPlaceAndToBufferAgree) {
  const Pixels3 picture = Noise(37, 11, 3);
  const ImageSize size{picture.width, picture.height};
  for (int dither : {0, 1}) {
    Pixels3 inPlace = picture;
    std::vector<uint8_t> paletteA(768, 0x11), paletteB(768, 0x11);
    const uint16_t a = QuantizeImageInPlace(inPlace.data(), size.width, size.height, dither, 0, paletteA.data(), 256);
    std::vector<uint8_t> indices(size_t(picture.width) * picture.height, 0);
    const uint16_t b = QuantizeImageToBuffer(picture.bytes.data(), size.width, size.height, indices.data(), dither, 0, paletteB.data(), 256);
    ASSERT_GT(a, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(paletteA, paletteB);
    EXPECT_EQ(std::vector<uint8_t>(inPlace.bytes.begin(), inPlace.bytes.begin() + indices.size()), indices);
    // Beyond the indices the pixel buffer keeps its pixels.
    EXPECT_TRUE(std::equal(inPlace.bytes.begin() + indices.size(), inPlace.bytes.end(),
                           picture.bytes.begin() + indices.size()));
  }
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
}

TEST(QuantizeRuns, OutOfRangeColourCountsFailWithoutTouchingAnything) {
  const Pixels3 picture = Noise(6, 5, 1);
  const ImageSize size{picture.width, picture.height};
  for (int colours : {2, 257}) {
    Pixels3 work = picture;
    std::vector<uint8_t> palette(3 * 300, 0x5A);
    std::vector<uint8_t> indices(30, 0x77);
    const size_t allocations = HeadlessGlobalAllocCount();
    EXPECT_EQ(QuantizeImageInPlace(work.data(), size.width, size.height, 1, 0, palette.data(), colours), 0);
    EXPECT_EQ(QuantizeImageToBuffer(work.data(), size.width, size.height, indices.data(), 0, 1, palette.data(), colours), 0);
    EXPECT_EQ(HeadlessGlobalAllocCount(), allocations);
    EXPECT_EQ(work.bytes, picture.bytes);
    EXPECT_EQ(palette, std::vector<uint8_t>(3 * 300, 0x5A));
    EXPECT_EQ(indices, std::vector<uint8_t>(30, 0x77));
  }
}

TEST(QuantizeRuns, EmptyImageFailsUnlessThePaletteIsGiven) {
  const ImageSize size{0, 3};
  std::vector<uint8_t> palette(768, 0x42);
  uint8_t pixel[3] = {9, 9, 9};
  EXPECT_EQ(QuantizeImageInPlace(pixel, size.width, size.height, 1, 0, palette.data(), 256), 0);
  EXPECT_EQ(palette, std::vector<uint8_t>(768, 0x42));
  EXPECT_EQ(QuantizeImageInPlace(pixel, size.width, size.height, 1, 1, palette.data(), 256), 256);
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
}

// A run together with what it may touch, so that a failed run can be checked for leaving it alone.
struct Scenario {
  const char* name;
  std::function<uint16_t()> run;
  std::function<std::vector<uint8_t>()> observed;  // pixels, palette, index buffer as one byte string
};

// Every allocation of a run, made to fail in turn: the run fails, frees all it had, and leaves the
// caller's buffers as they were.
TEST(QuantizeRuns, EachFailedAllocationReleasesEverything) {
  const Pixels3 picture = Noise(13, 6, 8);
  const ImageSize size{picture.width, picture.height};
  Pixels3 work;
  std::vector<uint8_t> palette, indices;
  const auto reset = [&] {
    work = picture;
    palette.assign(768, 0x3C);
    for (int i = 0; i < 50; ++i) palette[i] = uint8_t(5 * i);
    indices.assign(size_t(picture.width) * picture.height, 0x99);
  };
  const auto observed = [&] {
    std::vector<uint8_t> all = work.bytes;
    all.insert(all.end(), palette.begin(), palette.end());
    all.insert(all.end(), indices.begin(), indices.end());
    return all;
  };
  const Scenario scenarios[] = {
      {"in place, designed, dithered", [&] { return QuantizeImageInPlace(work.data(), size.width, size.height, 1, 0, palette.data(), 256); }, observed},
      {"in place, designed, plain", [&] { return QuantizeImageInPlace(work.data(), size.width, size.height, 0, 0, palette.data(), 17); }, observed},
      {"in place, given, dithered", [&] { return QuantizeImageInPlace(work.data(), size.width, size.height, 1, 1, palette.data(), 16); }, observed},
      {"to buffer, designed, dithered",
       [&] { return QuantizeImageToBuffer(work.data(), size.width, size.height, indices.data(), 1, 0, palette.data(), 3); }, observed},
      {"to buffer, given, plain",
       [&] { return QuantizeImageToBuffer(work.data(), size.width, size.height, indices.data(), 0, 1, palette.data(), 256); }, observed},
  };
  for (const Scenario& s : scenarios) {
    reset();
    const size_t before = HeadlessGlobalAllocCount();
    ASSERT_GT(s.run(), 0) << s.name;
    const long allocations = long(HeadlessGlobalAllocCount() - before);
    ASSERT_GT(allocations, 30) << s.name << ": the histogram alone is 33 blocks";
    for (long failing = 0; failing < allocations; ++failing) {
      reset();
      const std::vector<uint8_t> start = s.observed();
      const size_t blocks = HeadlessLiveGlobalBlocks();
      HeadlessFailGlobalAllocAfter(failing);
      EXPECT_EQ(s.run(), 0) << s.name << ", allocation " << failing;
      HeadlessFailGlobalAllocAfter(-1);
      EXPECT_EQ(HeadlessLiveGlobalBlocks(), blocks) << s.name << ", allocation " << failing;
      EXPECT_EQ(s.observed(), start) << s.name << ", allocation " << failing;
    }
  }
}

// The decoder's record as it stands after reconstructing a 24-bit image of width x height into rows.
void SetUpColourImage(int width, int height, std::vector<uint8_t>* rows, int dither) {
  DecoderState& d = TestState;
  d.colourType = kColourTypeColour;
  d.width = width;
  d.height = height;
  d.bitsPerPixel = 24;
  d.rowPad = uint16_t((4 - (3 * width) % 4) % 4);
  d.rowPad8 = uint16_t((4 - width % 4) % 4);
  d.bitsSize = int64_t(3 * width + d.rowPad) * height;
  d.dither = dither;
  d.outputPixels = rows->data();
}

// 24-bit rows with padding, pixels from picture, padding bytes 0xEE.
std::vector<uint8_t> PaddedRows(const Pixels3& picture) {
  const int rowBytes = 3 * picture.width, pad = (4 - rowBytes % 4) % 4;
  std::vector<uint8_t> rows;
  for (int r = 0; r < picture.height; ++r) {
    rows.insert(rows.end(), picture.bytes.begin() + r * rowBytes, picture.bytes.begin() + (r + 1) * rowBytes);
    rows.insert(rows.end(), pad, 0xEE);
  }
  return rows;
}

TEST(ReduceImageColors, ColourRowsBecomeIndexRowsWithTheirPadding) {
  // 5 wide: 15-byte rows with 1 byte of padding go through a work buffer and come back as 5-byte rows
  // with 3 bytes of padding; 4 wide: 12-byte rows are quantized where they lie.
  for (int width : {5, 4, 1, 7, 8}) {
    for (int dither : {0, 1}) {
      const Pixels3 picture = Noise(width, 9, uint32_t(width));
      std::vector<uint8_t> rows = PaddedRows(picture);
      const std::vector<uint8_t> original = rows;
      SetUpColourImage(width, 9, &rows, dither);

      std::vector<uint8_t> expectedPalette(768, 0x21);
      Pixels3 adjacent = picture;
      ASSERT_GT(QuantizeImageInPlace(adjacent.data(), width, 9, dither, 0, expectedPalette.data(), 256), 0);

      std::vector<uint8_t> palette(768, 0x21);
      const size_t before = HeadlessGlobalAllocCount();
      ASSERT_EQ(ReduceImageColors(TestState, palette.data()), 0);
      const size_t allocations = HeadlessGlobalAllocCount() - before;
      EXPECT_EQ(palette, expectedPalette);
      const int stride8 = width + (4 - width % 4) % 4;
      for (int r = 0; r < 9; ++r)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(rows[size_t(r) * stride8 + x], adjacent.bytes[size_t(r) * width + x]) << width << ": " << r << ", " << x;
      if (width % 4 == 0) {
        // In place: the run's own allocations only, and the bytes past the indices keep the pixels.
        ASSERT_GT(QuantizeImageInPlace(adjacent.data(), width, 9, dither, 0, expectedPalette.data(), 256), 0);
        EXPECT_EQ(HeadlessGlobalAllocCount() - before - allocations, allocations);
        EXPECT_TRUE(std::equal(rows.begin() + width * 9, rows.end(), original.begin() + width * 9));
      } else {
        // The padding of the 8-bit rows is not written: it keeps what the 24-bit rows had there.
        for (int r = 0; r < 9; ++r)
          for (int x = width; x < stride8; ++x) ASSERT_EQ(rows[size_t(r) * stride8 + x], original[size_t(r) * stride8 + x]);
      }
      EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
    }
  }
}

TEST(ReduceImageColors, GreyGetsTheRampAndOtherTypesNothing) {
  std::vector<uint8_t> rows(40, 0x66);
  SetUpColourImage(5, 2, &rows, 1);
  TestState.colourType = kColourTypeGrey;
  std::vector<uint8_t> palette(768, 0);
  ASSERT_EQ(ReduceImageColors(TestState, palette.data()), 0);
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(palette[3 * i + k], i);
  EXPECT_EQ(rows, std::vector<uint8_t>(40, 0x66));

  for (uint16_t type : {0, 60, 63, 255}) {
    TestState.colourType = type;
    std::vector<uint8_t> untouched(768, 0x13);
    EXPECT_EQ(ReduceImageColors(TestState, untouched.data()), 0) << type;
    EXPECT_EQ(untouched, std::vector<uint8_t>(768, 0x13));
    EXPECT_EQ(rows, std::vector<uint8_t>(40, 0x66));
  }
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
}

TEST(ReduceImageColors, EachFailedAllocationLeavesTheRowsAlone) {
  for (int width : {5, 4}) {
    const Pixels3 picture = Noise(width, 6, 77);
    std::vector<uint8_t> rows = PaddedRows(picture);
    const std::vector<uint8_t> original = rows;
    SetUpColourImage(width, 6, &rows, 1);
    std::vector<uint8_t> palette(768, 0x44);
    const size_t before = HeadlessGlobalAllocCount();
    ASSERT_EQ(ReduceImageColors(TestState, palette.data()), 0);
    const long allocations = long(HeadlessGlobalAllocCount() - before);
    for (long failing = 0; failing < allocations; ++failing) {
      rows = original;
      TestState.outputPixels = rows.data();
      palette.assign(768, 0x44);
      HeadlessFailGlobalAllocAfter(failing);
      EXPECT_EQ(ReduceImageColors(TestState, palette.data()), 1) << width << ", allocation " << failing;
      HeadlessFailGlobalAllocAfter(-1);
      EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
      EXPECT_EQ(rows, original) << width << ", allocation " << failing;
      EXPECT_EQ(palette, std::vector<uint8_t>(768, 0x44));
    }
  }
}

}  // namespace
