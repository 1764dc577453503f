// The colour quantizer of colour/ against the plain reference: indices, palettes and colour counts
// byte for byte, on the test photographs, crops of odd sizes and pictures made to reach ties,
// saturated cells, few colours and the limits of the dithering error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "decode/module_record.h"
#include "codec/decoder_state.h"
#include "colour/quantize.h"
#include "tests/colour_reference/reference_quantizer.h"
#include "tools/image_io.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

// Pixels of 3 bytes in component order 0, 1, 2 (blue, green, red), rows adjacent.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

// A small deterministic generator, the same on every platform.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return uint32_t(state >> 16);
  }
  int Below(int n) { return int(Next() % uint32_t(n)); }
};

// The size of the picture a run quantizes.
struct ImageSize {
  ImageSize(int w, int h) : width(w), height(h) {}
  int32_t width, height;
};

// "" when equal, else where and how the two byte strings first differ and how often they differ.
std::string Difference(const std::vector<uint8_t>& expected, const uint8_t* actual, size_t count, int width,
                       int bytesPerItem) {
  size_t differing = 0, first = count;
  for (size_t j = 0; j < count; ++j)
    if (expected[j] != actual[j]) {
      if (first == count) first = j;
      ++differing;
    }
  if (differing == 0) return "";
  const size_t item = first / size_t(bytesPerItem);
  return std::to_string(differing) + " bytes differ; first at item " + std::to_string(item) + " (x " +
         std::to_string(width > 0 ? item % size_t(width) : 0) + ", y " +
         std::to_string(width > 0 ? item / size_t(width) : 0) + ", byte " + std::to_string(first % bytesPerItem) +
         "): reference " + std::to_string(expected[first]) + ", production " + std::to_string(actual[first]);
}

// A palette buffer of 256 entries whose bytes show any write: entries the run must not touch keep it.
std::vector<uint8_t> MarkedPalette() {
  std::vector<uint8_t> palette(256 * 3);
  for (size_t j = 0; j < palette.size(); ++j) palette[j] = uint8_t(0xA5 ^ (j * 7));
  return palette;
}

std::vector<uint8_t> RandomPalette(Random& random, int count) {
  std::vector<uint8_t> palette = MarkedPalette();
  for (int j = 0; j < 3 * count; ++j) palette[size_t(j)] = uint8_t(random.Below(256));
  return palette;
}

