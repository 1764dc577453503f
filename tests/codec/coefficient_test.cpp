// Coefficient decoding: band order, dequantiser, zero trees and pending zeros, early ends, restart.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "cpu/cpu_features.h"
#include "decode/module_record.h"
#include "codec/codec.h"
#include "platform/headless/test_hooks.h"
#include "tests/support/cod_builder.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

// Points the decoder at a file image (the file and its trailer) as DecodeImage does before the planes.
void AimAt(const std::vector<uint8_t>& image, size_t fileSize) {
  DecoderState& d = TestState;
  d.failureReason = nullptr;
  d.fileImage = image.data();
  d.fileSize = uint32_t(fileSize);
  d.readLimit = image.data() + image.size();
  d.outputPixels = const_cast<uint8_t*>(image.data());
  d.cursor = image.data();
}

// Decodes plane y of a file and returns its coefficients (row-major, paddedWidth per row).
std::vector<int16_t> PlaneCoefficients(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> image = WithTrailer(file);
  DecoderState& d = TestState;
  AimAt(image, file.size());
  std::vector<int16_t> out;
  if (DecodePlane(TestState, kPlaneY) == 0) out.assign(d.planeY, d.planeY + d.planeSamples);
  ReleasePlanes(TestState);
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
  return out;
}

// One band table for all subbands of plane y.
void SetBands(PlaneSpec& plane, int levels, int16_t max, int16_t min, int16_t steps) {
  plane.bandMax.assign(3 * levels + 1, max);
  plane.bandMin.assign(3 * levels + 1, min);
  plane.bandLevels.assign(3 * levels + 1, steps);
}

TEST(Dequantiser, WorkedExamples) {
  const struct { int16_t max, min, steps; int level; int16_t value; } cases[] = {
      {100, -60, 7, 3, 42}, {100, -60, 7, 7, 99}, {100, -60, 7, -3, -25}, {100, -60, 7, -7, -59},
      {100, -100, 10, 10, 100}, {100, -100, 10, -10, -100}, {100, -100, 0, 5, 0},
      {32767, -32768, 1, 127, int16_t(32767 * 127)},  // low 16 bits of the product
      {100, -100, 10, -127, -1270},                    // -127 in the approximation band is ordinary
  };
  for (const auto& c : cases) {
    CodSpec spec;
    spec.levels = 0;
    spec.width = 1;
    spec.height = 1;
    spec.planes[0].alphabet = {c.level};
    spec.planes[0].symbols = {0};
    SetBands(spec.planes[0], 0, c.max, c.min, c.steps);
    const std::vector<int16_t> plane = PlaneCoefficients(BuildCod(spec));
    ASSERT_EQ(plane.size(), 1u);
    EXPECT_EQ(plane[0], c.value) << c.max << "/" << c.steps << " level " << c.level;
  }
}

// 8 x 8, two levels: approximation 2 x 2, then level 0's bands (2 x 2 each), then level 1's (4 x 4).
CodSpec TwoLevelSpec() {
  CodSpec spec;
  spec.width = 8;
  spec.height = 8;
  spec.levels = 2;
  spec.planes[0].alphabet = {1, 2, 3, -127, -126};
  SetBands(spec.planes[0], 2, 1, -1, 1);
  return spec;
}

TEST(Coefficients, BandsInDecodingOrder) {
  CodSpec spec = TwoLevelSpec();
  // Every position of the plane gets the level that tells its band: 1 approximation, 2 level 0, 3 level 1.
  std::vector<int>& s = spec.planes[0].symbols;
  s.insert(s.end(), 4, 0);
  s.insert(s.end(), 12, 1);
  s.insert(s.end(), 48, 2);
  // Band tables: scale each band by its index + 1 so the value also tells the subband index.
  for (int b = 0; b < 7; ++b) spec.planes[0].bandMax[b] = int16_t(b + 1);
  const std::vector<int16_t> plane = PlaneCoefficients(BuildCod(spec));
  ASSERT_EQ(plane.size(), 64u);
  const auto at = [&](int r, int c) { return plane[r * 8 + c]; };
  EXPECT_EQ(at(0, 0), 1 * 7);   // approximation: b = 6
  EXPECT_EQ(at(0, 2), 2 * 5);   // upper-right of level 0: b = 4
  EXPECT_EQ(at(2, 0), 2 * 4);   // lower-left of level 0: b = 3
  EXPECT_EQ(at(3, 3), 2 * 6);   // lower-right of level 0: b = 5
  EXPECT_EQ(at(0, 7), 3 * 2);   // upper-right of level 1: b = 1
  EXPECT_EQ(at(7, 0), 3 * 1);   // lower-left of level 1: b = 0
  EXPECT_EQ(at(7, 7), 3 * 3);   // lower-right of level 1: b = 2
}

