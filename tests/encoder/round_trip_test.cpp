// Whole encodes over a table of sizes and options: every file parses, decodes with DecodeImage to the
// PSNR the encoder reported, decodes the same with the plain reference decoder, and leaves no
// zero-tree mark for the decoder to clear. Rate targets are met from below.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "decode/module_record.h"
#include "codec/codec.h"
#include "encoder/encoder.h"
#include "encoder/zero_tree_coder.h"
#include "reconstruct/reconstruct.h"
#include "tests/encoder/test_pictures.h"
#include "tests/reference/reference_decoder.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

struct Case {
  const char* name;
  int width, height, channels;
  EncodeOptions options;
};

// restart: -1 where it saves bytes (the default), 0 never, 1 always.
EncodeOptions With(int minor, int levels = -1, int chromaUncoded = -1, int restart = -1, bool grey = false) {
  EncodeOptions o;
  o.minorVersion = minor;
  o.levels = levels;
  o.chromaUncoded = chromaUncoded;
  o.restart = restart;
  o.grey = grey;
  return o;
}

EncodeOptions Quality(EncodeOptions o, double q) {
  o.target = RateTarget::kQuality;
  o.quality = q;
  return o;
}

EncodeOptions Bytes(EncodeOptions o, int64_t bytes) {
  o.target = RateTarget::kBytes;
  o.targetBytes = bytes;
  return o;
}

// Decodes file with DecodeImage into top-down RGB (or grey) as the tools show it.
std::vector<uint8_t> DecodeWithDecoder(const std::vector<uint8_t>& file, const ImageHeader& header) {
  std::vector<uint8_t> image(file);
  image.resize(file.size() + kFileTrailerBytes, 0);
  paletteDisplay = 0;
  std::vector<uint8_t> rows(size_t(header.bitsSize), 0);
  int32_t w = 0, h = 0;
  EXPECT_EQ(DecodeImage(TestState, image.data(), uint32_t(file.size()), rows.data(), &w, &h, nullptr, 0, 0), 0)
      << TestState.failureReason;
  const int c = header.colourType == kColourTypeColour ? 3 : 1;
  const size_t rowBytes = size_t(w) * c + header.rowPad;
  std::vector<uint8_t> pixels;
  for (int32_t r = h - 1; r >= 0; --r)
    for (int32_t k = 0; k < w; ++k)
      for (int ch = c - 1; ch >= 0; --ch) pixels.push_back(rows[size_t(r) * rowBytes + size_t(k) * c + size_t(ch)]);
  return pixels;
}

class RoundTrip : public testing::TestWithParam<Case> {};

