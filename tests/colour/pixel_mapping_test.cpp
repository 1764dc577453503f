// Pixel mapping: nearest colours through the inverse map, Floyd-Steinberg diffusion, against a reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "decode/module_record.h"
#include "colour/quantize.h"
#include "colour/colour_mapping_kernels.h"
#include "colour/quantizer_state.h"
#include "cpu/cpu_features.h"
#include "platform/headless/test_hooks.h"
#include "tests/colour/colour_test_support.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

struct Quantized {
  uint16_t count = 0;
  std::vector<uint8_t> indices;
  std::vector<uint8_t> palette;
};

// A run that designs its own palette, in place.
Quantized DesignAndMap(const Pixels3& picture, int colours, bool dither) {
  const ImageSize size{picture.width, picture.height};
  Pixels3 work = picture;
  Quantized q;
  q.palette.assign(size_t(colours) * 3, 0xAB);
  q.count = QuantizeImageInPlace(work.data(), size.width, size.height, dither ? 1 : 0, 0, q.palette.data(), colours);
  q.indices.assign(work.bytes.begin(), work.bytes.begin() + size_t(picture.width) * picture.height);
  return q;
}

// A run with the caller's palette, into a separate index buffer.
Quantized MapWith(const Pixels3& picture, std::vector<uint8_t> palette, bool dither) {
  const ImageSize size{picture.width, picture.height};
  Quantized q;
  q.indices.assign(size_t(picture.width) * picture.height, 0xCD);
  q.palette = palette;
  q.count = QuantizeImageToBuffer(picture.bytes.data(), size.width, size.height, q.indices.data(), dither ? 1 : 0, 1,
                                  q.palette.data(), int(palette.size() / 3));
  EXPECT_EQ(q.palette, palette) << "a given palette is not written";
  return q;
}

// A palette of greens (component 1) with components 0 and 2 at 4, and pixels to match, so that
// only component 1 carries errors.
std::vector<uint8_t> Greens(const std::vector<int>& greens) {
  std::vector<uint8_t> palette;
  for (int g : greens) palette.insert(palette.end(), {4, uint8_t(g), 4});
  return palette;
}
Pixels3 GreenRows(int width, const std::vector<int>& greens) {
  Pixels3 p;
  p.width = width;
  p.height = int(greens.size()) / width;
  for (int g : greens) p.bytes.insert(p.bytes.end(), {4, uint8_t(g), 4});
  return p;
}

struct PhotoCase {
  const char* image;
  int colours;
  bool dither;
};

void PrintTo(const PhotoCase& c, std::ostream* os) {
  *os << c.image << ", " << c.colours << " colours" << (c.dither ? ", dithered" : "");
}

std::string PhotoCaseName(const testing::TestParamInfo<PhotoCase>& info) {
  std::string name = info.param.image;
  name = name.substr(0, name.find('.'));
  return name + "_" + std::to_string(info.param.colours) + (info.param.dither ? "_dithered" : "_plain");
}

class PhotographMapping : public testing::TestWithParam<PhotoCase> {};

// The inverse map, the candidate pruning and the incremental distances must give exactly the
// brute-force nearest colour; the dithered walk must match plain row-by-row diffusion.
TEST_P(PhotographMapping, MatchesTheReference) {
  const PhotoCase& c = GetParam();
  const Pixels3 photo = Photograph(c.image);
  ASSERT_FALSE(photo.bytes.empty());
  const Quantized q = DesignAndMap(photo, c.colours, c.dither);
  ASSERT_GT(q.count, 0);
  EXPECT_LE(q.count, c.colours);
  const std::vector<uint8_t> expected = ReferenceMap(photo, q.palette, q.count, c.dither);
  ASSERT_EQ(q.indices.size(), expected.size());
  size_t mismatches = 0, first = 0;
  for (size_t n = 0; n < expected.size(); ++n) {
    if (q.indices[n] != expected[n] && mismatches++ == 0) first = n;
  }
  EXPECT_EQ(mismatches, 0u) << "first at pixel " << first << " (row " << first / photo.width << ")";
  for (size_t i = size_t(q.count) * 3; i < q.palette.size(); ++i) ASSERT_EQ(q.palette[i], 0xAB) << "entry " << i / 3;
}

