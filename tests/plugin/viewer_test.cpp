// What the module shows: final pictures against the decoder's own DIB, the incremental previews,
// the information box, the palette switches and the palette state shared by instances.
#include <algorithm>
#include <cstring>
#include <set>

#include "decode/module_record.h"
#include "codec/codec.h"
#include "reconstruct/reconstruct.h"
#include "tests/plugin/plugin_test_support.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

struct Drawn {
  HWND window;
  int width, height;
  HeadlessPixels pixels;
};

// Records every drawing straight into a window (the previews) with the window's pixels after it.
class DrawRecorder {
 public:
  DrawRecorder() {
    OnWindowDrawn([this](HWND window, int w, int h) { drawn.push_back({window, w, h, HeadlessWindowPixels(window)}); });
  }
  ~DrawRecorder() { OnWindowDrawn(nullptr); }
  std::vector<Drawn> drawn;
};

struct DecodeCase {
  const char* name;
  uint16_t colourType;
  int minor;
  bool incremental;
};

class FinalPicture : public ModuleTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(FinalPicture, WindowShowsTheStretchedDib) {
  const DecodeCase c = GetParam();
  ASSERT_TRUE(SetDisplayDepth(24));
  SmoothImage image;
  image.colourType = c.colourType;
  image.minor = c.minor;
  const std::vector<uint8_t> file = SmoothCod(image);
  const std::vector<uint8_t> dib = ReferenceDib(file, false, false, c.colourType == 61 ? 8 : 24);
  DrawRecorder recorder;
  HWND same, twice;
  const EmbedParameters parameters = {{"incremental", c.incremental ? "true" : "false"}};
  const HCURSOR cursor = HeadlessCurrentCursor();
  ShowFile(file, 96, 64, &same, parameters);
  // The decode runs under the wait cursor, and the cursor it replaced comes back.
  ASSERT_EQ(HeadlessCursorChanges().size(), 2u);
  EXPECT_EQ(HeadlessCursorChanges()[0], LoadCursorA(nullptr, IDC_WAIT));
  EXPECT_EQ(HeadlessCurrentCursor(), cursor);
  ShowFile(file, 192, 128, &twice, parameters);
  const HeadlessPixels one = HeadlessWindowPixels(same), two = HeadlessWindowPixels(twice);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      ASSERT_EQ(one.At(x, y), DibPixel(dib, x, y)) << x << "," << y;
      ASSERT_EQ(two.At(2 * x + 1, 2 * y + 1), DibPixel(dib, x, y)) << x << "," << y;
    }
  std::set<COLORREF> distinct(one.pixels.begin(), one.pixels.end());
  EXPECT_GT(distinct.size(), 20u) << "the fixture should not be flat";

  if (!c.incremental) {
    EXPECT_TRUE(recorder.drawn.empty());
    return;
  }
  // Previews of 6 x 4 to 48 x 32 before each of the 4 levels, none of the finished 96 x 64 image.
  std::vector<std::pair<int, int>> sizes;
  for (const Drawn& d : recorder.drawn)
    if (d.window == same) sizes.emplace_back(d.width, d.height);
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{6, 4}, {12, 8}, {24, 16}, {48, 32}}));
}