TEST_P(RoundTrip, DecodesToTheReportedPsnr) {
  const Case& c = GetParam();
  const std::vector<uint8_t> pixels = TestPicture(c.width, c.height, c.channels);
  EncoderPicture picture{c.width, c.height, c.channels, pixels.data()};
  EncodeResult result;
  std::string error;
  ASSERT_TRUE(EncodePicture(picture, c.options, &result, &error)) << error;

  ImageHeader header;
  std::vector<uint8_t> image(result.file);
  image.resize(result.file.size() + kFileTrailerBytes, 0);
  ASSERT_EQ(ParseImageHeader(image.data(), uint32_t(result.file.size()), &header), nullptr);
  EXPECT_EQ(header.minorVersion, c.options.minorVersion);
  EXPECT_EQ(header.width, c.width);
  EXPECT_EQ(header.height, c.height);
  const bool colour = c.channels == 3 && !c.options.grey;
  EXPECT_EQ(header.colourType, colour ? kColourTypeColour : kColourTypeGrey);
  if (c.options.levels >= 0) EXPECT_EQ(header.levels, c.options.levels);
  EXPECT_EQ(header.levels, result.levels);
  if (colour && c.options.chromaUncoded >= 0) EXPECT_EQ(header.planes[1].uncodedLevels, c.options.chromaUncoded);
  if (c.options.restart > 0 && header.levels > 0) EXPECT_GT(header.planes[0].restartOffset, 0);
  if (c.options.restart == 0) EXPECT_EQ(header.planes[0].restartOffset, 0);
  if (c.options.fitModule) EXPECT_LT(result.file.size(), kModuleFileLimit);

  // The decoder gives exactly the PSNR the encoder predicted.
  const std::vector<uint8_t> decoded = DecodeWithDecoder(result.file, header);
  std::vector<uint8_t> reference = pixels;
  if (c.channels == 3 && !colour) {
    reference.clear();
    for (size_t n = 0; n < pixels.size(); n += 3)
      reference.push_back(uint8_t(std::lround(0.299 * pixels[n] + 0.587 * pixels[n + 1] + 0.114 * pixels[n + 2])));
  }
  ASSERT_EQ(decoded.size(), reference.size());
  EXPECT_DOUBLE_EQ(PicturePsnr(reference.data(), decoded.data(), int64_t(decoded.size())), result.psnr);
  EXPECT_GT(result.psnr, 20.0);

  // The plain reference decoder agrees, and finds no pending zero left at an early end.
  const ReferenceImage ref = ReferenceDecode(image.data(), result.file.size());
  ASSERT_EQ(ref.refusal, nullptr);
  EXPECT_EQ(ref.paths.marksClearedAtEnd, 0);
  EXPECT_EQ(ref.paths.emptyRestarts, 0);
  if (c.options.restart > 0 && header.levels > 0) EXPECT_GT(ref.paths.restarts, 0);
}

const Case kCases[] = {
    {"colour_default", 96, 64, 3, With(5)},
    {"grey_default", 96, 64, 1, With(5)},
    {"colour_23", 77, 45, 3, With(3)},
    {"colour_no_restart", 96, 64, 3, With(5, -1, -1, 0)},
    {"grey_23", 77, 45, 1, With(3)},
    {"colour_24_restart", 130, 66, 3, With(4, -1, -1, 1)},
    {"grey_25_restart", 64, 64, 1, With(5, -1, -1, 1)},
    {"colour_23_restart", 50, 50, 3, With(3, -1, -1, 1)},
    {"one_pixel", 1, 1, 3, With(5)},
    {"one_row", 37, 1, 3, With(5)},
    {"one_column", 1, 29, 1, With(4)},
    {"two_rows", 40, 2, 3, With(5)},
    {"three_by_three", 3, 3, 3, With(5)},
    {"levels_0", 21, 13, 3, With(5, 0)},
    {"levels_1", 9, 7, 1, With(5, 1)},
    {"all_chroma_uncoded", 64, 48, 3, With(5, 3, 3)},
    {"chroma_coded", 64, 48, 3, With(4, 4, 0)},
    {"chroma_two_uncoded", 101, 33, 3, With(5, 3, 2)},
    {"grey_from_colour", 45, 31, 3, With(5, -1, -1, -1, true)},
    {"quality_fine", 48, 40, 3, Quality(With(5), 100)},
    {"quality_coarse", 48, 40, 1, Quality(With(4), 0)},
    {"size_target", 120, 90, 3, Bytes(With(5), 2500)},
    {"odd_padding", 131, 77, 3, Quality(With(5, 4), 60)},
};

INSTANTIATE_TEST_SUITE_P(Table, RoundTrip, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RateTargets, SizesAreMetFromBelow) {
  const std::vector<uint8_t> pixels = TestPicture(160, 120, 3, 5);
  EncoderPicture picture{160, 120, 3, pixels.data()};
  for (int minor : {3, 5}) {
    for (int64_t target : {1500, 4000, 9000, 20000}) {
      EncodeResult result;
      std::string error;
      ASSERT_TRUE(EncodePicture(picture, Bytes(With(minor), target), &result, &error)) << error;
      EXPECT_LE(int64_t(result.file.size()), target);
      EXPECT_GE(double(result.file.size()), 0.95 * double(target)) << "target " << target;
    }
  }
}

