// Palette design: set-up limits, histogram saturation, box shrinking, split choice and box means.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "decode/module_record.h"
#include "colour/quantize.h"
#include "colour/quantizer_state.h"
#include "platform/headless/test_hooks.h"
#include "tests/colour/colour_test_support.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

// One design run over a picture; the palette is read from the colour map before release.
struct Designed {
  int result = 1;
  std::vector<Colour3> palette;
};

Designed Design(const Pixels3& picture, int colours) {
  const ImageSize size{picture.width, picture.height};
  QuantizerState state;
  Designed out;
  if (InitQuantizer(&state, size.width, size.height, 0, nullptr, 0, colours)) return out;
  out.result = DesignPalette(&state, picture.bytes.data());
  for (int i = 0; out.result == 0 && i < state.actualColours; ++i)
    out.palette.push_back({state.colourMap[0][i], state.colourMap[1][i], state.colourMap[2][i]});
  ReleaseQuantizer(&state);
  return out;
}

// A colour whose cell is (i0, i1, i2), at the low end of the cell.
Colour3 InCell(int i0, int i1, int i2) { return {uint8_t(8 * i0), uint8_t(4 * i1), uint8_t(8 * i2)}; }
Colour3 Centre(int i0, int i1, int i2) { return CellCentre(InCell(i0, i1, i2)); }

TEST(InitQuantizer, AcceptsThreeTo256ColoursAndAllocatesNothingOutsideThem) {
  const struct {
    int colours;
    bool accepted;
  } cases[] = {{-1, false}, {0, false}, {2, false}, {3, true}, {4, true}, {255, true}, {256, true}, {257, false}, {1000, false}};
  const ImageSize size{4, 4};
  for (const auto& c : cases) {
    for (int dither : {0, 1}) {
      QuantizerState state;
      const size_t allocations = HeadlessGlobalAllocCount();
      EXPECT_EQ(InitQuantizer(&state, size.width, size.height, dither, nullptr, 0, c.colours), c.accepted ? 0 : 1) << c.colours;
      if (!c.accepted) EXPECT_EQ(HeadlessGlobalAllocCount(), allocations) << c.colours;
      ReleaseQuantizer(&state);
      ReleaseQuantizer(&state);
      EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
    }
  }
}

TEST(InitQuantizer, LimitTablesFollowTheirDefinition) {
  const ImageSize size{3, 2};
  QuantizerState state;
  ASSERT_EQ(InitQuantizer(&state, size.width, size.height, 1, nullptr, 0, 16), 0);
  EXPECT_EQ(state.ditherMode, kDitherFloydSteinberg);
  EXPECT_EQ(state.oddRow, 0);
  const int errorCases[][2] = {{0, 0},   {1, 1},   {15, 15}, {16, 16}, {17, 16},  {18, 17},
                               {20, 18}, {46, 31}, {47, 31}, {48, 32}, {100, 32}, {255, 32}};
  for (const auto& c : errorCases) {
    EXPECT_EQ(state.errorLimit[c[0]], c[1]) << c[0];
    EXPECT_EQ(state.errorLimit[-c[0]], -c[1]) << -c[0];
  }
  const int rangeCases[][2] = {{-255, 0}, {-1, 0}, {0, 0}, {1, 1}, {200, 200}, {255, 255}, {256, 255}, {510, 255}};
  for (const auto& c : rangeCases) EXPECT_EQ(state.rangeLimit[c[0]], c[1]) << c[0];
  for (int i = 0; i < (3 + 2) * 3; ++i) EXPECT_EQ(state.errorRow[i], 0);
  ReleaseQuantizer(&state);

  ASSERT_EQ(InitQuantizer(&state, size.width, size.height, 0, nullptr, 0, 16), 0);
  EXPECT_EQ(state.ditherMode, kDitherNone);
  EXPECT_EQ(state.errorRow, nullptr);
  EXPECT_EQ(state.errorLimit, nullptr);
  ReleaseQuantizer(&state);
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
}

TEST(InitQuantizer, NegativeImageSizesAreRefused) {
  for (auto [w, h] : {std::pair{-1, 4}, std::pair{4, -1}}) {
    const ImageSize size{w, h};
    QuantizerState state;
    EXPECT_EQ(InitQuantizer(&state, size.width, size.height, 1, nullptr, 0, 16), 1);
    EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
  }
}

TEST(DesignPalette, OneCellGivesItsCentre) {
  const struct {
    Colour3 pixel;
    Colour3 expected;
  } cases[] = {{{255, 255, 255}, {252, 254, 252}}, {{0, 0, 0}, {4, 2, 4}}, {{17, 130, 250}, {20, 130, 252}}};
  for (const auto& c : cases) {
    for (int colours : {3, 256}) {
      const Designed d = Design(Filled(7, 5, c.pixel), colours);
      ASSERT_EQ(d.result, 0);
      ASSERT_EQ(d.palette.size(), 1u);
      EXPECT_EQ(d.palette[0], c.expected);
    }
  }
}

