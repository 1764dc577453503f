// Forward filters against the decoder's own inverse filters: analysis then synthesis gives back the
// region, exactly where the synthesis can express it; reduction then interpolation fits smooth data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode/module_record.h"
#include "codec/codec.h"
#include "encoder/closed_loop.h"
#include "encoder/forward_filters.h"
#include "reconstruct/reconstruct.h"
#include "tests/encoder/test_pictures.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

struct Region {
  int rows, columns;
};

std::vector<int32_t> CentredSamples(int rows, int columns, uint32_t seed) {
  const std::vector<uint8_t> grey = TestPicture(columns, rows, 1, seed);
  std::vector<int32_t> samples(grey.size());
  for (size_t n = 0; n < grey.size(); ++n) samples[n] = int32_t(grey[n]) - 128;
  return samples;
}

std::vector<int16_t> Narrow(const std::vector<int32_t>& wide) { return std::vector<int16_t>(wide.begin(), wide.end()); }

class OneLevel : public testing::TestWithParam<Region> {};

TEST_P(OneLevel, SynthesisUndoesAnalysis) {
  const auto [rows, columns] = GetParam();
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const std::vector<int32_t> original = CentredSamples(rows, columns, seed);
    std::vector<int32_t> plane = original;
    AnalyzeLevel(plane.data(), columns, rows, columns);
    std::vector<int16_t> rebuilt = Narrow(plane);
    TestState.paddedWidth = columns;
    ASSERT_EQ(SynthesizeLevel(rebuilt.data(), size_t(TestState.paddedWidth), uint32_t(rows), uint32_t(columns)), 0);
    int exact = 0;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        const int error = std::abs(rebuilt[size_t(r) * columns + c] - original[size_t(r) * columns + c]);
        // The first column has quarter resolution, even columns half; odd interior columns are
        // exact. The first row and the last three carry the vertical end formulas' rounding, which
        // the horizontal synthesis then magnifies where it lands on a detail.
        const bool edgeRow = r == 0 || r + 3 >= rows;
        ASSERT_LE(error, edgeRow ? 8 : c == 0 ? 2 : 1) << rows << " x " << columns << " at " << r << ", " << c;
        if ((c & 1) && c + 1 < columns && !edgeRow) EXPECT_EQ(error, 0) << r << ", " << c;
        exact += error == 0;
      }
    }
    if (rows >= 8 && columns >= 8) EXPECT_GE(exact * 10, rows * columns * 6) << "too few exact samples";
  }
}

TEST_P(OneLevel, InterpolationRebuildsSmoothDataFromTheReducedBand) {
  const auto [rows, columns] = GetParam();
  std::vector<int32_t> original(size_t(rows) * columns);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) original[size_t(r) * columns + c] = 3 * c - 2 * r + 10;
  std::vector<int32_t> plane = original;
  ReduceLevel(plane.data(), columns, rows, columns);
  std::vector<int16_t> rebuilt = Narrow(plane);
  TestState.paddedWidth = columns;
  ASSERT_EQ(InterpolateLevel(rebuilt.data(), size_t(TestState.paddedWidth), uint32_t(rows), uint32_t(columns)), 0);
  double squared = 0;
  for (size_t n = 0; n < original.size(); ++n) {
    const double e = rebuilt[n] - original[n];
    squared += e * e;
  }
  // A ramp is what linear interpolation reproduces; the edges repeat, so allow them a little.
  EXPECT_LE(squared / double(original.size()), 4.0);
}

INSTANTIATE_TEST_SUITE_P(Regions, OneLevel,
                         testing::Values(Region{4, 4}, Region{4, 10}, Region{6, 4}, Region{6, 6}, Region{8, 8},
                                         Region{10, 22}, Region{34, 12}, Region{64, 64}));