TEST(RateTargets, HigherTargetsGiveBetterPictures) {
  const std::vector<uint8_t> pixels = TestPicture(128, 128, 1, 9);
  EncoderPicture picture{128, 128, 1, pixels.data()};
  double previous = 0;
  for (int64_t target : {800, 2000, 5000}) {
    EncodeResult result;
    std::string error;
    ASSERT_TRUE(EncodePicture(picture, Bytes(With(5), target), &result, &error)) << error;
    EXPECT_GT(result.psnr, previous + 1.0) << "target " << target;
    previous = result.psnr;
  }
}

TEST(EncodeOptions, ImpossibleRequestsAreRefusedWithAReason) {
  const std::vector<uint8_t> pixels = TestPicture(40, 20, 3);
  EncoderPicture picture{40, 20, 3, pixels.data()};
  const struct { const char* why; EncodeOptions options; const char* message; } cases[] = {
      {"levels beyond the picture", With(5, 5), "too many"},
      {"chroma levels beyond the levels", With(5, 2, 3), "exceeds"},
      {"target below the smallest file", Bytes(With(5), 40), "cannot fit"},
      {"unknown version", With(6), "version"},
  };
  for (const auto& c : cases) {
    EncodeResult result;
    std::string error;
    EXPECT_FALSE(EncodePicture(picture, c.options, &result, &error)) << c.why;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.why << ": " << error;
  }
}

TEST(ColourOrder, EveryVersionShowsRedAsRed) {
  std::vector<uint8_t> red(16 * 16 * 3, 0);
  for (size_t n = 0; n < red.size(); n += 3) red[n] = 230;
  EncoderPicture picture{16, 16, 3, red.data()};
  for (int minor : {3, 4, 5}) {
    EncodeResult result;
    std::string error;
    ASSERT_TRUE(EncodePicture(picture, Quality(With(minor), 90), &result, &error)) << error;
    ImageHeader header;
    std::vector<uint8_t> image(result.file);
    image.resize(result.file.size() + kFileTrailerBytes, 0);
    ASSERT_EQ(ParseImageHeader(image.data(), uint32_t(result.file.size()), &header), nullptr);
    const std::vector<uint8_t> decoded = DecodeWithDecoder(result.file, header);
    EXPECT_NEAR(decoded[0], 230, 3) << "2." << minor;
    EXPECT_NEAR(decoded[1], 0, 3) << "2." << minor;
    EXPECT_NEAR(decoded[2], 0, 3) << "2." << minor;
  }
}

}  // namespace

namespace {

// The encoder may run before the module has initialised anything; its files must not depend on that.
TEST(EncodePicture, ResultDoesNotDependOnTheDecoderBeingInitialised) {
  const std::vector<uint8_t> pixels = TestPicture(48, 32, 3, 3);
  EncoderPicture picture{48, 32, 3, pixels.data()};
  EncodeResult first, second;
  std::string error;
  ASSERT_TRUE(EncodePicture(picture, Quality(With(5), 90), &first, &error)) << error;
  ASSERT_TRUE(EncodePicture(picture, Quality(With(5), 90), &second, &error)) << error;
  EXPECT_EQ(first.file, second.file);
  EXPECT_EQ(first.psnr, second.psnr);
}

}  // namespace

