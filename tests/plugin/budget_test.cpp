// The module's decode budget: images beyond it are refused from the header with the memory box
// before any global block is allocated, the largest it takes still show, and the pre-read's
// reckoning of a decode's peak holds what the decode allocates.
#include <string>

#include "codec/codec.h"
#include "decode/decode_budget.h"
#include "tests/plugin/plugin_test_support.h"
#include "tests/support/budget_files.h"
#include "tests/support/cod_builder.h"

using namespace quorvane;

// Test names show the file's name rather than its bytes.
void PrintTo(const BudgetFile& file, std::ostream* out) { *out << file.name; }

namespace {

const Box kNoMemoryBox{"There is not enough free memory to decompress file.", "Warning!", MB_OK | MB_ICONEXCLAMATION};

constexpr uint64_t kBufferSlackBytes = 2048;  // the module's buffers' slack, each

// What the pre-read reckons for a file: the decode's peak with the file buffer and both slacks.
uint64_t Reckoned(const DecodeShape& shape, size_t fileBytes, bool palette, bool previews) {
  return DecodePeakBytes(shape, palette, previews) + fileBytes + 2 * kBufferSlackBytes;
}

class BudgetFileTest : public ModuleTest, public ::testing::WithParamInterface<BudgetFile> {};

TEST_P(BudgetFileTest, RefusedBeforeAllocatingOrShown) {
  const BudgetFile& f = GetParam();
  ImageHeader header;
  ASSERT_EQ(ParseImageHeader(WithTrailer(f.bytes).data(), uint32_t(f.bytes.size()), &header), nullptr)
      << "a valid file: only the budget may refuse it";
  // Palette display and previews: the decode's most expensive form.
  ASSERT_TRUE(SetDisplayDepth(8));
  HostInstance& instance = NewInstance();
  HWND window = CreateBrowserWindow(120, 90);
  windows.push_back(window);
  ASSERT_EQ(instance.SetWindow(window, 120, 90), NPERR_NO_ERROR);
  const std::string path = TempFile(f.bytes);
  HeadlessClearMessageBoxes();
  const size_t allocations = HeadlessGlobalAllocCount();
  const size_t live = HeadlessLiveGlobalBytes();
  HeadlessResetPeakGlobalBytes();
  EXPECT_EQ(instance.StreamFile(path), NPERR_NO_ERROR);
  RunPendingMessages();
  const uint64_t peak = HeadlessPeakGlobalBytes() - live;
  if (f.shown) {
    EXPECT_EQ(MessageBoxesShown(), std::vector<Box>{});
    const DecodeShape shape = DecodeShapeOf(f.width, f.height, f.colour, f.levels);
    EXPECT_LE(peak, Reckoned(shape, f.bytes.size(), true, true));
    EXPECT_LE(Reckoned(shape, f.bytes.size(), true, true), kDecodeMemoryBudget);
    EXPECT_EQ(ImageInfo(window).find("not finished"), std::string::npos);
  } else {
    EXPECT_EQ(MessageBoxesShown(), std::vector<Box>{kNoMemoryBox});
    EXPECT_EQ(HeadlessGlobalAllocCount(), allocations) << "a global block was asked for";
    EXPECT_EQ(peak, 0u);
  }
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(, BudgetFileTest, ::testing::ValuesIn(BudgetFiles()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(BudgetFiles, BombsHaveTheirSizes) {
  for (const BudgetFile& f : BudgetFiles()) {
    if (f.name == "bomb-79") EXPECT_EQ(f.bytes.size(), 79u);
    if (f.name == "bomb-619") EXPECT_EQ(f.bytes.size(), 619u);
    if (f.name == "symbols-78k") {
      EXPECT_GE(f.bytes.size(), 78000u);
      EXPECT_LE(f.bytes.size(), 78625u);
    }
  }
}

// The budget's edges as the pre-read reckons them: 8000 x 6000 colour is in at any level count,
// the largest square colour picture and 64 Mi grey samples are in, one step more is out.
TEST(DecodeBudget, EdgesOfTheBudget) {
  struct Edge {
    int16_t width, height;
    bool colour;
    int levels;
    bool within;
  } edges[] = {
      {8000, 6000, true, 5, true},   {8000, 6000, true, 10, true},  {7220, 7220, true, 5, true},
      {7240, 7240, true, 5, false},  {8192, 8192, false, 5, true},  {8193, 8192, false, 0, false},
      {8192, 8192, false, 10, true}, {32767, 21845, true, 0, false}, {1, 1, false, 0, true},
  };
  for (const Edge& e : edges) {
    const DecodeShape shape = DecodeShapeOf(e.width, e.height, e.colour, e.levels);
    const bool within = uint64_t(shape.paddedWidth) * uint64_t(shape.paddedHeight) <= kDecodePixelBudget &&
                        Reckoned(shape, 80000, true, true) <= kDecodeMemoryBudget;
    EXPECT_EQ(within, e.within) << e.width << " x " << e.height << (e.colour ? " colour" : " grey") << ", levels "
                                << e.levels;
  }
}

struct PeakCase {
  const char* name;
  int16_t width, height;
  bool colour;
  int levels;
  int displayBits;
  bool incremental;
};

void PrintTo(const PeakCase& c, std::ostream* out) { *out << c.name; }

class DecodePeakTest : public ModuleTest, public ::testing::WithParamInterface<PeakCase> {};

// The reckoning holds every block of the decode, and is not much above it: it refuses only what
// would not fit.
TEST_P(DecodePeakTest, ReckoningHoldsTheDecodesBlocks) {
  const PeakCase& c = GetParam();
  const std::vector<uint8_t> file = SymbolFilledCod(c.width, c.height, c.colour ? 62 : 61, uint16_t(c.levels), 6000, 3);
  ASSERT_TRUE(SetDisplayDepth(c.displayBits));
  HeadlessResetPeakGlobalBytes();
  const size_t live = HeadlessLiveGlobalBytes();
  HWND window;
  HeadlessClearMessageBoxes();
  ShowFile(file, 64, 48, &window, {{"incremental", c.incremental ? "true" : "false"}});
  ASSERT_EQ(MessageBoxesShown(), std::vector<Box>{});
  const uint64_t peak = HeadlessPeakGlobalBytes() - live;
  const DecodeShape shape = DecodeShapeOf(c.width, c.height, c.colour, c.levels);
  const uint64_t reckoned = Reckoned(shape, file.size(), c.displayBits == 8, c.incremental);
  EXPECT_LE(peak, reckoned);
  EXPECT_LE(reckoned, peak + peak / 8 + (uint64_t(1) << 20)) << "peak " << peak;
}

INSTANTIATE_TEST_SUITE_P(
    , DecodePeakTest,
    ::testing::Values(PeakCase{"colour_palette_previews", 1000, 700, true, 5, 8, true},
                      PeakCase{"colour_palette", 1000, 700, true, 5, 8, false},
                      PeakCase{"colour_previews", 1000, 700, true, 5, 24, true},
                      PeakCase{"colour", 1000, 700, true, 5, 24, false},
                      PeakCase{"colour_padded_rows_palette", 1001, 701, true, 3, 8, false},
                      PeakCase{"colour_ten_levels_palette_previews", 1025, 1025, true, 10, 8, true},
                      PeakCase{"grey_previews", 999, 333, false, 4, 24, true},
                      PeakCase{"grey_palette_previews", 999, 333, false, 4, 8, true},
                      PeakCase{"grey_no_levels", 640, 480, false, 0, 24, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