INSTANTIATE_TEST_SUITE_P(Photographs, PhotographMapping,
                         testing::ValuesIn(std::vector<PhotoCase>{
                             {"astronaut.png", 256, true}, {"astronaut.png", 256, false},
                             {"astronaut.png", 3, true},   {"astronaut.png", 3, false},
                             {"coffee.png", 37, true},     {"coffee.png", 37, false},
                             {"chelsea.png", 256, true},   {"chelsea.png", 200, false},
                             {"color.png", 16, true},      {"color.png", 16, false},
                             {"camera.png", 256, true},    {"page.png", 5, true},
                         }),
                         PhotoCaseName);

TEST(MapPixels, GivenPalettesMatchTheReferenceOnOddSizes) {
  // Random palettes with repeated entries (ties go to the lower index) and the extremes 0 and 255,
  // over sizes that exercise one-pixel rows and columns.
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 6}, {6, 1}, {2, 3}, {7, 4}, {33, 9}, {258, 3}};
  uint32_t seed = 99;
  for (int colours : {3, 4, 50, 256}) {
    std::vector<uint8_t> palette;
    for (int i = 0; i < colours; ++i) {
      if (i >= 2 && i % 3 == 0) {
        palette.insert(palette.end(), palette.begin() + 3 * (i / 2), palette.begin() + 3 * (i / 2) + 3);
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        seed = seed * 1664525u + 1013904223u;
        palette.push_back(i == 0 ? 0 : i == 1 ? 255 : uint8_t(seed >> 24));
      }
    }
    for (auto [w, h] : sizes) {
      const Pixels3 picture = Noise(w, h, uint32_t(w * 131 + h + colours));
      for (bool dither : {false, true}) {
        const Quantized q = MapWith(picture, palette, dither);
        EXPECT_EQ(q.count, colours);
        EXPECT_EQ(q.indices, ReferenceMap(picture, palette, colours, dither))
            << w << " x " << h << ", " << colours << " colours, dither " << dither;
      }
    }
  }
}

TEST(MapPixels, TiesGoToTheLowerIndex) {
  // Green 51 lies in the cell centred on 50, equally far from 0 and 100; 53 lies nearer 100.
  for (bool dither : {false, true}) {
    EXPECT_EQ(MapWith(GreenRows(1, {51}), Greens({0, 100, 200}), dither).indices, (std::vector<uint8_t>{0}));
    EXPECT_EQ(MapWith(GreenRows(1, {51}), Greens({100, 0, 200}), dither).indices, (std::vector<uint8_t>{0}));
    EXPECT_EQ(MapWith(GreenRows(1, {53}), Greens({0, 100, 200}), dither).indices, (std::vector<uint8_t>{1}));
    EXPECT_EQ(MapWith(GreenRows(1, {90}), Greens({7, 60, 60}), dither).indices, (std::vector<uint8_t>{1}));
  }
}

TEST(MapPixels, ErrorsAreLimitedBeforeUse) {
  // Pixel 0 maps with error e (component 1); pixel 1 receives (7 e + 8) >> 4, limited. Each pixel 1
  // lands on index 0 with no error, on index 1 with the limited one and on index 2 with the full one.
  struct Case {
    const char* name;
    std::vector<int> palette;
    int pixel0, pixel1;
  };
  const Case cases[] = {
      {"e 45: 20 applied as 18", {0, 30, 34}, 79, 12},
      {"e 110: 48 applied as 32", {0, 34, 50}, 160, 0},
      {"e -45: -20 applied as -18", {255, 238, 234}, 189, 255},
      {"e -110: -48 applied as -32", {255, 222, 206}, 96, 255},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> palette = Greens(c.palette);
    EXPECT_EQ(MapWith(GreenRows(2, {c.pixel0, c.pixel1}), palette, true).indices, (std::vector<uint8_t>{2, 1}))
        << c.name;
    EXPECT_EQ(MapWith(GreenRows(1, {c.pixel1}), palette, false).indices, (std::vector<uint8_t>{0})) << c.name;
  }
}