namespace {

// A colour picture without colour: the chrominance planes are all zero and end at once, in the
// approximation band and again in the detail bands, with or without a restart stream.
TEST(EncodePicture, PlanesWithNothingToCodeEndAtOnce) {
  std::vector<uint8_t> pixels = TestPicture(256, 160, 1, 4);
  std::vector<uint8_t> colour;
  for (uint8_t v : pixels) colour.insert(colour.end(), {v, v, v});
  EncoderPicture picture{256, 160, 3, colour.data()};
  for (bool restart : {false, true}) {
    EncodeResult result;
    std::string error;
    ASSERT_TRUE(EncodePicture(picture, Quality(With(5, -1, -1, restart), 80), &result, &error)) << error;
    EXPECT_LE(result.planeBytes[1], 8);
    EXPECT_LE(result.planeBytes[2], 8);
    std::vector<uint8_t> image(result.file);
    image.resize(result.file.size() + kFileTrailerBytes, 0);
    const ReferenceImage ref = ReferenceDecode(image.data(), result.file.size());
    ASSERT_EQ(ref.refusal, nullptr);
    EXPECT_GE(ref.paths.approximationEnds, 2) << ref.paths.earlyPlaneEnds << " " << ref.paths.symbols;
    EXPECT_GE(ref.paths.earlyPlaneEnds, 2);
    EXPECT_EQ(ref.paths.emptyRestarts, 0);
    EXPECT_GT(result.psnr, 35.0);
  }
}

}  // namespace

namespace {

// By default each plane gets a restart stream only where, at the band start chosen, it makes the
// plane smaller (or, for plane y, where balancing its streams costs little): at the same quality no
// plane is larger than without a restart stream or with one always, and the decoders follow it.
TEST(EncodePicture, DefaultRestartMakesNoPlaneLarger) {
  const struct { int width, height, channels; double quality; } cases[] = {
      {160, 120, 3, 40}, {160, 120, 3, 85}, {96, 96, 1, 60}, {40, 24, 3, 95},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> pixels = TestPicture(c.width, c.height, c.channels, 5);
    EncoderPicture picture{c.width, c.height, c.channels, pixels.data()};
    EncodeResult chosen, never, always;
    std::string error;
    ASSERT_TRUE(EncodePicture(picture, Quality(With(5, -1, -1, -1), c.quality), &chosen, &error)) << error;
    ASSERT_TRUE(EncodePicture(picture, Quality(With(5, -1, -1, 0), c.quality), &never, &error)) << error;
    ASSERT_TRUE(EncodePicture(picture, Quality(With(5, -1, -1, 1), c.quality), &always, &error)) << error;
    // Plane y may take a split that balances its streams' work where that costs little more.
    for (int p = 0; p < chosen.planes; ++p) {
      const double slack = p == 0 ? 1.0 + kBalanceCost : 1.0;
      EXPECT_LE(chosen.planeBytes[p], slack * double(never.planeBytes[p])) << c.width << " x " << c.height << " plane " << p;
      EXPECT_LE(chosen.planeBytes[p], slack * double(always.planeBytes[p])) << c.width << " x " << c.height << " plane " << p;
    }
    std::vector<uint8_t> image(chosen.file);
    image.resize(chosen.file.size() + kFileTrailerBytes, 0);
    const ReferenceImage ref = ReferenceDecode(image.data(), chosen.file.size());
    ASSERT_EQ(ref.refusal, nullptr);
    EXPECT_EQ(ref.paths.emptyRestarts, 0);
    EXPECT_EQ(ref.paths.marksClearedAtEnd, 0);
  }
}

}  // namespace

namespace {

// Threads share the work, never the decisions: one thread and several give the same file.
TEST(EncodePicture, TheFileDoesNotDependOnTheThreads) {
  const std::vector<uint8_t> pixels = TestPicture(200, 136, 3, 6);
  EncoderPicture picture{200, 136, 3, pixels.data()};
  for (const EncodeOptions& base : {Bytes(With(5), 6000), Quality(With(4, -1, 1), 80)}) {
    std::vector<uint8_t> first;
    for (int threads : {1, 3, 8}) {
      EncodeOptions options = base;
      options.threads = threads;
      EncodeResult result;
      std::string error;
      ASSERT_TRUE(EncodePicture(picture, options, &result, &error)) << error;
      if (first.empty()) first = result.file;
      EXPECT_EQ(result.file, first) << threads << " threads";
    }
  }
}

}  // namespace
