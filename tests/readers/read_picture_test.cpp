// ReadPicture on every layout it takes: files written from known samples read back to exactly the
// pixels (and transparency) they hold, or within a JPEG's rounding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/readers/picture_files.h"
#include "tools/image_io.h"

namespace {

struct ReadCase {
  std::string name;
  std::vector<uint8_t> file;
  Picture expected;
  int tolerance = 0;  // largest sample difference allowed (JPEG)
};
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

constexpr int kW = 13, kH = 7;  // odd sizes: row padding and partial bytes in every layout
constexpr size_t kN = size_t(kW) * kH;

Picture Expect(int channels, std::vector<uint8_t> pixels, std::vector<uint8_t> alpha = {}, int w = kW, int h = kH) {
  Picture p;
  p.width = w, p.height = h, p.channels = channels;
  p.pixels = std::move(pixels);
  p.alpha = std::move(alpha);
  return p;
}

uint8_t Scale(uint32_t v, uint32_t maximum) { return uint8_t((uint64_t(v) * 255 + maximum / 2) / maximum); }

std::vector<uint8_t> Bytes(const std::vector<uint32_t>& values, uint32_t maximum = 255) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) out.push_back(Scale(v, maximum));
  return out;
}

// Indices through a palette of red, green, blue triplets: grey when every entry is grey.
Picture Expand(const std::vector<uint32_t>& indices, const std::vector<uint8_t>& palette, bool grey,
               int w = kW, int h = kH) {
  std::vector<uint8_t> pixels;
  for (uint32_t i : indices)
    for (int c = 0; c < (grey ? 1 : 3); ++c) pixels.push_back(palette[3 * i + c]);
  return Expect(grey ? 1 : 3, pixels, {}, w, h);
}

std::vector<uint8_t> Palette(int entries, bool grey, uint32_t seed) {
  std::vector<uint8_t> palette;
  const std::vector<uint32_t> v = Samples(size_t(entries) * 3, 255, seed);
  for (int i = 0; i < entries; ++i)
    for (int c = 0; c < 3; ++c) palette.push_back(uint8_t(grey ? v[3 * i] : v[3 * i + c]));
  return palette;
}

// Indices in runs of a few pixels with single changes between, for the RLE layouts.
std::vector<uint32_t> Runs(int w, int h, uint32_t entries) {
  std::vector<uint32_t> v(size_t(w) * h);
  const std::vector<uint32_t> noise = Samples(v.size(), entries - 1, 7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v[size_t(y) * w + x] = (x / 5 + y) % 3 == 0 ? noise[size_t(y) * w + x] : uint32_t(x / 7 + y) % entries;
  return v;
}

// Pixels from whole 16- or 32-bit values through masks of red, green, blue (and alpha).
Picture FromMasks(const std::vector<uint32_t>& values, const uint32_t masks[4]) {
  std::vector<uint8_t> pixels, alpha;
  for (uint32_t v : values) {
    for (int c = 0; c < 4; ++c) {
      if (!masks[c]) continue;
      int shift = 0;
      while (!((masks[c] >> shift) & 1)) ++shift;
      const uint8_t s = Scale((v & masks[c]) >> shift, uint32_t(uint64_t(masks[c]) >> shift));
      (c < 3 ? pixels : alpha).push_back(s);
    }
  }
  return Expect(3, pixels, alpha);
}

// A smooth picture for JPEG, whose rounding stays within a few levels.
std::vector<uint8_t> Smooth(int w, int h, int channels) {
  std::vector<uint8_t> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) v.push_back(uint8_t(20 + 2 * x + 3 * y + 40 * c));
  return v;
}