// Runs QuantizeImageInPlace and QuantizeImageToBuffer on the same input as the reference and compares all
// their outputs. Both buffers carry 3 guard bytes past their end (so that no pointer is null, even
// for no pixels, and a write past the end shows). Returns the reference run for checks of the paths it took.
ReferenceRun ExpectSameAsReference(const Pixels& p, int colours, int dither, int paletteGiven,
                                   const std::vector<uint8_t>& palette, const std::string& label) {
  const ReferenceRun reference =
      ReferenceQuantize(p.bytes.data(), p.width, p.height, dither, paletteGiven, palette, colours);
  const size_t count = size_t(p.width) * size_t(p.height);
  ImageSize size(p.width, p.height);
  const std::string what = label + " N=" + std::to_string(colours) + " dither=" + std::to_string(dither) +
                           " given=" + std::to_string(paletteGiven);
  std::vector<uint8_t> input = p.bytes;
  input.insert(input.end(), {0x5A, 0x5B, 0x5C});

  std::vector<uint8_t> inPlace = input;
  std::vector<uint8_t> inPlacePalette = palette;
  const uint16_t inPlaceColours =
      QuantizeImageInPlace(inPlace.data(), size.width, size.height, dither, paletteGiven, inPlacePalette.data(), colours);
  EXPECT_EQ(inPlaceColours, reference.colours) << what << " (in place)";
  if (reference.colours != 0 && inPlaceColours != 0) {
    EXPECT_EQ(Difference(reference.indices, inPlace.data(), count, p.width, 1), "") << what << " indices (in place)";
    EXPECT_TRUE(std::equal(inPlace.begin() + long(count), inPlace.end(), input.begin() + long(count)))
        << what << ": bytes after the indices changed";
    EXPECT_EQ(Difference(reference.palette, inPlacePalette.data(), palette.size(), 0, 3), "")
        << what << " palette (in place)";
  } else {
    EXPECT_TRUE(inPlace == input) << what << ": failed run changed the pixels";
    EXPECT_TRUE(inPlacePalette == palette) << what << ": failed run changed the palette";
  }

  std::vector<uint8_t> indices(count + 3, 0xCD);
  std::vector<uint8_t> bufferPalette = palette;
  const std::vector<uint8_t> before = input;
  const uint16_t bufferColours =
      QuantizeImageToBuffer(input.data(), size.width, size.height, indices.data(), dither, paletteGiven,
                            bufferPalette.data(), colours);
  EXPECT_EQ(bufferColours, reference.colours) << what << " (to buffer)";
  EXPECT_TRUE(before == input) << what << ": QuantizeImageToBuffer changed its pixels";
  EXPECT_TRUE(indices[count] == 0xCD && indices[count + 1] == 0xCD && indices[count + 2] == 0xCD)
      << what << ": written past the indices";
  if (reference.colours != 0 && bufferColours != 0) {
    EXPECT_EQ(Difference(reference.indices, indices.data(), count, p.width, 1), "") << what << " indices (to buffer)";
    EXPECT_EQ(Difference(reference.palette, bufferPalette.data(), palette.size(), 0, 3), "")
        << what << " palette (to buffer)";
  } else {
    EXPECT_TRUE(bufferPalette == palette) << what << ": failed run changed the palette";
  }
  return reference;
}

const int kColourCounts[] = {3, 4, 7, 16, 100, 255, 256};

// Designs a palette for the pixels (dither on and off) at every count of the table.
void ExpectSameDesignsAndMappings(const Pixels& p, const std::string& label) {
  for (int colours : kColourCounts)
    for (int dither = 0; dither <= 1; ++dither) ExpectSameAsReference(p, colours, dither, 0, MarkedPalette(), label);
}

const char* const kPhotographs[] = {"astronaut", "camera", "chelsea", "coffee", "color", "page"};

// The photograph as 3-byte pixels: colour bytes reversed per pixel, grey bytes repeated.
const Pixels& Photograph(const std::string& name) {
  static std::vector<std::pair<std::string, Pixels>> loaded;
  for (const auto& entry : loaded)
    if (entry.first == name) return entry.second;
  Picture picture;
  std::string error;
  Pixels p;
  if (ReadPicture(std::string(QUORVANE_IMAGES_DIR) + "/" + name + ".png", &picture, &error)) {
    p.width = picture.width;
    p.height = picture.height;
    p.bytes.resize(size_t(p.width) * size_t(p.height) * 3);
    for (size_t j = 0; j < size_t(p.width) * size_t(p.height); ++j)
      for (int k = 0; k < 3; ++k)
        p.bytes[3 * j + size_t(k)] =
            picture.channels == 3 ? picture.pixels[3 * j + size_t(2 - k)] : picture.pixels[j];
  }
  loaded.emplace_back(name, std::move(p));
  return loaded.back().second;
}

Pixels Crop(const Pixels& from, int x0, int y0, int width, int height) {
  Pixels p;
  p.width = width;
  p.height = height;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = from.bytes.data() + (size_t(y0 + y) * size_t(from.width) + size_t(x0)) * 3;
    p.bytes.insert(p.bytes.end(), row, row + size_t(width) * 3);
  }
  return p;
}

class PhotographTest : public testing::TestWithParam<const char*> {};