TEST(ForwardTransform, WholePyramidComesBackThroughTheDecoder) {
  const struct { int rows, columns, levels, uncoded; } cases[] = {
      {64, 64, 4, 0}, {48, 80, 3, 0}, {32, 128, 4, 0}, {64, 64, 4, 1},
  };
  for (const auto& c : cases) {
    const std::vector<int32_t> original = CentredSamples(c.rows, c.columns, 7);
    std::vector<int32_t> plane = original;
    ForwardTransform(plane.data(), c.columns, c.rows, c.levels, c.uncoded);
    std::vector<int16_t> rebuilt = Narrow(plane);
    TestState.paddedWidth = c.columns;
    TestState.paddedHeight = c.rows;
    TestState.levels = uint16_t(c.levels);
    TestState.planes[0].uncodedLevels = c.uncoded;
    ASSERT_EQ(ReconstructPlane(TestState, rebuilt.data(), kPlaneY), 0);
    double squared = 0;
    int worst = 0;
    for (size_t n = 0; n < original.size(); ++n) {
      const int e = rebuilt[n] - original[n];
      squared += double(e) * e;
      worst = std::max(worst, std::abs(e));
    }
    const double mse = squared / double(original.size());
    if (c.uncoded == 0) {
      // Each level rounds its even columns to the detail's half resolution; coarser levels' errors
      // reach the picture at about half their size, so the errors stay small but do not vanish.
      EXPECT_LE(worst, 8) << c.rows << " x " << c.columns << " levels " << c.levels;
      EXPECT_LE(mse, 0.75) << c.rows << " x " << c.columns << " levels " << c.levels;
    } else {
      // The finest level is interpolated: the texture is lost, the shading is kept.
      EXPECT_LE(mse, 120.0);
    }
  }
}

// The closed loop chooses each level's details against what the coarser levels really decode to:
// the decoder's synthesis of its coefficients must come nearer to the picture than the open loop's,
// by about half, with every sample's error still small.
TEST(ClosedLoopTransform, HalvesTheOpenLoopsErrorThroughTheDecoder) {
  const struct { int rows, columns, levels, uncoded; } cases[] = {
      {64, 64, 4, 0}, {48, 80, 3, 0}, {32, 128, 4, 0}, {8, 8, 2, 0}, {64, 64, 4, 1},
  };
  for (const auto& c : cases) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const std::vector<int16_t> original = Narrow(CentredSamples(c.rows, c.columns, seed));
      std::vector<int32_t> open(original.begin(), original.end());
      ForwardTransform(open.data(), c.columns, c.rows, c.levels, c.uncoded);
      std::vector<int16_t> openRebuilt = Narrow(open);
      ASSERT_TRUE(SynthesisePlane(openRebuilt, c.columns, c.rows, c.levels, c.uncoded));
      std::vector<int16_t> closed = ClosedLoopTransform(original, c.columns, c.rows, c.columns, c.rows, c.levels,
                                                        c.uncoded, 2);
      ASSERT_EQ(closed.size(), original.size());
      ASSERT_TRUE(SynthesisePlane(closed, c.columns, c.rows, c.levels, c.uncoded));
      double openSquared = 0, closedSquared = 0;
      int worst = 0;
      for (size_t n = 0; n < original.size(); ++n) {
        openSquared += double(openRebuilt[n] - original[n]) * (openRebuilt[n] - original[n]);
        closedSquared += double(closed[n] - original[n]) * (closed[n] - original[n]);
        worst = std::max(worst, std::abs(closed[n] - original[n]));
      }
      const std::string name = std::to_string(c.rows) + " x " + std::to_string(c.columns) + " levels " +
                               std::to_string(c.levels) + " seed " + std::to_string(seed);
      EXPECT_LE(closedSquared, openSquared) << name;
      if (c.uncoded == 0 && c.rows >= 32) {
        EXPECT_LE(closedSquared, 0.7 * openSquared) << name;
        EXPECT_LE(worst, 8) << name;
      }
    }
  }
}

}  // namespace
