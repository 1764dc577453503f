// Quality rises with size: over rate targets and qualities, every file is at least as good as every
// smaller one (PSNR within a small tolerance), on pictures where the finest steps used to lose.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tests/encoder/test_pictures.h"
#include "tools/image_io.h"

using namespace quorvane;

namespace {

struct Sample {
  size_t bytes;
  double psnr;
  std::string how;
};

struct PictureCase {
  const char* name;  // a file of tests/data, or "synthetic"
  std::vector<double> bitsPerPixel;
  std::vector<double> qualities;
};

// The colour chart and chelsea peaked at a middle rate before; the synthetic picture has texture
// in every band.
const PictureCase kPictures[] = {
    {"color.png", {0.25, 0.5, 1.0, 2.0, 3.0}, {75, 90, 100}},
    {"chelsea.png", {1.0, 2.0, 3.0, 4.0, 4.7}, {85, 89, 90, 95}},
    {"synthetic", {0.5, 1.0, 2.0, 4.0, 6.0}, {50, 75, 90, 100}},
};

constexpr double kToleranceDb = 0.2;

class RisingQuality : public testing::TestWithParam<PictureCase> {};

TEST_P(RisingQuality, NoFileIsWorseThanASmallerOne) {
  const PictureCase& c = GetParam();
  Picture picture;
  if (std::string(c.name) == "synthetic") {
    picture.width = 160;
    picture.height = 120;
    picture.channels = 3;
    picture.pixels = TestPicture(160, 120, 3, 11);
  } else {
    std::string error;
    ASSERT_TRUE(ReadPicture(std::string(QUORVANE_IMAGES_DIR) + "/" + c.name, &picture, &error)) << error;
  }
  const EncoderPicture source{picture.width, picture.height, picture.channels, picture.pixels.data()};
  std::vector<Sample> samples;
  auto encode = [&](const EncodeOptions& options, const std::string& how) {
    EncodeResult result;
    std::string error;
    ASSERT_TRUE(EncodePicture(source, options, &result, &error)) << how << ": " << error;
    samples.push_back({result.file.size(), result.psnr, how});
  };
  for (double bpp : c.bitsPerPixel) {
    EncodeOptions options;
    options.target = RateTarget::kBytes;
    options.targetBytes = int64_t(bpp * picture.width * picture.height / 8);
    encode(options, "--bpp " + std::to_string(bpp));
  }
  for (double quality : c.qualities) {
    EncodeOptions options;
    options.quality = quality;
    encode(options, "--quality " + std::to_string(quality));
  }
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.bytes < b.bytes; });
  double best = 0;
  std::string bestHow;
  for (const Sample& s : samples) {
    EXPECT_GE(s.psnr, best - kToleranceDb) << c.name << ": " << s.how << " (" << s.bytes << " bytes) gives " << s.psnr
                                           << " dB, below the " << best << " dB of " << bestHow;
    if (s.psnr > best) {
      best = s.psnr;
      bestHow = s.how;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, RisingQuality, testing::ValuesIn(kPictures),
                         [](const testing::TestParamInfo<PictureCase>& info) {
                           std::string name = info.param.name;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