TEST_P(PhotographTest, DesignAndMappingMatchReference) {
  const Pixels& p = Photograph(GetParam());
  ASSERT_GT(p.width, 0) << "cannot read " << GetParam();
  ExpectSameDesignsAndMappings(p, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Photographs, PhotographTest, testing::ValuesIn(kPhotographs));

TEST(CropTest, OddSizesMatchReference) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1}, {1, 13}, {13, 1}, {2, 2}, {3, 8}, {5, 7}, {8, 3}, {258, 3}, {3, 258}, {31, 17}, {101, 5}};
  for (const char* name : {"astronaut", "chelsea", "color"}) {
    const Pixels& photo = Photograph(name);
    ASSERT_GT(photo.width, 0) << "cannot read " << name;
    for (const Size& s : sizes)
      for (int corner = 0; corner < 2; ++corner) {
        const int x0 = corner == 0 ? 0 : (photo.width - s.width) * 2 / 3;
        const int y0 = corner == 0 ? 0 : (photo.height - s.height) / 2;
        ExpectSameDesignsAndMappings(Crop(photo, x0, y0, s.width, s.height),
                                     std::string(name) + " crop " + std::to_string(s.width) + "x" +
                                         std::to_string(s.height) + "+" + std::to_string(x0) + "+" +
                                         std::to_string(y0));
      }
  }
}

// A picture of width columns filled with the listed colours, each repeated count times, in order.
struct ColourRun {
  uint8_t c0, c1, c2;
  int count;
};
Pixels FromRuns(int width, const std::vector<ColourRun>& runs) {
  Pixels p;
  p.width = width;
  for (const ColourRun& r : runs)
    for (int j = 0; j < r.count; ++j) p.bytes.insert(p.bytes.end(), {r.c0, r.c1, r.c2});
  while (p.bytes.size() % (size_t(width) * 3) != 0) p.bytes.insert(p.bytes.end(), {0, 0, 0});
  p.height = int(p.bytes.size() / (size_t(width) * 3));
  return p;
}

// The colour of cell (i0, i1, i2) plus an offset inside the cell.
ColourRun InCell(int i0, int i1, int i2, int count, int offset = 0) {
  return {uint8_t(8 * i0 + offset % 8), uint8_t(4 * i1 + offset % 4), uint8_t(8 * i2 + offset % 8), count};
}

struct Synthetic {
  const char* name;
  Pixels pixels;
};