std::vector<ReadCase> Cases() {
  std::vector<ReadCase> cases;
  const auto add = [&](std::string name, std::vector<uint8_t> file, Picture expected, int tolerance = 0) {
    cases.push_back({std::move(name), std::move(file), std::move(expected), tolerance});
  };
  const std::vector<uint32_t> rgb = Samples(kN * 3, 255, 1);
  const std::vector<uint32_t> grey = Samples(kN, 255, 2);

  // BMP
  {
    BmpLayout l;
    add("Bmp24", BmpFile(l, kW, kH, rgb), Expect(3, Bytes(rgb)));
    l.topDown = true;
    add("Bmp24TopDown", BmpFile(l, kW, kH, rgb), Expect(3, Bytes(rgb)));
    l = BmpLayout();
    l.headerSize = 108;
    add("Bmp24V4Header", BmpFile(l, kW, kH, rgb), Expect(3, Bytes(rgb)));
    l.headerSize = 12;
    add("Bmp24Os2Core", BmpFile(l, kW, kH, rgb), Expect(3, Bytes(rgb)));
  }
  for (const int bits : {1, 4, 8}) {
    const int entries = bits == 8 ? 200 : 1 << bits;
    const std::vector<uint32_t> indices = Samples(kN, uint32_t(entries - 1), 3);
    for (const uint32_t header : {40u, 12u, 64u}) {
      BmpLayout l;
      l.headerSize = header;
      l.bitCount = bits;
      l.palette = Palette(entries, false, 4);
      add("Bmp" + std::to_string(bits) + "Palette" + (header == 40 ? "" : header == 12 ? "Os2Core" : "Os2V2"),
          BmpFile(l, kW, kH, indices), Expand(indices, l.palette, false));
    }
  }
  {
    BmpLayout l;
    l.bitCount = 8;
    l.palette = Palette(256, true, 5);
    add("Bmp8GreyPalette", BmpFile(l, kW, kH, grey), Expand(grey, l.palette, true));
  }
  for (const bool rle4 : {false, true}) {
    const int w = 37, h = 9;
    const uint32_t entries = rle4 ? 16 : 180;
    const std::vector<uint32_t> indices = Runs(w, h, entries);
    BmpLayout l;
    l.bitCount = rle4 ? 4 : 8;
    l.compression = rle4 ? 2 : 1;
    l.palette = Palette(int(entries), false, 6);
    add(rle4 ? "BmpRle4" : "BmpRle8", BmpFile(l, w, h, indices), Expand(indices, l.palette, false, w, h));
  }
  {
    // Hand-written RLE8 of 6 x 4: a delta, an early end of line and an early end of picture leave
    // pixels at colour 0; a run past the row's end is cut there.
    BmpLayout l;
    l.bitCount = 8;
    l.compression = 1;
    l.palette = {9, 9, 9, 10, 20, 30, 40, 50, 60};
    std::vector<uint8_t> file = BmpFile(l, 6, 4, std::vector<uint32_t>(24, 0));
    const size_t offBits = size_t(file[10] | file[11] << 8);
    file.resize(offBits);
    const std::vector<uint8_t> stream = {
        2, 1, 0, 2, 1, 1, 9, 2,  // bottom row: 1 1, delta (1, 1) to x 3 of the next row, a run of 9 cut at its end
        0, 0,                    // end of line: the third row from the bottom
        0, 3, 1, 2, 1, 0,        // literal 1 2 1, padded
        0, 1};                   // end of picture: the top row stays colour 0
    file.insert(file.end(), stream.begin(), stream.end());
    const std::vector<uint32_t> indices = {0, 0, 0, 0, 0, 0,  1, 2, 1, 0, 0, 0,  0, 0, 0, 2, 2, 2,  1, 1, 0, 0, 0, 0};
    add("BmpRle8DeltaAndEarlyEnds", file, Expand(indices, l.palette, false, 6, 4));
  }
  {
    const std::vector<uint32_t> v16 = Samples(kN, 0xFFFF, 8), v32 = Samples(kN, 0xFFFFFFFFu, 9);
    BmpLayout l;
    l.bitCount = 16;
    const uint32_t m555[4] = {0x7C00, 0x03E0, 0x001F, 0};
    std::vector<uint32_t> v15 = v16;
    for (uint32_t& v : v15) v &= 0x7FFF;
    add("Bmp16Default555", BmpFile(l, kW, kH, v15), FromMasks(v15, m555));
    const uint32_t m565[4] = {0xF800, 0x07E0, 0x001F, 0};
    l.compression = 3;
    std::copy(m565, m565 + 4, l.masks);
    add("Bmp16Bitfields565", BmpFile(l, kW, kH, v16), FromMasks(v16, m565));
    l = BmpLayout();
    l.bitCount = 32;
    const uint32_t mRgb[4] = {0xFF0000, 0xFF00, 0xFF, 0};
    add("Bmp32RgbFourthByteUnused", BmpFile(l, kW, kH, v32), FromMasks(v32, mRgb));
    const uint32_t mArgb[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
    l.compression = 3;
    l.headerSize = 124;
    std::copy(mArgb, mArgb + 4, l.masks);
    add("Bmp32BitfieldsAlphaV5", BmpFile(l, kW, kH, v32), FromMasks(v32, mArgb));
    const uint32_t mRgba[4] = {0xFF, 0xFF00, 0xFF0000, 0xFF000000u};
    l.compression = 6;
    l.headerSize = 40;
    std::copy(mRgba, mRgba + 4, l.masks);
    add("Bmp32AlphaBitfields", BmpFile(l, kW, kH, v32), FromMasks(v32, mRgba));
    const uint32_t m10[4] = {0x3FF00000, 0x000FFC00, 0x000003FF, 0};
    l.compression = 3;
    std::copy(m10, m10 + 4, l.masks);
    add("Bmp32Bitfields10Bit", BmpFile(l, kW, kH, v32), FromMasks(v32, m10));
    // An alpha mask with every alpha sample 0 is a writer's habit, not a transparent picture.
    std::vector<uint32_t> noAlpha = v32;
    for (uint32_t& v : noAlpha) v &= 0xFFFFFF;
    l.compression = 3;
    l.headerSize = 124;
    std::copy(mArgb, mArgb + 4, l.masks);
    add("Bmp32AlphaMaskAllZeroIsOpaque", BmpFile(l, kW, kH, noAlpha), FromMasks(noAlpha, mRgb));
  }

  // PNM and PAM
  {
    const std::vector<uint32_t> bits = Samples(kN, 1, 10);
    std::vector<uint8_t> white;
    for (uint32_t b : bits) white.push_back(b ? 0 : 255);  // 1 is black
    add("PbmPlain", PnmFile('1', kW, kH, 1, bits), Expect(1, white));
    add("PbmRaw", PnmFile('4', kW, kH, 1, bits), Expect(1, white));
    add("PgmPlain", PnmFile('2', kW, kH, 255, grey), Expect(1, Bytes(grey)));
    const std::vector<uint32_t> grey1000 = Samples(kN, 1000, 11);
    add("PgmPlainMaximum1000", PnmFile('2', kW, kH, 1000, grey1000), Expect(1, Bytes(grey1000, 1000)));
    add("PpmPlain", PnmFile('3', kW, kH, 255, rgb), Expect(3, Bytes(rgb)));
    add("PgmRaw", PnmFile('5', kW, kH, 255, grey), Expect(1, Bytes(grey)));
    const std::vector<uint32_t> grey16 = Samples(kN, 65535, 12);
    add("PgmRaw16Bit", PnmFile('5', kW, kH, 65535, grey16), Expect(1, Bytes(grey16, 65535)));
    add("PpmRaw", PnmFile('6', kW, kH, 255, rgb), Expect(3, Bytes(rgb)));
    const std::vector<uint32_t> rgb12 = Samples(kN * 3, 4095, 13);
    add("PpmRaw12Bit", PnmFile('6', kW, kH, 4095, rgb12), Expect(3, Bytes(rgb12, 4095)));
    const std::vector<uint32_t> ga = Samples(kN * 2, 255, 14), rgba16 = Samples(kN * 4, 65535, 15);
    std::vector<uint32_t> gaGrey, gaAlpha, rgbaColour, rgbaAlpha;
    for (size_t n = 0; n < kN; ++n) {
      gaGrey.push_back(ga[2 * n]), gaAlpha.push_back(ga[2 * n + 1]);
      for (int c = 0; c < 3; ++c) rgbaColour.push_back(rgba16[4 * n + c]);
      rgbaAlpha.push_back(rgba16[4 * n + 3]);
    }
    add("PamGrayscale", PamFile("GRAYSCALE", 1, kW, kH, 255, grey), Expect(1, Bytes(grey)));
    add("PamRgb", PamFile("RGB", 3, kW, kH, 255, rgb), Expect(3, Bytes(rgb)));
    add("PamNoTupleTypeDepth3", PamFile("", 3, kW, kH, 255, rgb), Expect(3, Bytes(rgb)));
    add("PamGrayscaleAlpha", PamFile("GRAYSCALE_ALPHA", 2, kW, kH, 255, ga), Expect(1, Bytes(gaGrey), Bytes(gaAlpha)));
    add("PamRgbAlpha16Bit", PamFile("RGB_ALPHA", 4, kW, kH, 65535, rgba16),
        Expect(3, Bytes(rgbaColour, 65535), Bytes(rgbaAlpha, 65535)));
    add("PamBlackAndWhite", PamFile("BLACKANDWHITE", 1, kW, kH, 1, bits), Expect(1, Bytes(bits, 1)));
  }

  // PNG
  for (const int depth : {1, 2, 4, 8, 16}) {
    const uint32_t maximum = (1u << depth) - 1;
    const std::vector<uint32_t> v = Samples(kN, maximum, 20 + uint32_t(depth));
    add("PngGrey" + std::to_string(depth), PngFile(0, depth, kW, kH, v), Expect(1, Bytes(v, maximum)));
  }
  {
    std::vector<uint8_t> keyAlpha;
    for (uint32_t g : grey) keyAlpha.push_back(g == grey[0] ? 0 : 255);
    add("PngGreyKeyTransparent", PngFile(0, 8, kW, kH, grey, {}, {0, uint8_t(grey[0])}), Expect(1, Bytes(grey), keyAlpha));
    const std::vector<uint32_t> ga = Samples(kN * 2, 65535, 30);
    std::vector<uint32_t> g, a;
    for (size_t n = 0; n < kN; ++n) g.push_back(ga[2 * n]), a.push_back(ga[2 * n + 1]);
    add("PngGreyAlpha16", PngFile(4, 16, kW, kH, ga), Expect(1, Bytes(g, 65535), Bytes(a, 65535)));
    add("PngRgb8", PngFile(2, 8, kW, kH, rgb), Expect(3, Bytes(rgb)));
    add("PngRgb8Interlaced", PngFile(2, 8, kW, kH, rgb, {}, {}, true), Expect(3, Bytes(rgb)));
    const std::vector<uint32_t> rgb16 = Samples(kN * 3, 65535, 31);
    add("PngRgb16", PngFile(2, 16, kW, kH, rgb16), Expect(3, Bytes(rgb16, 65535)));
    std::vector<uint8_t> rgbKey;
    for (size_t n = 0; n < kN; ++n) rgbKey.push_back(rgb[3 * n] == rgb[0] && rgb[3 * n + 1] == rgb[1] && rgb[3 * n + 2] == rgb[2] ? 0 : 255);
    add("PngRgbKeyTransparent", PngFile(2, 8, kW, kH, rgb, {}, {0, uint8_t(rgb[0]), 0, uint8_t(rgb[1]), 0, uint8_t(rgb[2])}),
        Expect(3, Bytes(rgb), rgbKey));
    const std::vector<uint32_t> rgba = Samples(kN * 4, 255, 32);
    std::vector<uint32_t> colour, alpha;
    for (size_t n = 0; n < kN; ++n) {
      for (int c = 0; c < 3; ++c) colour.push_back(rgba[4 * n + c]);
      alpha.push_back(rgba[4 * n + 3]);
    }
    add("PngRgba8", PngFile(6, 8, kW, kH, rgba), Expect(3, Bytes(colour), Bytes(alpha)));
    add("PngRgba8Interlaced", PngFile(6, 8, kW, kH, rgba, {}, {}, true), Expect(3, Bytes(colour), Bytes(alpha)));
  }
  for (const int depth : {1, 2, 4, 8}) {
    const int entries = depth == 8 ? 150 : 1 << depth;
    const std::vector<uint32_t> indices = Samples(kN, uint32_t(entries - 1), 40 + uint32_t(depth));
    const std::vector<uint8_t> palette = Palette(entries, false, 41);
    add("PngPalette" + std::to_string(depth), PngFile(3, depth, kW, kH, indices, palette), Expand(indices, palette, false));
    if (depth == 2 || depth == 8) {
      // tRNS shorter than the palette: the entries beyond it are opaque.
      const std::vector<uint8_t> trns = {0, 128, 255};
      Picture expected = Expand(indices, palette, false);
      for (uint32_t i : indices) expected.alpha.push_back(i < trns.size() ? trns[i] : 255);
      add("PngPalette" + std::to_string(depth) + "Transparent" + (depth == 2 ? "Interlaced" : ""),
          PngFile(3, depth, kW, kH, indices, palette, trns, depth == 2), expected);
    }
  }
  {
    const std::vector<uint32_t> indices = Samples(kN, 99, 50);
    const std::vector<uint8_t> palette = Palette(100, true, 51);
    add("PngGreyPaletteIsGrey", PngFile(3, 8, kW, kH, indices, palette), Expand(indices, palette, true));
  }

  // JPEG
  {
    const int w = 24, h = 17;
    const std::vector<uint8_t> g = Smooth(w, h, 1), c = Smooth(w, h, 3);
    add("JpegGrey", JpegFile(w, h, 1, g), Expect(1, g, {}, w, h), 2);
    add("JpegColour", JpegFile(w, h, 3, c), Expect(3, c, {}, w, h), 4);
    add("JpegColourProgressive", JpegFile(w, h, 3, c, true), Expect(3, c, {}, w, h), 8);
    std::vector<uint8_t> cmyk, fromCmyk;
    const std::vector<uint8_t> ink = Smooth(w, h, 4);
    for (size_t n = 0; n < size_t(w) * h; ++n) {
      for (int k = 0; k < 4; ++k) cmyk.push_back(ink[4 * n + k]);
      for (int k = 0; k < 3; ++k) fromCmyk.push_back(uint8_t((ink[4 * n + k] * ink[4 * n + 3] + 127) / 255));
    }
    add("JpegAdobeCmyk", JpegFile(w, h, 4, cmyk), Expect(3, fromCmyk, {}, w, h), 6);
  }
  return cases;
}

class ReadPictureFormats : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadPictureFormats, ReadsTheSamplesWritten) {
  const ReadCase& c = GetParam();
  char path[] = "/tmp/read-picture-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, c.file.data(), c.file.size()), ssize_t(c.file.size()));
  close(fd);
  Picture picture;
  std::string error;
  const bool read = ReadPicture(path, &picture, &error);
  std::remove(path);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(picture.width, c.expected.width);
  EXPECT_EQ(picture.height, c.expected.height);
  ASSERT_EQ(picture.channels, c.expected.channels);
  ASSERT_EQ(picture.pixels.size(), c.expected.pixels.size());
  int worst = 0;
  size_t worstAt = 0;
  for (size_t n = 0; n < picture.pixels.size(); ++n) {
    const int d = std::abs(int(picture.pixels[n]) - int(c.expected.pixels[n]));
    if (d > worst) worst = d, worstAt = n;
  }
  EXPECT_LE(worst, c.tolerance) << "sample " << worstAt << ": " << int(picture.pixels[worstAt]) << " for "
                                << int(c.expected.pixels[worstAt]);
  EXPECT_EQ(picture.alpha, c.expected.alpha);
  EXPECT_TRUE(picture.palette.empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReadPictureFormats, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

}  // namespace