TEST(Coefficients, ZeroTreeRootMarksDescendantsThatTakeNoSymbols) {
  CodSpec spec = TwoLevelSpec();
  std::vector<int>& s = spec.planes[0].symbols;
  s.insert(s.end(), 4, 0);
  s.push_back(3);                   // root at (0, 2): children (0..1, 4..5) of level 1's upper-right band
  s.insert(s.end(), 11, 1);
  s.insert(s.end(), 48 - 4, 2);     // level 1 has four positions fewer to code
  const std::vector<int16_t> plane = PlaneCoefficients(BuildCod(spec));
  ASSERT_EQ(plane.size(), 64u);
  const auto at = [&](int r, int c) { return plane[r * 8 + c]; };
  EXPECT_EQ(at(0, 2), 0);
  for (int r = 0; r < 2; ++r)
    for (int c = 4; c < 6; ++c) EXPECT_EQ(at(r, c), 0) << r << "," << c;
  EXPECT_EQ(at(0, 6), 3);
  EXPECT_EQ(at(7, 7), 3);
}

TEST(Coefficients, MarkLimitStopsAtUncodedLevels) {
  CodSpec spec = TwoLevelSpec();
  spec.planes[0].uncodedLevels = 1;  // mark limit 1: a root at level 0 marks nothing
  std::vector<int>& s = spec.planes[0].symbols;
  s.insert(s.end(), 4, 0);
  s.push_back(3);
  s.insert(s.end(), 11, 1);
  s.insert(s.end(), 48, 2);
  const std::vector<int16_t> plane = PlaneCoefficients(BuildCod(spec));
  ASSERT_EQ(plane.size(), 64u);
  EXPECT_EQ(plane[0 * 8 + 2], 0);
  EXPECT_EQ(plane[0 * 8 + 4], 3);
}

// An early end leaves unvisited positions 0, marked ones included; a -126 decoded as a level at a
// visited position is an ordinary value.
TEST(Coefficients, EarlyEndClearsPendingZerosOnly) {
  CodSpec spec = TwoLevelSpec();
  std::vector<int>& s = spec.planes[0].symbols;
  s.insert(s.end(), 3, 0);
  s.push_back(4);                   // approximation (1, 1): level -126, dequantised to -126
  s.push_back(3);                   // root at (0, 2)
  s.push_back(4);                   // (0, 3): a decoded -126
  s.push_back(kEnd);
  const std::vector<int16_t> plane = PlaneCoefficients(BuildCod(spec));
  ASSERT_EQ(plane.size(), 64u);
  EXPECT_EQ(plane[1 * 8 + 1], -126);
  EXPECT_EQ(plane[0 * 8 + 3], -126);
  for (int i = 0; i < 64; ++i) {
    const int r = i / 8, c = i % 8;
    if ((r == 1 && c == 1) || (r == 0 && c == 3)) continue;
    if (r < 2 && c < 2) continue;
    EXPECT_EQ(plane[i], 0) << r << "," << c;
  }
}

TEST(Coefficients, EndInApproximationBandEndsOnlyThatBand) {
  CodSpec spec = TwoLevelSpec();
  spec.planes[0].restart = true;    // never taken from the approximation band
  spec.planes[0].restartSymbols = {2, 2, kEnd};
  spec.planes[0].symbols = {0, kEnd, 1, 1, kEnd};
  const std::vector<int16_t> plane = PlaneCoefficients(BuildCod(spec));
  ASSERT_EQ(plane.size(), 64u);
  EXPECT_EQ(plane[0], 1);
  EXPECT_EQ(plane[1], 0);
  EXPECT_EQ(plane[2], 2);
  EXPECT_EQ(plane[3], 2);
  EXPECT_EQ(plane[8 + 2], 3) << "the detail band continued in the restart stream after its end symbol";
}