std::vector<Synthetic> SyntheticPictures() {
  std::vector<Synthetic> list;
  // The eight corners of the colour space, one pixel each: every split meets equal colour counts.
  std::vector<ColourRun> corners;
  for (int j = 0; j < 8; ++j)
    corners.push_back({uint8_t(j & 1 ? 255 : 0), uint8_t(j & 2 ? 255 : 0), uint8_t(j & 4 ? 255 : 0), 1});
  list.push_back({"cube corners", FromRuns(4, corners)});
  // Scaled lengths 48, 48, 48 (split on component 1), then 32, 24, 32 (split on component 2).
  list.push_back({"equal lengths", FromRuns(2, {InCell(0, 0, 0, 1), InCell(6, 4, 3, 1)})});
  // The same bounds with cells that each of the three axes would part differently.
  list.push_back({"equal lengths filled", FromRuns(7, {InCell(0, 0, 0, 3), InCell(6, 4, 3, 3), InCell(3, 2, 1, 1),
                                                       InCell(6, 0, 0, 2), InCell(0, 4, 0, 2), InCell(0, 0, 3, 1)})});
  list.push_back({"lengths 0 and 2 equal", FromRuns(5, {InCell(0, 0, 0, 2), InCell(4, 2, 2, 2), InCell(4, 0, 0, 1),
                                                        InCell(0, 2, 0, 1), InCell(0, 0, 2, 1)})});
  // Two clusters of the same shape far apart: equal colour counts and equal volumes after a split.
  std::vector<ColourRun> twins;
  for (int base : {2, 20})
    for (int d = 0; d < 3; ++d) twins.push_back(InCell(base + d, 2 * base + 2 * d, base, 1 + d));
  list.push_back({"twin clusters", FromRuns(6, twins)});
  // Equal volumes with unequal counts: boxes of one extent, one holding more cells.
  list.push_back({"equal volumes", FromRuns(5, {InCell(0, 0, 0, 1), InCell(2, 0, 0, 1), InCell(1, 0, 0, 1),
                                                InCell(29, 60, 30, 1), InCell(31, 60, 30, 1)})});
  // One cell holding more than 65535 pixels beside lighter cells that share its boxes.
  list.push_back({"saturated cell", FromRuns(320, {InCell(10, 20, 10, 70000), InCell(11, 21, 10, 3000, 5),
                                                   InCell(12, 20, 11, 900), InCell(25, 50, 25, 400),
                                                   InCell(26, 52, 24, 400), InCell(2, 60, 28, 100)})});
  // Two cells both above 65535: they weigh the same in the mean although one holds more.
  list.push_back({"two saturated cells",
                  FromRuns(400, {InCell(5, 5, 5, 90000), InCell(6, 6, 5, 66000), InCell(30, 60, 30, 7)})});
  // Few distinct colours.
  list.push_back({"white", FromRuns(3, {{255, 255, 255, 9}})});
  list.push_back({"black", FromRuns(3, {{0, 0, 0, 9}})});
  list.push_back({"two colours", FromRuns(5, {{255, 255, 255, 12}, {0, 0, 0, 13}})});
  std::vector<ColourRun> few;
  for (int j = 0; j < 17; ++j) few.push_back(InCell(j, 3 * j + 5, 31 - j, 1 + j % 3, j));
  list.push_back({"17 cells", FromRuns(9, few)});
  // High contrast for the dithering error.
  for (int period : {1, 2}) {
    Pixels board;
    board.width = 37;
    board.height = 23;
    for (int y = 0; y < board.height; ++y)
      for (int x = 0; x < board.width; ++x) {
        const uint8_t v = ((x / period + y / period) & 1) ? 255 : 0;
        board.bytes.insert(board.bytes.end(), {v, uint8_t(255 - v), v});
      }
    list.push_back({period == 1 ? "checkerboard" : "checkerboard of 2", board});
  }
  Pixels ramp;
  ramp.width = 64;
  ramp.height = 9;
  for (int y = 0; y < ramp.height; ++y)
    for (int x = 0; x < ramp.width; ++x)
      ramp.bytes.insert(ramp.bytes.end(), {uint8_t(4 * x), uint8_t(255 - 4 * x), uint8_t(y * 31)});
  list.push_back({"ramps", ramp});
  return list;
}

TEST(SyntheticTest, DesignedPalettesMatchReference) {
  for (const Synthetic& s : SyntheticPictures()) ExpectSameDesignsAndMappings(s.pixels, s.name);
}

// Given palettes far from the pixels push the error sums to the ends of the error-limit and
// range-limit tables; equal entries make ties in the inverse map.
TEST(SyntheticTest, GivenPalettesAtTheErrorLimitsMatchReference) {
  std::vector<uint8_t> grey = MarkedPalette(), extremes = MarkedPalette(), doubled = MarkedPalette();
  const uint8_t greyEntries[] = {128, 128, 128, 100, 100, 100, 160, 160, 160};
  const uint8_t extremeEntries[] = {0, 0, 0, 255, 255, 255, 0, 255, 0, 255, 0, 255};
  const uint8_t doubledEntries[] = {40, 40, 40, 200, 200, 200, 40, 40, 40, 200, 200, 200, 120, 120, 120};
  std::memcpy(grey.data(), greyEntries, sizeof greyEntries);
  std::memcpy(extremes.data(), extremeEntries, sizeof extremeEntries);
  std::memcpy(doubled.data(), doubledEntries, sizeof doubledEntries);
  struct Given {
    const char* name;
    const std::vector<uint8_t>* palette;
    int colours;
  };
  const Given givens[] = {{"grey palette", &grey, 3}, {"extreme palette", &extremes, 4}, {"doubled palette", &doubled, 5}};
  long limited = 0, clamped = 0;
  for (const Synthetic& s : SyntheticPictures())
    for (const Given& g : givens)
      for (int dither = 0; dither <= 1; ++dither) {
        const ReferenceRun run = ExpectSameAsReference(s.pixels, g.colours, dither, 1, *g.palette,
                                                       std::string(s.name) + ", " + g.name);
        limited += run.errorLimited;
        clamped += run.ditherClamps;
      }
  EXPECT_GT(limited, 0) << "no error sum reached the error limit";
  EXPECT_GT(clamped, 0) << "no dithered value was clamped";
}