TEST(DesignPalette, DistinctCellsEachBecomeOneColour) {
  // k occupied cells with k <= N: every cell gets its own box and the palette is their centres.
  uint32_t seed = 7;
  for (int k : {2, 3, 17, 64, 256}) {
    std::set<Colour3> centres;
    std::vector<Colour3> pixels;
    while (int(centres.size()) < k) {
      seed = seed * 1664525u + 1013904223u;
      const Colour3 c{uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)};
      centres.insert(CellCentre(c));
      pixels.push_back(c);
    }
    for (int colours : {std::max(k, 3), 256}) {
      const Designed d = Design(Row(pixels), colours);
      ASSERT_EQ(d.result, 0);
      ASSERT_EQ(int(d.palette.size()), k) << "k " << k << ", N " << colours;
      EXPECT_EQ(std::set<Colour3>(d.palette.begin(), d.palette.end()), centres);
    }
  }
}

TEST(DesignPalette, PhotographPalettesStayInsideTheCellCentres) {
  const Pixels3 photo = Photograph("astronaut.png");
  for (int colours : {3, 100, 256}) {
    const Designed d = Design(photo, colours);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(int(d.palette.size()), colours);
    for (Colour3 c : d.palette) {
      EXPECT_TRUE(c.c0 >= 4 && c.c0 <= 252 && c.c1 >= 2 && c.c1 <= 254 && c.c2 >= 4 && c.c2 <= 252) << c;
    }
  }
}

TEST(DesignPalette, CellCountsSaturateAt65535) {
  // Cells (0, 62, 0) with 200000 pixels and (0, 63, 0) with 65535 share a box; two lone cells at
  // component 1 = 0 and 1 take the other boxes. Unsaturated, the shared box's mean would be 251.
  std::vector<Colour3> pixels(200000, InCell(0, 62, 0));
  pixels.insert(pixels.end(), 65535, InCell(0, 63, 0));
  pixels.push_back(InCell(0, 0, 0));
  pixels.push_back(InCell(0, 1, 0));
  const Pixels3 picture = Row(pixels);
  const ImageSize size{picture.width, 1};
  QuantizerState state;
  ASSERT_EQ(InitQuantizer(&state, size.width, size.height, 0, nullptr, 0, 3), 0);
  ASSERT_EQ(DesignPalette(&state, picture.bytes.data()), 0);
  EXPECT_EQ((*state.histogram[0])[62][0], 65535);
  EXPECT_EQ((*state.histogram[0])[63][0], 65535);
  ASSERT_EQ(state.actualColours, 3);
  EXPECT_EQ(state.colourMap[1][1], 252);
  ReleaseQuantizer(&state);
}

TEST(DesignPalette, EqualBoxesSplitTheEarliestFirst) {
  // Cells at component 1 = 0, 1, 62 and 63. The first split (along component 1, the longest) makes
  // boxes {0, 1} and {62, 63}: equal in colour count and in volume, so box 0 is split next.
  const std::vector<Colour3> pixels = {InCell(0, 0, 0), InCell(0, 1, 0), InCell(0, 62, 0), InCell(0, 63, 0)};
  // N = 3: the second split chooses by volume (2 n > N); box 1 stays whole, its mean between 250 and 254.
  const Designed byVolume = Design(Row(pixels), 3);
  ASSERT_EQ(byVolume.result, 0);
  ASSERT_EQ(byVolume.palette.size(), 3u);
  EXPECT_EQ(byVolume.palette[0], Centre(0, 0, 0));
  EXPECT_EQ(byVolume.palette[1], (Colour3{4, 252, 4}));
  EXPECT_EQ(byVolume.palette[2], Centre(0, 1, 0));
  // N = 4: the second split chooses by colour count (2 n <= N), the third by volume: box 1 is the
  // only one left with a volume.
  const Designed byCount = Design(Row(pixels), 4);
  ASSERT_EQ(byCount.result, 0);
  const std::vector<Colour3> expected = {Centre(0, 0, 0), Centre(0, 62, 0), Centre(0, 1, 0), Centre(0, 63, 0)};
  EXPECT_EQ(byCount.palette, expected);
}

TEST(DesignPalette, CountPhaseTakesTheBoxWithMostCells) {
  // After the first split box 0 holds two cells and box 1 three: box 1 is split although box 0 is larger.
  const std::vector<Colour3> pixels = {InCell(0, 0, 0), InCell(31, 0, 31), InCell(0, 63, 0), InCell(0, 62, 0),
                                       InCell(0, 61, 0)};
  const Designed d = Design(Row(pixels), 4);
  ASSERT_EQ(d.result, 0);
  ASSERT_EQ(d.palette.size(), 4u);
  // Box 1 = {61, 62, 63} splits at 62 into {61, 62} (kept as box 1) and {63} (box 2).
  EXPECT_EQ(d.palette[1], (Colour3{4, 248, 4}));
  EXPECT_EQ(d.palette[2], Centre(0, 63, 0));
}