TEST(Coefficients, RestartStreamContinuesAtTheSamePosition) {
  CodSpec spec = TwoLevelSpec();
  spec.planes[0].symbols = {0, 0, 0, 0, 1, kEnd};
  spec.planes[0].restart = true;
  spec.planes[0].restartSymbols = {2, 2, kEnd};
  const std::vector<int16_t> plane = PlaneCoefficients(BuildCod(spec));
  ASSERT_EQ(plane.size(), 64u);
  EXPECT_EQ(plane[0 * 8 + 2], 2);
  EXPECT_EQ(plane[0 * 8 + 3], 3);
  EXPECT_EQ(plane[1 * 8 + 2], 3);
  EXPECT_EQ(plane[1 * 8 + 3], 0) << "the second end symbol ends the plane";
}

TEST(Coefficients, EndSymbolFirstInRestartStreamEndsThePlane) {
  CodSpec spec = TwoLevelSpec();
  spec.planes[0].symbols = {0, 0, 0, 0, 3, kEnd};
  spec.planes[0].restart = true;
  spec.planes[0].restartSymbols = {kEnd};
  const std::vector<int16_t> plane = PlaneCoefficients(BuildCod(spec));
  ASSERT_EQ(plane.size(), 64u);
  for (int i = 0; i < 64; ++i)
    if (i / 8 >= 2 || i % 8 >= 2) EXPECT_EQ(plane[i], 0) << i;
}

TEST(Coefficients, EmptyAlphabetDecodesToZeros) {
  CodSpec spec = TwoLevelSpec();
  spec.planes[0].alphabet.clear();
  const std::vector<int16_t> plane = PlaneCoefficients(BuildCod(spec));
  ASSERT_EQ(plane.size(), 64u);
  for (int16_t v : plane) EXPECT_EQ(v, 0);
}

// Every plane of a file through one form of the coefficient decoder, planes y, i, q one after
// another; the decoder registers after each plane are kept too.
std::vector<int16_t> AllPlanesWith(const std::vector<uint8_t>& file, uint16_t (*decode)(DecoderState&, char)) {
  std::vector<uint8_t> image = WithTrailer(file);
  DecoderState& d = TestState;
  AimAt(image, file.size());
  std::vector<int16_t> out;
  const char letters[3] = {kPlaneY, kPlaneI, kPlaneQ};
  for (int p = 0; p < 3; ++p) {
    if (ParseHeader(d, letters[p]) || decode(d, letters[p])) break;
    const int16_t* plane = p == 0 ? d.planeY : p == 1 ? d.planeI : d.planeQ;
    out.insert(out.end(), plane, plane + d.planeSamples);
    out.insert(out.end(), {int16_t(d.low), int16_t(d.high), int16_t(d.codeValue), d.bitsToGo, d.bitBuffer,
                           int16_t(d.cursor - image.data())});
    if (d.colourType != kColourTypeColour) break;
  }
  ReleasePlanes(TestState);
  return out;
}

std::vector<uint8_t> ReadSample(const char* name) {
  std::ifstream in(std::filesystem::path(QUORVANE_SOURCE_DIR) / "samples" / name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The walk compiled for any processor, with LZCNT, and with LZCNT and BMI2: the same planes and
// final registers.
TEST(Coefficients, PortableLzcntAndBmi2FormsAgree) {
  if (!(CpuFeatures() & kCpuLzcnt)) GTEST_SKIP() << "this processor has no LZCNT";
  std::vector<std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QUORVANE_SOURCE_DIR) / "samples"))
    if (entry.path().extension() == ".cod") files.push_back(ReadSample(entry.path().filename().c_str()));
  ASSERT_GE(files.size(), 5u);
  struct Random {
    int minor;
    uint16_t colourType;
    int16_t width, height;
    uint16_t levels;
  };
  const Random randoms[] = {{5, 62, 75, 53, 3}, {4, 62, 40, 30, 2}, {3, 62, 33, 21, 2}, {5, 61, 50, 37, 3},
                            {5, 61, 1, 1, 0},   {5, 62, 130, 7, 0}, {5, 61, 64, 48, 4}};
  unsigned seed = 1;
  for (const Random& r : randoms) files.push_back(BuildCod(RandomSymbolSpec(r.minor, r.colourType, r.width, r.height, r.levels, seed++)));
  for (size_t f = 0; f < files.size(); ++f) {
    const std::vector<int16_t> portable = AllPlanesWith(files[f], DecodeCoefficientsPortable);
    ASSERT_FALSE(portable.empty()) << f;
    EXPECT_EQ(AllPlanesWith(files[f], DecodeCoefficientsLzcnt), portable) << "file " << f;
    if (CpuFeatures() & kCpuBmi2) EXPECT_EQ(AllPlanesWith(files[f], DecodeCoefficientsBmi2), portable) << "file " << f;
  }
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
}

}  // namespace