// Pictures drawn from a few cells of a coarse lattice (so that counts, volumes, lengths and
// distances tie often), of random small sizes, with random N, dither and given palettes.
TEST(RandomTest, ManySmallPicturesMatchReference) {
  Random random(2026);
  for (int c = 0; c < 300; ++c) {
    const int cellCount = 1 + random.Below(c % 3 == 0 ? 6 : 60);
    const int grid = 1 + random.Below(8);
    std::vector<ColourRun> cells;
    for (int j = 0; j < cellCount; ++j) {
      const int i0 = std::min(31, grid * random.Below(32 / grid + 1));
      const int i1 = std::min(63, 2 * grid * random.Below(32 / grid + 1));
      const int i2 = std::min(31, grid * random.Below(32 / grid + 1));
      cells.push_back(InCell(i0, i1, i2, 1, random.Below(8)));
    }
    Pixels p;
    p.width = 1 + random.Below(c % 5 == 0 ? 3 : 40);
    p.height = 1 + random.Below(c % 7 == 0 ? 3 : 30);
    for (int j = 0; j < p.width * p.height; ++j) {
      const ColourRun& r = cells[size_t(random.Below(cellCount))];
      p.bytes.insert(p.bytes.end(), {r.c0, r.c1, r.c2});
    }
    const int colours = c % 4 == 0 ? 3 + random.Below(6) : 3 + random.Below(254);
    const int dither = random.Below(2);
    const int given = c % 3 == 1 ? 1 : 0;
    std::vector<uint8_t> palette = given ? RandomPalette(random, colours) : MarkedPalette();
    if (given && c % 2 == 0)  // repeated entries: equal distances everywhere they are nearest
      for (int j = 3; j < 3 * colours; ++j) palette[size_t(j)] = palette[size_t(j % 9)];
    ExpectSameAsReference(p, colours, dither, given, palette, "random case " + std::to_string(c));
    if (testing::Test::HasFailure()) break;
  }
}

TEST(FailureTest, RefusedAndEmptyRunsMatchReference) {
  const Pixels p = FromRuns(3, {{10, 20, 30, 4}, {200, 100, 50, 5}});
  for (int colours : {-1, 0, 2, 257, 1000}) ExpectSameAsReference(p, colours, 0, 0, MarkedPalette(), "refused N");
  // No pixels: the design fails; with a palette given there is nothing to map and the run succeeds.
  Random random(3);
  for (const Pixels& none : {Pixels{0, 5, {}}, Pixels{4, 0, {}}, Pixels{0, 0, {}}})
    for (int dither = 0; dither <= 1; ++dither) {
      ExpectSameAsReference(none, 16, dither, 0, MarkedPalette(), "no pixels");
      ExpectSameAsReference(none, 5, dither, 1, RandomPalette(random, 5), "no pixels, palette given");
    }
}

