// Whole decodes of small hand-built files.
#include <gtest/gtest.h>

#include "decode/decode.h"
#include "decode/module_record.h"
#include "codec/codec.h"
#include "platform/headless/test_hooks.h"
#include "reconstruct/reconstruct.h"
#include "tests/support/cod_builder.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

struct Decoded {
  uint16_t result;
  std::vector<uint8_t> rows;
  const char* reason;
};

Decoded Decode(const std::vector<uint8_t>& file) {
  paletteDisplay = 0;
  std::vector<uint8_t> image = WithTrailer(file);
  ImageHeader header;
  const char* refusal = ParseImageHeader(image.data(), uint32_t(file.size()), &header);
  Decoded out{1, {}, refusal};
  if (refusal) return out;
  out.rows.assign(size_t(header.bitsSize), 0xEE);
  int32_t w = 0, h = 0;
  out.result = DecodeImage(TestState, image.data(), uint32_t(file.size()), out.rows.data(), &w, &h, nullptr, 0, 0);
  out.reason = TestState.failureReason;
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
  return out;
}

TEST(DecodeImage, EmptyAlphabetGreyPlaneIsItsLevelOffset) {
  CodSpec spec;
  spec.width = 5;
  spec.height = 4;
  spec.levels = 1;
  spec.planes[0].levelOffset = 128;
  const Decoded d = Decode(BuildCod(spec));
  ASSERT_EQ(d.result, 0) << (d.reason ? d.reason : "");
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 5; ++k) EXPECT_EQ(d.rows[r * 8 + k], 128);
    for (int k = 5; k < 8; ++k) EXPECT_EQ(d.rows[r * 8 + k], 0xEE) << "row padding is left alone";
  }
}

}  // namespace

namespace {

CodSpec VariedColourSpec(int minor, int16_t width, int16_t height, uint16_t levels, unsigned seed) {
  CodSpec spec = RandomSymbolSpec(minor, 62, width, height, levels, seed);
  // Chroma planes leave their finest level to the interpolation.
  for (int p = 1; p < 3; ++p) spec.planes[p].uncodedLevels = int16_t(levels > 0 ? 1 : 0);
  return spec;
}

Decoded DecodeWithOrder(const std::vector<uint8_t>& file, int incremental) {
  paletteDisplay = 0;
  std::vector<uint8_t> image = WithTrailer(file);
  ImageHeader header;
  Decoded out{1, {}, ParseImageHeader(image.data(), uint32_t(file.size()), &header)};
  if (out.reason) return out;
  out.rows.assign(size_t(header.bitsSize), 0);
  int32_t w = 0, h = 0;
  out.result = DecodeImage(TestState, image.data(), uint32_t(file.size()), out.rows.data(), &w, &h, nullptr, 0, incremental);
  return out;
}

TEST(DecodeImage, PlainAndIncrementalOrdersGiveTheSamePixels) {
  for (uint16_t levels : {0, 1, 3}) {
    const std::vector<uint8_t> file = BuildCod(VariedColourSpec(5, 21, 19, levels, 3 + levels));
    const Decoded plain = DecodeWithOrder(file, 0);
    const Decoded incremental = DecodeWithOrder(file, 1);
    ASSERT_EQ(plain.result, 0) << (plain.reason ? plain.reason : "");
    ASSERT_EQ(incremental.result, 0);
    EXPECT_EQ(plain.rows, incremental.rows) << "levels " << levels;
  }
}

TEST(DecodeImage, Version23ExchangesFirstAndThirdBytes) {
  const Decoded v24 = DecodeWithOrder(BuildCod(VariedColourSpec(4, 9, 8, 2, 11)), 0);
  const Decoded v23 = DecodeWithOrder(BuildCod(VariedColourSpec(3, 9, 8, 2, 11)), 0);
  ASSERT_EQ(v24.result, 0);
  ASSERT_EQ(v23.result, 0);
  ASSERT_EQ(v24.rows.size(), v23.rows.size());
  const size_t stride = 9 * 3 + 1;
  for (size_t r = 0; r < 8; ++r)
    for (size_t k = 0; k < 9; ++k) {
      const uint8_t* a = &v24.rows[r * stride + 3 * k];
      const uint8_t* b = &v23.rows[r * stride + 3 * k];
      EXPECT_EQ(a[0], b[2]);
      EXPECT_EQ(a[1], b[1]);
      EXPECT_EQ(a[2], b[0]);
    }
}

// Every allocation of a decode made to fail in turn: each run fails cleanly or decodes the image.
TEST(DecodeImage, AllocationFailuresReleaseEverything) {
  const std::vector<uint8_t> file = BuildCod(VariedColourSpec(5, 16, 12, 2, 5));
  const Decoded reference = DecodeWithOrder(file, 0);
  ASSERT_EQ(reference.result, 0);
  for (long failing = 0;; ++failing) {
    HeadlessFailGlobalAllocAfter(failing);
    const Decoded attempt = DecodeWithOrder(file, 1);
    HeadlessFailGlobalAllocAfter(-1);
    EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u) << failing;
    if (attempt.result == 0) {
      EXPECT_EQ(attempt.rows, reference.rows);
      EXPECT_GT(failing, 3);
      break;
    }
    EXPECT_NE(TestState.failureReason, nullptr);
  }
}

}  // namespace