TEST(MapPixels, RowsAlternateDirectionStartingLeftToRight) {
  // Green 40 alone maps to 0 (error 40); 45 maps to 0 with error 45. Walking left to right, 40 pushes
  // 45 (by 17) to 100; walking right to left, 45 pushes 40 (by 18) to 100. Row 0 is exact (no error).
  const std::vector<uint8_t> palette = Greens({0, 100, 200});
  EXPECT_EQ(MapWith(GreenRows(2, {40, 45}), palette, true).indices, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(MapWith(GreenRows(2, {0, 0, 40, 45}), palette, true).indices, (std::vector<uint8_t>{0, 0, 1, 0}));
  EXPECT_EQ(MapWith(GreenRows(2, {0, 0, 0, 0, 40, 45}), palette, true).indices,
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 1}));
  // Without dithering the order plays no part.
  EXPECT_EQ(MapWith(GreenRows(2, {0, 0, 40, 45}), palette, false).indices, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(MapPixels, ErrorLeavingARowIsLost) {
  // One column: of a pixel's error only the 5/16 straight down stays in the image; the 7/16 ahead and
  // the 3/16 and 1/16 to the sides fall into the dummy columns. Green 45 maps to 0 and sends
  // (5 x 45 + 8) >> 4 = 14 down: 40 + 14 = 54 is nearer 100 than 0, while 35 + 14 = 49 stays with 0
  // (had the whole error come down, its sum 25 limited to 20, 35 + 20 = 55 would go to 100).
  const std::vector<uint8_t> palette = Greens({0, 100, 200});
  EXPECT_EQ(MapWith(GreenRows(1, {45, 40}), palette, true).indices, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(MapWith(GreenRows(1, {45, 35}), palette, true).indices, (std::vector<uint8_t>{0, 0}));
}

TEST(MapPixels, OneColourPaletteGivesIndexZeroEverywhere) {
  for (bool dither : {false, true}) {
    const Quantized q = DesignAndMap(Filled(9, 7, {255, 255, 255}), 256, dither);
    ASSERT_EQ(q.count, 1);
    EXPECT_EQ(std::vector<uint8_t>(q.palette.begin(), q.palette.begin() + 3), (std::vector<uint8_t>{252, 254, 252}));
    EXPECT_EQ(q.indices, std::vector<uint8_t>(9 * 7, 0));
    const Quantized black = DesignAndMap(Filled(5, 1, {0, 0, 0}), 3, dither);
    ASSERT_EQ(black.count, 1);
    EXPECT_EQ(std::vector<uint8_t>(black.palette.begin(), black.palette.begin() + 3), (std::vector<uint8_t>{4, 2, 4}));
    EXPECT_EQ(black.indices, std::vector<uint8_t>(5, 0));
  }
}

TEST(FindCandidateColors, KeepsEveryColourThatCanWinInTheBox) {
  // Candidates are the colours whose least distance to the box is within the smallest greatest
  // distance; the nearest colour of every cell of the box must be among them, in index order.
  const ImageSize size{1, 1};
  uint32_t seed = 5;
  std::vector<uint8_t> palette;
  for (int i = 0; i < 256 * 3; ++i) {
    seed = seed * 1664525u + 1013904223u;
    palette.push_back(uint8_t(seed >> 24));
  }
  QuantizerState state;
  ASSERT_EQ(InitQuantizer(&state, size.width, size.height, 0, palette.data(), 1, 256), 0);
  for (int b0 = 0; b0 < 8; ++b0) {
    for (int b1 = 0; b1 < 8; b1 += 3) {
      for (int b2 = 0; b2 < 8; b2 += 2) {
        uint8_t list[256];
        const int count = FindCandidateColors(&state, 32 * b0 + 4, 32 * b1 + 2, 32 * b2 + 4, list);
        ASSERT_GT(count, 0);
        EXPECT_LT(count, 256) << "a random palette of 256 is always pruned";
        for (int n = 1; n < count; ++n) ASSERT_LT(list[n - 1], list[n]);
        Pixels3 cells;
        cells.width = 1;
        for (int i0 = 0; i0 < 4; ++i0)
          for (int i1 = 0; i1 < 8; ++i1)
            for (int i2 = 0; i2 < 4; ++i2)
              cells.bytes.insert(cells.bytes.end(), {uint8_t(32 * b0 + 8 * i0), uint8_t(32 * b1 + 4 * i1),
                                                     uint8_t(32 * b2 + 8 * i2)});
        cells.height = int(cells.bytes.size() / 3);
        for (uint8_t nearest : ReferenceMap(cells, palette, 256, false))
          EXPECT_NE(std::find(list, list + count, nearest), list + count);
      }
    }
  }
  ReleaseQuantizer(&state);
}

}  // namespace

namespace {

// The vector search of an update box against the plain one, over palettes with repeated colours
// (ties go to the earliest candidate) and candidate lists of every length, in every corner of the
// colour space.
TEST(NearestInBox, FastFormMatchesThePlainOne) {
  const ImageSize size{1, 1};
  uint32_t seed = 17;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> palette;
    for (int i = 0; i < 256 * 3; ++i) palette.push_back(uint8_t(next() >> 24));
    // Duplicates and near neighbours, so that equal distances occur.
    for (int i = 0; i < 40; ++i) {
      const int from = int(next() % 256), to = int(next() % 256);
      for (int k = 0; k < 3; ++k) palette[3 * to + k] = uint8_t(palette[3 * from + k] + (i % 3 == 0 ? 0 : i % 2));
    }
    QuantizerState state;
    ASSERT_EQ(InitQuantizer(&state, size.width, size.height, 0, palette.data(), 1, 256), 0);
    uint8_t candidates[256];
    const int count = 1 + int(next() % 256);
    for (int c = 0; c < count; ++c) candidates[c] = uint8_t(next() % 256);
    for (int corner = 0; corner < 8; ++corner) {
      const int low0 = 32 * int(next() % 8) + 4, low1 = 32 * int(next() % 8) + 2, low2 = 32 * int(next() % 8) + 4;
      uint8_t want[128], got[128];
      NearestInBoxPlain(&state, low0, low1, low2, candidates, count, want);
      NearestInBox(&state, low0, low1, low2, candidates, count, got);
      ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "round " << round << " corner " << corner;
      for (const CpuLevel& level : CpuLevels()) {
        ColourMappingKernelsFor(level.mask).nearestInBox(&state, low0, low1, low2, candidates, count, got);
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "round " << round << " corner " << corner << " at "
                                                          << level.name;
      }
    }
    ReleaseQuantizer(&state);
  }
}

}  // namespace

