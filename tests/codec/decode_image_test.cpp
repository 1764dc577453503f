// Whole decodes of small hand-built files.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "platform/headless/test_hooks.h"
#include "reconstruct/reconstruct.h"
#include "tests/support/cod_builder.h"

namespace {

struct Decoded {
  uint16_t result;
  std::vector<uint8_t> rows;
  const char* reason;
};

Decoded Decode(const std::vector<uint8_t>& file) {
  BuildSampleClampTable();
  paletteDisplay = 0;
  std::vector<uint8_t> image = WithTrailer(file);
  ImageHeader header;
  const char* refusal = ParseImageHeader(image.data(), uint32_t(file.size()), &header);
  Decoded out{1, {}, refusal};
  if (refusal) return out;
  out.rows.assign(size_t(header.bitsSize), 0xEE);
  int32_t w = 0, h = 0;
  out.result = DecodeImage(image.data(), uint32_t(file.size()), out.rows.data(), &w, &h, nullptr, 0, 0);
  out.reason = DecodeFailureReason();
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