// Sizes below 0 are refused before anything is written.
TEST(FailureTest, NegativeSizesAreRefused) {
  Random random(4);
  const std::vector<uint8_t> palette = RandomPalette(random, 5);
  const int sizes[][2] = {{-1, 5}, {5, -1}, {-2, -3}};
  for (const auto& size : sizes)
    for (int given = 0; given <= 1; ++given)
      for (int dither = 0; dither <= 1; ++dither) {
        ImageSize guard(size[0], size[1]);
        uint8_t pixels[6] = {1, 2, 3, 4, 5, 6}, indices[2] = {7, 7};
        std::vector<uint8_t> buffer = palette;
        EXPECT_EQ(QuantizeImageInPlace(pixels, guard.width, guard.height, dither, given, buffer.data(), 5), 0);
        EXPECT_EQ(QuantizeImageToBuffer(pixels, guard.width, guard.height, indices, dither, given, buffer.data(), 5), 0);
        EXPECT_EQ(pixels[0] + pixels[5] + indices[0] + indices[1], 1 + 6 + 7 + 7);
        EXPECT_TRUE(buffer == palette);
      }
}

// 320 saturated cells in one box: their weighted sums pass 2^32, so the means need wide sums.
TEST(SyntheticTest, MeansOfAHeavyBoxMatchReference) {
  Pixels p;
  p.width = 2;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 16; ++b)
      for (int c = 0; c < 5; ++c)
        for (int j = 0; j < 65600; ++j)
          p.bytes.insert(p.bytes.end(), {uint8_t(8 * (27 + a) + 3), uint8_t(4 * (48 + b) + 1), uint8_t(8 * (27 + c) + 3)});
  p.bytes.insert(p.bytes.end(), {0, 0, 0, 0, 0, 255});
  p.height = int(p.bytes.size() / 6);
  const std::vector<uint8_t> reference = ReferenceDesignPalette(p.bytes.data(), p.width, p.height, 3);
  ASSERT_EQ(reference.size(), 9u);
  EXPECT_EQ(reference[3], 232);  // the mean of the centres of cells 27 to 30 of component 0
  ImageSize size(p.width, p.height);
  std::vector<uint8_t> palette = MarkedPalette(), indices(size_t(p.width) * size_t(p.height));
  ASSERT_EQ(QuantizeImageToBuffer(p.bytes.data(), size.width, size.height, indices.data(), 0, 0, palette.data(), 3), 3);
  EXPECT_EQ(Difference(reference, palette.data(), reference.size(), 0, 3), "");
}

// Colour 0 lies as far outside update box (0, 0, 0) as colour 1's farthest point inside it, both at
// the cell centre (28, 30, 28): its least distance equals the box's smallest greatest distance, so it
// stays a candidate and wins that cell's tie by its lower index.
TEST(InverseMapTest, ColourAtTheSmallestGreatestDistanceStaysCandidate) {
  std::vector<uint8_t> palette = MarkedPalette();
  const uint8_t entries[] = {52, 58, 52, 4, 2, 4, 255, 255, 255};
  std::memcpy(palette.data(), entries, sizeof entries);
  EXPECT_EQ(ReferenceFillUpdateBox(palette, 3, 0, 0, 0)[127], 0);
  const Pixels p = FromRuns(2, {{28, 30, 28, 1}, {5, 3, 5, 1}});
  for (int dither = 0; dither <= 1; ++dither) {
    const ReferenceRun run = ExpectSameAsReference(p, 3, dither, 1, palette, "reflected tie");
    ASSERT_EQ(run.indices.size(), 2u);
    EXPECT_EQ(run.indices[0], 0);
  }
}

// Both ways of filling the reference's inverse map give the same whole runs.
TEST(InverseMapTest, ReferenceRunsAgreeOnBothInverseMaps) {
  for (const char* name : {"chelsea", "page"}) {
    const Pixels& p = Photograph(name);
    ASSERT_GT(p.width, 0);
    for (int colours : {7, 256})
      for (int dither = 0; dither <= 1; ++dither) {
        const ReferenceRun boxes =
            ReferenceQuantize(p.bytes.data(), p.width, p.height, dither, 0, MarkedPalette(), colours);
        const ReferenceRun nearest = ReferenceQuantize(p.bytes.data(), p.width, p.height, dither, 0, MarkedPalette(),
                                                       colours, ReferenceInverseMap::kNearest);
        EXPECT_GT(boxes.updateBoxesFilled, 0);
        EXPECT_TRUE(boxes.indices == nearest.indices) << name << " N=" << colours << " dither=" << dither;
        EXPECT_TRUE(boxes.palette == nearest.palette) << name;
      }
  }
}

