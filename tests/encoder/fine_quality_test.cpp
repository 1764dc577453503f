// Files of the finest quality a small picture gives and files whose restart balances plane y's
// streams: both decode through the library (on one thread and on three) and through the module to
// the PSNR the encoder reported, and quality rises with size up to the finest files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "decode/module_record.h"
#include "encoder/encoder.h"
#include "encoder/zero_tree_coder.h"
#include "quorvane/quorvane.h"
#include "plugin/decode_file.h"
#include "reconstruct/reconstruct.h"
#include "tests/encoder/test_pictures.h"

using namespace quorvane;

namespace {

// Top-down red, green, blue (or grey) rows, as the encoder measures them.
std::vector<uint8_t> DecodeWithLibrary(const std::vector<uint8_t>& file, int channels, int threads) {
  qv_decoder* decoder = qv_decoder_new();
  qv_set_threads(decoder, threads);
  qv_image image;
  std::vector<uint8_t> pixels;
  const qv_status status =
      qv_decode(decoder, file.data(), file.size(), channels == 3 ? QV_FORMAT_RGB : QV_FORMAT_GREY, &image);
  EXPECT_EQ(status, QV_OK) << qv_decoder_message(decoder);
  if (status == QV_OK) {
    for (unsigned long r = 0; r < image.height; ++r) {
      const unsigned char* row = image.pixels + r * image.stride;
      pixels.insert(pixels.end(), row, row + image.width * size_t(channels));
    }
    qv_image_free(decoder, &image);
  }
  qv_decoder_free(decoder);
  return pixels;
}

// The module's decode of the file from disk (its size limit included) into its 24-bit or 8-bit DIB.
std::vector<uint8_t> DecodeWithModule(const std::vector<uint8_t>& file, int width, int height, int channels) {
  paletteDisplay = 0;
  char name[] = "/tmp/fine-quality-XXXXXX";
  const int fd = mkstemp(name);
  std::FILE* f = fdopen(fd, "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  const size_t rowBytes = (size_t(width) * channels + 3) / 4 * 4;
  std::vector<uint8_t> buffer(file.size() + 2048, 0), dib(1064 + rowBytes * size_t(height) + 2048, 0);
  const int result =
      DecodeFile({name, buffer.data(), buffer.size(), dib.data(), dib.size(), int16_t(8 * channels), 0, 0, nullptr});
  std::remove(name);
  EXPECT_EQ(result, 0) << DecodeFailureReason();
  std::vector<uint8_t> pixels;
  if (result != 0) return pixels;
  const uint8_t* rows = dib.data() + (channels == 3 ? 40 : 1064);  // a grey DIB has its colour table
  for (int r = height - 1; r >= 0; --r)
    for (int k = 0; k < width; ++k)
      for (int c = channels - 1; c >= 0; --c) pixels.push_back(rows[size_t(r) * rowBytes + size_t(k) * channels + size_t(c)]);
  return pixels;
}

// Encodes and checks that the library (one thread and three) and the module decode the file alike,
// to the PSNR the encoder reported.
EncodeResult EncodeAndDecodeEverywhere(const std::vector<uint8_t>& pixels, int width, int height, int channels,
                                       const EncodeOptions& options) {
  const EncoderPicture picture{width, height, channels, pixels.data()};
  EncodeResult result;
  std::string error;
  EXPECT_TRUE(EncodePicture(picture, options, &result, &error)) << error;
  EXPECT_LT(result.file.size(), kModuleFileLimit);
  const std::vector<uint8_t> library = DecodeWithLibrary(result.file, channels, 1);
  EXPECT_EQ(library, DecodeWithLibrary(result.file, channels, 3));
  EXPECT_EQ(library, DecodeWithModule(result.file, width, height, channels));
  EXPECT_EQ(library.size(), pixels.size());
  if (library.size() == pixels.size())
    EXPECT_DOUBLE_EQ(PicturePsnr(pixels.data(), library.data(), int64_t(pixels.size())), result.psnr);
  return result;
}

EncodeOptions AtBytes(int64_t bytes) {
  EncodeOptions o;
  o.target = RateTarget::kBytes;
  o.targetBytes = bytes;
  return o;
}

// A smooth picture with a few edges: what the finest quality of the format is about.
std::vector<uint8_t> SmoothPicture(int width, int height, int channels) {
  std::vector<uint8_t> pixels(size_t(width) * height * channels);
  for (int r = 0; r < height; ++r)
    for (int k = 0; k < width; ++k)
      for (int c = 0; c < channels; ++c) {
        double v = 40 + 150.0 * k / (width - 1) + 50.0 * std::sin(r * 0.11 + c) + 10.0 * c;
        if ((k / 24 + r / 24) % 3 == 0) v = 235 - 40.0 * c;
        pixels[(size_t(r) * width + k) * channels + c] = uint8_t(std::clamp(v, 0.0, 255.0));
      }
  return pixels;
}

// PSNR rises with the size, from a coarse file to the finest a small picture gives, grey and colour,
// on a textured and on a smooth picture.
TEST(FineQuality, PsnrRisesWithSizeUpToTheFinestFiles) {
  const int width = 96, height = 64;
  for (int channels : {1, 3}) {
    for (bool smooth : {false, true}) {
      const std::vector<uint8_t> pixels =
          smooth ? SmoothPicture(width, height, channels) : TestPicture(width, height, channels, 7);
      double previous = 0;
      int64_t previousBytes = 0;
      for (double bitsPerSample : {0.5, 1.5, 3.0, 6.0}) {
        const int64_t target = int64_t(bitsPerSample * width * height * channels / 8);
        const EncodeResult result = EncodeAndDecodeEverywhere(pixels, width, height, channels, AtBytes(target));
        EXPECT_LE(int64_t(result.file.size()), target);
        EXPECT_GE(result.psnr, previous) << channels << " channels, smooth " << smooth << ": " << result.file.size()
                                         << " bytes give " << result.psnr << " dB, " << previousBytes << " bytes gave "
                                         << previous;
        previous = std::max(previous, result.psnr);
        previousBytes = int64_t(result.file.size());
      }
      // The finest files pass the old ceiling of about 45 dB by far.
      EXPECT_GT(previous, channels == 1 ? 50.0 : 48.0) << channels << " channels, smooth " << smooth << " at "
                                                       << previousBytes << " bytes";
    }
  }
}

// Asked for, plane y's restart splits its decoding work about evenly between the two streams; by
// default the split is balanced only where that costs little, so no plane grows by more than that.
TEST(ParallelDecode, PlaneYsStreamsTakeEqualWork) {
  for (int channels : {1, 3}) {
    const std::vector<uint8_t> pixels = TestPicture(160, 120, channels, 3);
    for (int64_t target : {2000, 6000, 15000}) {
      EncodeOptions options = AtBytes(target);
      options.parallelDecode = true;
      const EncodeResult balanced = EncodeAndDecodeEverywhere(pixels, 160, 120, channels, options);
      ImageHeader header;
      std::vector<uint8_t> image(balanced.file);
      image.resize(image.size() + kFileTrailerBytes, 0);
      ASSERT_EQ(ParseImageHeader(image.data(), uint32_t(balanced.file.size()), &header), nullptr);
      EXPECT_GT(header.planes[0].restartOffset, 0) << target;
      const double first = balanced.streamWork[0][0], second = balanced.streamWork[0][1];
      ASSERT_GT(first + second, 0);
      EXPECT_NEAR(first / (first + second), 0.5, 0.1) << channels << " channels, " << target << " bytes";
    }
  }
}

}  // namespace
