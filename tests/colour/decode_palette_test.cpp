// The decoder's palette output: a colour file decoded for a palette display equals the true-colour
// decode of the same file reduced by a direct run, in the DIB and through `cod decode --palette`.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/decode_file.h"
#include "decode/decode.h"
#include "decode/module_record.h"
#include "codec/codec.h"
#include "colour/quantize.h"
#include "platform/headless/test_hooks.h"
#include "reconstruct/reconstruct.h"
#include "tests/colour/colour_test_support.h"
#include "tests/support/cod_builder.h"
#include "tools/image_io.h"

using namespace quorvane;

namespace {

// A colour file without pyramid levels whose samples come straight from random symbols, so that
// the image has many colours.
std::vector<uint8_t> ColourFile(int width, int height, uint32_t seed) {
  CodSpec spec;
  spec.width = int16_t(width);
  spec.height = int16_t(height);
  spec.levels = 0;
  spec.colourType = kColourTypeColour;
  for (int p = 0; p < 3; ++p) {
    PlaneSpec& plane = spec.planes[p];
    plane.alphabet = {-9, -6, -3, -1, 0, 1, 3, 6, 9};
    plane.bandMax = {int16_t(p == 0 ? 120 : 60)};
    plane.bandMin = {int16_t(p == 0 ? -120 : -60)};
    plane.bandLevels = {19};
    plane.levelOffset = int16_t(p == 0 ? 128 : 0);
    for (int n = 0; n < width * height; ++n) {
      seed = seed * 1664525u + 1013904223u;
      plane.symbols.push_back(int((seed >> 24) % plane.alphabet.size()));
    }
  }
  return BuildCod(spec);
}

struct Dib {
  int result = 1;
  ImageHeader header{};
  std::vector<uint8_t> bytes;
};

Dib Decode(const std::vector<uint8_t>& file, bool palette, int dither) {
  Dib out;
  const std::vector<uint8_t> image = WithTrailer(file);
  if (ParseImageHeader(image.data(), uint32_t(file.size()), &out.header)) return out;
  paletteDisplay = palette ? 1 : 0;
  out.bytes.assign(DibBytes(out.header, palette), 0);
  out.result = DecodeToWindowDib(image.data(), uint32_t(file.size()), out.bytes.data(), int16_t(out.header.bitsPerPixel),
                                 dither, 0, nullptr);
  paletteDisplay = 1;
  return out;
}

TEST(DecodePalette, PaletteDecodeIsTheReducedTrueColourDecode) {
  for (int width : {5, 4, 7, 12}) {
    const std::vector<uint8_t> file = ColourFile(width, 6, uint32_t(width));
    const Dib trueColour = Decode(file, false, 1);
    ASSERT_EQ(trueColour.result, 0);
    const int stride24 = (3 * width + 3) & ~3, stride8 = (width + 3) & ~3;
    Pixels3 adjacent;
    adjacent.width = width;
    adjacent.height = 6;
    for (int r = 0; r < 6; ++r) {
      const uint8_t* row = trueColour.bytes.data() + 40 + size_t(r) * stride24;
      adjacent.bytes.insert(adjacent.bytes.end(), row, row + 3 * width);
    }

    for (int dither : {1, 0}) {
      const Dib reduced = Decode(file, true, dither);
      ASSERT_EQ(reduced.result, 0);
      BITMAPINFOHEADER info;
      std::memcpy(&info, reduced.bytes.data(), sizeof info);
      EXPECT_EQ(info.biBitCount, 8);
      EXPECT_EQ(info.biWidth, width);
      EXPECT_EQ(info.biHeight, 6);

      Pixels3 expected = adjacent;
      std::vector<uint8_t> palette(768, 0);
      uint16_t count;
      {
        const ImageSize size{width, 6};
        count = QuantizeImageInPlace(expected.data(), size.width, size.height, dither, 0, palette.data(), 256);
      }
      ASSERT_GT(count, 1) << "the test image has more than one colour";
      ASSERT_LT(count, 256);
      for (int i = 0; i < count; ++i) {
        const uint8_t* entry = reduced.bytes.data() + 40 + 4 * i;
        EXPECT_EQ(std::vector<uint8_t>(entry, entry + 4),
                  (std::vector<uint8_t>{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 0}))
            << "colour " << i;
      }
      // Entries past the colours produced are zero, not whatever the palette buffer held.
      for (int i = 4 * count; i < 1024; ++i) ASSERT_EQ(reduced.bytes[40 + i], 0) << "entry " << i / 4;
      for (int r = 0; r < 6; ++r)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(reduced.bytes[1064 + size_t(r) * stride8 + x], expected.bytes[size_t(r) * width + x])
              << "width " << width << ", dither " << dither << ", row " << r << ", column " << x;
    }
  }
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
}

std::string TempFile(const std::string& name) {
  return testing::TempDir() + "decode_palette_" + std::to_string(getpid()) + "_" + name;
}

int RunTool(const std::string& arguments) {
  const int raw = std::system((std::string(COD_TOOL) + " " + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(DecodePalette, CodDecodeWritesThePaletteDib) {
  const std::vector<uint8_t> file = ColourFile(5, 6, 11);
  const std::string cod = TempFile("in.cod"), bmp = TempFile("out.bmp"), png = TempFile("out.png");
  std::string error;
  ASSERT_TRUE(WriteWholeFile(cod, file, &error)) << error;
  for (int dither : {1, 0}) {
    const std::string options = dither ? " --palette" : " --palette --no-dither";
    ASSERT_EQ(RunTool("decode " + cod + " -o " + bmp + options), 0);
    ASSERT_EQ(RunTool("decode " + cod + " -o " + png + options), 0);
    const Dib dib = Decode(file, true, dither);
    ASSERT_EQ(dib.result, 0);

    // The BMP is the packed DIB (header, 256 colours, 8-bit rows) behind a 14-byte file header.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(bmp, &bytes, &error)) << error;
    const size_t dibBytes = 40 + 1024 + size_t(dib.header.bitsSize8);
    ASSERT_EQ(bytes.size(), 14 + dibBytes);
    const auto differ = std::mismatch(dib.bytes.begin(), dib.bytes.begin() + dibBytes, bytes.begin() + 14);
    EXPECT_EQ(differ.first, dib.bytes.begin() + dibBytes)
        << "dither " << dither << ": first difference at DIB byte " << differ.first - dib.bytes.begin();

    // The PNG shows the same colours, top row first.
    Picture picture;
    ASSERT_TRUE(ReadPicture(png, &picture, &error)) << error;
    ASSERT_EQ(picture.channels, 3);
    for (int r = 0; r < 6; ++r) {
      for (int x = 0; x < 5; ++x) {
        const uint8_t index = dib.bytes[1064 + size_t(5 - r) * 8 + x];
        const uint8_t* entry = &dib.bytes[40 + 4 * index];
        const uint8_t* rgb = &picture.pixels[3 * (size_t(r) * 5 + x)];
        EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{entry[2], entry[1], entry[0]}));
      }
    }
  }
  std::remove(cod.c_str());
  std::remove(bmp.c_str());
  std::remove(png.c_str());
}

}  // namespace