INSTANTIATE_TEST_SUITE_P(, FinalPicture,
                         ::testing::Values(DecodeCase{"grey25", 61, 5, true}, DecodeCase{"grey25plain", 61, 5, false},
                                           DecodeCase{"colour25", 62, 5, true}, DecodeCase{"colour25plain", 62, 5, false},
                                           DecodeCase{"colour24", 62, 4, true}, DecodeCase{"colour23", 62, 3, true},
                                           DecodeCase{"grey23", 61, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleTest, GreyPreviewsDivideTheLowBandByItsGain) {
  ASSERT_TRUE(SetDisplayDepth(24));
  // A gentle picture, and one whose low band runs far past a byte both ways (limited to 0 and 255).
  for (const int16_t lumaStep : {int16_t(0), int16_t(400)}) {
    SCOPED_TRACE(lumaStep);
    SmoothImage image;
    image.colourType = 61;
    image.lumaStep = lumaStep;
    const std::vector<uint8_t> file = SmoothCod(image);
    // The expected previews from the decoder's own planes, level by level.
    std::vector<uint8_t> buffer(file.begin(), file.end());
    buffer.resize(file.size() + 2048, 0);
    DecoderState& d = TestState;
    d.fileImage = buffer.data();
    d.fileSize = uint32_t(file.size());
    d.readLimit = buffer.data() + buffer.size();
    d.failureReason = nullptr;
    ASSERT_EQ(DecodePlane(TestState, kPlaneY), 0) << TestState.failureReason;
    std::vector<std::vector<uint8_t>> expected;
    std::set<uint8_t> values;
    for (int level = 0; level < 4; ++level) {
      const int s = 4 - level, w = 96 >> s, h = 64 >> s;
      std::vector<uint8_t> preview;
      for (int r = 0; r < h; ++r)
        for (int k = 0; k < w; ++k) {
          // Division truncates toward zero (-7 / 2 is -3), then the offset; limited to a byte.
          const int v = int16_t(d.planeY[r * d.paddedWidth + k] / (1 << s)) + 128;
          preview.push_back(uint8_t(std::clamp(v, 0, 255)));
        }
      values.insert(preview.begin(), preview.end());
      expected.push_back(preview);
      ASSERT_EQ(ReconstructPlaneLevel(TestState, d.planeY, kPlaneY, level), 0);
    }
    ReleasePlanes(TestState);
    if (lumaStep) {
      ASSERT_TRUE(values.count(0) && values.count(255)) << "the fixture should reach both limits";
    }

    DrawRecorder recorder;
    HWND window;
    ShowFile(file, 96, 64, &window);
    ASSERT_EQ(recorder.drawn.size(), 4u);
    for (int level = 0; level < 4; ++level) {
      const Drawn& drawn = recorder.drawn[size_t(level)];
      const int block = 1 << (4 - level), w = 96 / block;
      // Each preview pixel covers a block x block square of the window; the preview's first row is
      // its bottom line.
      for (int y = 0; y < 64; y += block)
        for (int x = 0; x < 96; x += block) {
          const uint8_t v = expected[size_t(level)][size_t((63 - y) / block) * w + x / block];
          ASSERT_EQ(drawn.pixels.At(x + block / 2, y + block / 2), RGB(v, v, v))
              << "level " << level << " at " << x << "," << y;
        }
    }
  }
}

TEST_F(ModuleTest, NoLevelsNoPreviews) {
  ASSERT_TRUE(SetDisplayDepth(24));
  SmoothImage image;
  image.width = 24;
  image.height = 16;
  image.levels = 0;
  const std::vector<uint8_t> file = SmoothCod(image);
  const std::vector<uint8_t> dib = ReferenceDib(file, false, false, 24);
  DrawRecorder recorder;
  HWND window;
  ShowFile(file, 24, 16, &window);
  EXPECT_TRUE(recorder.drawn.empty());
  const HeadlessPixels shown = HeadlessWindowPixels(window);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(shown.At(x, y), DibPixel(dib, x, y)) << x << "," << y;
}

TEST_F(ModuleTest, PalettePreviewsUseTheFixedPalette) {
  ASSERT_TRUE(SetDisplayDepth(8));
  DrawRecorder recorder;
  HWND window;
  ShowFile(SmoothCod({}), 96, 64, &window);
  ASSERT_EQ(recorder.drawn.size(), 4u);
  // On an 8-bit display every previewed colour is an entry of the 8 x 8 x 4 palette (or a static colour).
  std::set<COLORREF> allowed;
  for (int n = 0; n < 256; ++n) allowed.insert(RGB(32 * (n % 8), 32 * ((n / 8) % 8), 64 * (n / 64)));
  for (int k = 0; k < 20; ++k) {
    const PALETTEENTRY& e = HeadlessStaticColours()[k];
    allowed.insert(RGB(e.peRed, e.peGreen, e.peBlue));
  }
  for (const Drawn& drawn : recorder.drawn)
    for (COLORREF c : drawn.pixels.pixels) ASSERT_TRUE(allowed.count(c)) << std::hex << c;
}

// The colours a window shows, as a set.
std::set<COLORREF> ColoursOf(HWND window) {
  const HeadlessPixels p = HeadlessWindowPixels(window);
  return {p.pixels.begin(), p.pixels.end()};
}

std::set<COLORREF> PaletteOf(const std::vector<uint8_t>& dib) {
  std::set<COLORREF> colours;
  for (int n = 0; n < 256; ++n) colours.insert(RGB(dib[40 + 4 * n + 2], dib[40 + 4 * n + 1], dib[40 + 4 * n]));
  return colours;
}

std::set<COLORREF> StaticColours() {
  std::set<COLORREF> colours;
  for (int k = 0; k < 20; ++k) {
    const PALETTEENTRY& e = HeadlessStaticColours()[k];
    colours.insert(RGB(e.peRed, e.peGreen, e.peBlue));
  }
  return colours;
}

bool Within(const std::set<COLORREF>& shown, const std::set<COLORREF>& allowed) {
  return std::includes(allowed.begin(), allowed.end(), shown.begin(), shown.end());
}

void Repaint(HWND window) {
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
}

TEST_F(ModuleTest, LeftClickAndNetscapePaletteSwitchThePalette) {
  ASSERT_TRUE(SetDisplayDepth(8));
  const std::vector<uint8_t> file = SmoothCod({});
  HWND window;
  ShowFile(file, 96, 64, &window, {{"dither", "false"}});
  const std::set<COLORREF> image = PaletteOf(ReferenceDib(file, true, false, 24));
  const std::set<COLORREF> shownWithOwn = ColoursOf(window);
  EXPECT_TRUE(Within(shownWithOwn, image));
  EXPECT_GT(shownWithOwn.size(), 20u);

  RightClick(window, 1001);
  EXPECT_TRUE(Within(ColoursOf(window), StaticColours())) << "the browser's palette";
  ClickWindow(window, true, 5, 5);
  EXPECT_EQ(ColoursOf(window), shownWithOwn) << "the left click brings the image's palette back";

  // Both clicks went on to the browser's own procedure as well; paints did not.
  std::vector<UINT> reached;
  for (const HeadlessMessage& m : HeadlessBrowserMessages())
    if (m.window == window) reached.push_back(m.message);
  EXPECT_NE(std::find(reached.begin(), reached.end(), UINT(WM_RBUTTONDOWN)), reached.end());
  EXPECT_NE(std::find(reached.begin(), reached.end(), UINT(WM_LBUTTONDOWN)), reached.end());
  EXPECT_EQ(std::find(reached.begin(), reached.end(), UINT(WM_PAINT)), reached.end());
}

TEST_F(ModuleTest, InstancesShareOnePaletteState) {
  ASSERT_TRUE(SetDisplayDepth(8));
  const std::vector<uint8_t> first = SmoothCod({.seed = 3}), second = SmoothCod({.seed = 4});
  const std::set<COLORREF> firstPalette = PaletteOf(ReferenceDib(first, true, true, 24));
  const std::set<COLORREF> secondPalette = PaletteOf(ReferenceDib(second, true, true, 24));
  ASSERT_NE(firstPalette, secondPalette);
  HWND a, b;
  ShowFile(first, 96, 64, &a);
  HostInstance& later = ShowFile(second, 96, 64, &b);
  // The decode that finished last owns CurrentPalette: both windows paint with it.
  Repaint(a);
  EXPECT_TRUE(Within(ColoursOf(a), secondPalette));
  EXPECT_TRUE(Within(ColoursOf(b), secondPalette));
  ClickWindow(a, true, 1, 1);
  Repaint(b);
  EXPECT_TRUE(Within(ColoursOf(a), firstPalette));
  EXPECT_TRUE(Within(ColoursOf(b), firstPalette));
  // Tearing down the instance whose palette is current moves CurrentPalette off it.
  ClickWindow(b, true, 1, 1);
  EXPECT_EQ(later.Destroy(), NPERR_NO_ERROR);
  Repaint(a);
  EXPECT_TRUE(HeadlessGdiFaults().empty());
  // CurrentPalette went to the palette the context held before ours: the browser's.
  EXPECT_TRUE(Within(ColoursOf(a), StaticColours()));
}

TEST_F(ModuleTest, InformationBoxByteForByte) {
  ASSERT_TRUE(SetDisplayDepth(8));
  SmoothImage image;
  image.width = 640;
  image.height = 480;
  image.padTo = 40000;
  const std::vector<uint8_t> file = SmoothCod(image);
  ASSERT_EQ(file.size(), 40000u);
  HWND window;
  // Decoded in 1.234 s: from 1000.500 s to 1001.734 s of the clock.
  QueueClockReadings({1000500, 1001734});
  ShowFile(file, 640, 480, &window);
  EXPECT_EQ(QueuedClockReadings(), 0u) << "the decode reads the clock at its start and its end";
  EXPECT_EQ(ImageInfo(window),
            "Decomp Time\t\t 1.23 s\n\r"
            "Compression Ratio\t\t23:1\n\r"
            "Original Size \t\t640 x 480\n\r"
            "Scaled Size\t\t640 x 480\n\r"
            "x Scaling factor\t\t1.00\n\r"
            "y Scaling factor\t\t1.00\n\r"
            "File Size:\t\t\t40000\n\r"
            "Bitmap Size:\t\t921600\n\r"
            "Quantized\t\tYes\n\r"
            "Dither\t\t\tYes\n\r"
            "Original bpp\t\t24\n\r"
            "Display Incrementally\tYes");

  // Twice the size in both directions.
  HWND large;
  ShowFile(file, 1280, 960, &large);
  const std::string scaled = ImageInfo(large);
  EXPECT_NE(scaled.find("Scaled Size\t\t1280 x 960\n\rx Scaling factor\t\t2.00\n\ry Scaling factor\t\t2.00\n\r"),
            std::string::npos)
      << scaled;
}

TEST_F(ModuleTest, InformationBoxOfAGreyImageOnAPaletteDisplay) {
  ASSERT_TRUE(SetDisplayDepth(8));
  SmoothImage image;
  image.colourType = 61;
  image.width = 101;
  image.height = 33;
  image.levels = 3;
  HWND window;
  ShowFile(SmoothCod(image), 202, 33, &window);
  const std::string info = ImageInfo(window);
  EXPECT_NE(info.find("Original Size \t\t101 x 33\n\rScaled Size\t\t202 x 33\n\r"
                      "x Scaling factor\t\t2.00\n\ry Scaling factor\t\t1.00\n\r"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("Bitmap Size:\t\t3432\n\rQuantized\t\tNo\n\rDither\t\t\tNo\n\rOriginal bpp\t\t8\n\r"),
            std::string::npos)
      << info;
}

// The decode time is whole seconds plus the millisecond parts' difference, which may be negative.
TEST_F(ModuleTest, DecodeTimeFromTheClockReadings) {
  ASSERT_TRUE(SetDisplayDepth(24));
  const std::vector<uint8_t> file = SmoothCod({.colourType = 61});
  const struct {
    int64_t start, end;  // milliseconds since the epoch
    const char* shown;
  } cases[] = {
      {12950, 14100, " 1.15"},              // 2 s and -850 ms
      {1'700'000'000'999, 1'700'000'001'000, " 0.00"},  // 1 s and -999 ms
      {59'001, 60'000, " 1.00"},            // 1 s and -1 ms: 0.999 rounds up
      {5'250, 5'250, " 0.00"},
      {0, 123'456, "123.46"},               // wider than five characters: the field grows
  };
  for (const auto& c : cases) {
    HWND window;
    QueueClockReadings({c.start, c.end});
    ShowFile(file, 96, 64, &window);
    EXPECT_EQ(QueuedClockReadings(), 0u);
    const std::string info = ImageInfo(window);
    EXPECT_EQ(info.substr(0, info.find("\n\r")), std::string("Decomp Time\t\t") + c.shown + " s")
        << c.start << " to " << c.end;
  }
}

}  // namespace

namespace {

// The header pre-read sizes the bitmap from the width and the colour type of every version.
struct SizingCase {
  const char* name;
  int minor;
  uint16_t colourType;
  int16_t width, height;
  long bitmapBytes;
  int bitsPerPixel;
};

class PreReadSizing : public ModuleTest, public ::testing::WithParamInterface<SizingCase> {};

TEST_P(PreReadSizing, BitmapSizeAndBitsPerPixel) {
  const SizingCase c = GetParam();
  ASSERT_TRUE(SetDisplayDepth(24));
  SmoothImage image;
  image.minor = c.minor;
  image.colourType = c.colourType;
  image.width = c.width;
  image.height = c.height;
  image.levels = 2;
  HWND window;
  ShowFile(SmoothCod(image), 64, 64, &window);
  const std::string info = ImageInfo(window);
  EXPECT_NE(info.find("Bitmap Size:\t\t" + std::to_string(c.bitmapBytes) + "\n\r"), std::string::npos) << info;
  EXPECT_NE(info.find("Original bpp\t\t" + std::to_string(c.bitsPerPixel) + "\n\r"), std::string::npos) << info;
  EXPECT_EQ(ReadWindowPicture(window).width, 64);
}

INSTANTIATE_TEST_SUITE_P(, PreReadSizing,
                         ::testing::Values(SizingCase{"colour640", 5, 62, 640, 480, 640 * 480 * 3, 24},
                                           SizingCase{"grey640", 5, 61, 640, 480, 640 * 480, 8},
                                           SizingCase{"colour101", 5, 62, 101, 9, 304 * 9, 24},
                                           SizingCase{"grey101", 5, 61, 101, 9, 104 * 9, 8},
                                           SizingCase{"grey24", 4, 61, 37, 21, 40 * 21, 8},
                                           SizingCase{"grey23", 3, 61, 37, 21, 40 * 21, 8},
                                           SizingCase{"colour23", 3, 62, 37, 21, 112 * 21, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