// The decoder's palette step: grey ramp, other types untouched, colour rows in place (rowPad 0)
// or gathered, quantized and spread to rows of W + rowPad8 bytes.
TEST(ReduceImageColorsTest, MatchesReference) {
  const Pixels& photo = Photograph("coffee");
  ASSERT_GT(photo.width, 0);
  struct Case {
    uint16_t colourType;
    int width, height;
  };
  const Case cases[] = {{61, 5, 3},  {61, 8, 2},  {60, 5, 3},  {62, 4, 6},   {62, 8, 5},   {62, 1, 4},
                        {62, 5, 7},  {62, 6, 3},  {62, 7, 9},  {62, 258, 3}, {62, 101, 31}, {62, 3, 8},
                        {62, 600, 400}};
  for (const Case& c : cases)
    for (int dither : {0, 1, 5}) {
      const int bytesPerPixel = c.colourType == 62 ? 3 : 1;
      const int rowBytes = bytesPerPixel * c.width;
      ReferenceDecodedImage image;
      image.colourType = c.colourType;
      image.width = c.width;
      image.height = c.height;
      image.rowPad = uint16_t((4 - rowBytes % 4) % 4);
      image.rowPad8 = uint16_t((4 - c.width % 4) % 4);
      image.bitsSize = int64_t(rowBytes + image.rowPad) * c.height;
      image.dither = dither;
      image.rows.resize(size_t(image.bitsSize));
      // Pixel bytes from the photograph, padding bytes marked so that a write to them shows.
      for (int y = 0; y < c.height; ++y) {
        uint8_t* row = image.rows.data() + size_t(rowBytes + image.rowPad) * size_t(y);
        for (int x = 0; x < c.width; ++x)
          for (int k = 0; k < bytesPerPixel; ++k)
            row[bytesPerPixel * x + k] = photo.bytes[(size_t(y) * size_t(photo.width) + size_t(x)) * 3 + size_t(k)];
        for (int j = rowBytes; j < rowBytes + image.rowPad; ++j) row[j] = uint8_t(0xE0 + j);
      }
      std::vector<uint8_t> production = image.rows;
      std::vector<uint8_t> productionPalette = MarkedPalette();
      std::vector<uint8_t> referencePalette = MarkedPalette();

      DecoderState saved = TestState;
      TestState.colourType = c.colourType;
      TestState.width = c.width;
      TestState.height = c.height;
      TestState.bitsPerPixel = uint16_t(8 * bytesPerPixel);
      TestState.rowPad = image.rowPad;
      TestState.rowPad8 = image.rowPad8;
      TestState.bitsSize = image.bitsSize;
      TestState.dither = dither;
      TestState.outputPixels = production.data();
      const uint16_t result = ReduceImageColors(TestState, productionPalette.data());
      TestState = saved;

      const uint16_t expected = ReferenceReduceImageColors(&image, &referencePalette);
      const std::string what = "type " + std::to_string(c.colourType) + " " + std::to_string(c.width) + "x" +
                               std::to_string(c.height) + " dither " + std::to_string(dither);
      EXPECT_EQ(result, expected) << what;
      EXPECT_EQ(Difference(image.rows, production.data(), production.size(), 0, 1), "") << what << " rows";
      EXPECT_EQ(Difference(referencePalette, productionPalette.data(), 768, 0, 3), "") << what << " palette";
    }
}

}  // namespace