TEST(MedianCut, SplitAxisTiesGoToComponent1Then2Then0) {
  // Two corner cells A and B span the box; a third cell C lands with A or with B depending on the
  // axis of the one split made on the way to two boxes.
  struct Case {
    const char* name;
    std::tuple<int, int, int> a, b, c;
    bool cWithA;
  };
  const Case cases[] = {
      // Scaled lengths 8 x 6, 12 x 4, 16 x 3 are all 48: component 1, split at 2, puts C (c1 = 1) with A.
      {"all equal", {0, 0, 0}, {6, 4, 3}, {5, 1, 3}, true},
      // 48, 36, 48: component 2, split at 1, puts C (c2 = 0) with A; along 0 or 1 it would go with B.
      {"0 and 2 longest", {0, 0, 0}, {6, 3, 3}, {5, 3, 0}, true},
      // 56, 36, 48: component 0, split at 3, puts C (c0 = 5) with B; along 1 or 2 it would go with A.
      {"0 longest", {0, 0, 0}, {7, 3, 3}, {5, 0, 0}, false},
      // 48, 48, 32: component 1 wins its tie with 0; split at 2 puts C (c1 = 1) with A, not with B.
      {"0 and 1 longest", {0, 0, 0}, {6, 4, 2}, {5, 1, 2}, true},
      // 32, 48, 48: component 1 wins its tie with 2; split at 2 puts C (c1 = 3) with B, not with A.
      {"1 and 2 longest", {0, 0, 0}, {4, 4, 3}, {0, 3, 0}, false},
  };
  for (const Case& c : cases) {
    const ImageSize size{0, 0};
    QuantizerState state;
    ASSERT_EQ(InitQuantizer(&state, size.width, size.height, 0, nullptr, 0, 3), 0);
    for (const auto& [i0, i1, i2] : {c.a, c.b, c.c}) (*state.histogram[i0])[i1][i2] = 1;
    ColorBox boxes[2] = {{0, 31, 0, 63, 0, 31, 0, 0}, {}};
    ShrinkBox(&state, &boxes[0]);
    ASSERT_EQ(MedianCut(&state, boxes, 1, 2), 2) << c.name;
    const auto [c0, c1, c2] = c.c;
    const ColorBox& withA = boxes[0];
    const bool inBox0 = c0 >= withA.c0Low && c0 <= withA.c0High && c1 >= withA.c1Low && c1 <= withA.c1High &&
                        c2 >= withA.c2Low && c2 <= withA.c2High;
    EXPECT_EQ(inBox0, c.cWithA) << c.name;
    EXPECT_EQ(boxes[0].colourCount + boxes[1].colourCount, 3) << c.name;
    ReleaseQuantizer(&state);
  }
}

TEST(DesignPalette, ShrinkBoxFindsTheOccupiedBounds) {
  const ImageSize size{0, 0};
  QuantizerState state;
  ASSERT_EQ(InitQuantizer(&state, size.width, size.height, 0, nullptr, 0, 3), 0);
  ColorBox whole{0, 31, 0, 63, 0, 31, 0, 0};

  ColorBox empty = whole;
  ShrinkBox(&state, &empty);
  EXPECT_EQ(std::tie(empty.c0Low, empty.c0High, empty.c1Low, empty.c1High, empty.c2Low, empty.c2High),
            std::tie(whole.c0Low, whole.c0High, whole.c1Low, whole.c1High, whole.c2Low, whole.c2High));
  EXPECT_EQ(empty.colourCount, 0);
  EXPECT_EQ(empty.volume, 248 * 248 + 756 * 756 + 496 * 496);

  (*state.histogram[9])[40][3] = 5;
  ColorBox single = whole;
  ShrinkBox(&state, &single);
  EXPECT_EQ(std::tie(single.c0Low, single.c0High, single.c1Low, single.c1High, single.c2Low, single.c2High),
            std::make_tuple(9, 9, 40, 40, 3, 3));
  EXPECT_EQ(single.volume, 0);
  EXPECT_EQ(single.colourCount, 1);

  (*state.histogram[2])[50][20] = 1;
  (*state.histogram[2])[41][3] = 65535;
  ColorBox three = whole;
  ShrinkBox(&state, &three);
  EXPECT_EQ(std::tie(three.c0Low, three.c0High, three.c1Low, three.c1High, three.c2Low, three.c2High),
            std::make_tuple(2, 9, 40, 50, 3, 20));
  EXPECT_EQ(three.volume, 56 * 56 + 120 * 120 + 272 * 272);
  EXPECT_EQ(three.colourCount, 3);
  ReleaseQuantizer(&state);
}

TEST(DesignPalette, NoPixelsFails) {
  for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}}) {
    const ImageSize size{w, h};
    QuantizerState state;
    ASSERT_EQ(InitQuantizer(&state, size.width, size.height, 1, nullptr, 0, 256), 0);
    const uint8_t pixel[3] = {1, 2, 3};
    EXPECT_EQ(DesignPalette(&state, pixel), 1);
    ReleaseQuantizer(&state);
    EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
  }
}

}  // namespace