namespace {

// The vector candidate search against the plain one for palettes of every size class (the vector
// form takes four colours at a time) over all 512 update boxes.
TEST(FindCandidateColors, FastFormMatchesThePlainOne) {
  const ImageSize size{1, 1};
  uint32_t seed = 23;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int colours : {3, 4, 5, 7, 16, 61, 255, 256}) {
    std::vector<uint8_t> palette;
    for (int i = 0; i < colours * 3; ++i) palette.push_back(uint8_t(next() >> 24));
    QuantizerState state;
    ASSERT_EQ(InitQuantizer(&state, size.width, size.height, 0, palette.data(), 1, colours), 0);
    for (int box = 0; box < 512; ++box) {
      const int low0 = 32 * (box >> 6) + 4, low1 = 32 * ((box >> 3) & 7) + 2, low2 = 32 * (box & 7) + 4;
      uint8_t want[256], got[256];
      const int wantCount = FindCandidateColorsPlain(&state, low0, low1, low2, want);
      for (const CpuLevel& level : CpuLevels()) {
        const int gotCount = ColourMappingKernelsFor(level.mask).findCandidateColors(&state, low0, low1, low2, got);
        ASSERT_EQ(wantCount, gotCount) << colours << " colours, box " << box << " at " << level.name;
        ASSERT_EQ(0, std::memcmp(want, got, size_t(wantCount))) << colours << " colours, box " << box << " at "
                                                                 << level.name;
      }
    }
    ReleaseQuantizer(&state);
  }
}

}  // namespace
