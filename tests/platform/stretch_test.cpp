// StretchDIBits: sampling as measured on real GDI, clipping, stretch modes, palettes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "headless_fixture.h"
#include "measured_stretch.h"
#include "test_dib.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

COLORREF SourceColour(int bitCount, int x, int y) {
  return bitCount == 8 ? TableColour(IndexAt(x, y)) : TrueColour(x, y);
}

// A 24-bit colour that tells column and line apart up to 4095 of each.
COLORREF CoordinateColour(int x, int y) { return RGB(x & 255, (x >> 8) | (y >> 8) << 4, y & 255); }

std::vector<int> Numbers(const char* text, int base = 10) {
  std::vector<int> numbers;
  std::istringstream in(text);
  std::string word;
  while (in >> word) numbers.push_back(static_cast<int>(std::strtol(word.c_str(), nullptr, base)));
  return numbers;
}

// The source pixel of measured stretch `source` -> `destination` shown at destination pixel d.
int MeasuredSource(int source, int destination, int d, bool rows) {
  for (const MeasuredStretch& m : kMeasuredStretches)
    if (m.source == source && m.destination == destination) return Numbers(rows ? m.rows : m.columns).at(d);
  ADD_FAILURE() << "no measurement of " << source << " -> " << destination;
  return -1;
}

// Stretches a DIB over a whole new window of the given size with a stretch mode and returns the window.
HeadlessPixels StretchedOver(const TestDib& dib, int destWidth, int destHeight, int mode, int xSrc = 0,
                             int ySrc = 0, int sourceWidth = 0, int sourceHeight = 0, bool destinationNegative = false) {
  HWND window = HeadlessCreateBrowserWindow(destWidth, destHeight);
  const BITMAPINFOHEADER& header = dib.Info()->bmiHeader;
  if (!sourceWidth) sourceWidth = header.biWidth;
  if (!sourceHeight) sourceHeight = std::abs(header.biHeight);
  HDC dc = GetDC(window);
  SetStretchBltMode(dc, mode);
  int xDest = destinationNegative ? destWidth - 1 : 0, yDest = destinationNegative ? destHeight - 1 : 0;
  int w = destinationNegative ? -destWidth : destWidth, h = destinationNegative ? -destHeight : destHeight;
  StretchDIBits(dc, xDest, yDest, w, h, xSrc, ySrc, sourceWidth, sourceHeight, dib.bits.data(), dib.Info(),
                DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(window, dc);
  return HeadlessWindowPixels(window);
}

struct StretchCase {
  int bitCount;
  int sourceWidth;
  int sourceHeight;  // negative: top-down
  int destWidth;
  int destHeight;
};

std::ostream& operator<<(std::ostream& out, const StretchCase& c) {
  return out << c.bitCount << "bpp " << c.sourceWidth << "x" << c.sourceHeight << " -> " << c.destWidth << "x"
             << c.destHeight;
}

class StretchSizes : public Headless, public ::testing::WithParamInterface<StretchCase> {};

// Each destination pixel shows the measured source column and line (from the top as shown) of
// both axes at once; nothing outside the destination rectangle changes.
TEST_P(StretchSizes, NearestSourcePixelFillsTheDestinationOnly) {
  const StretchCase& c = GetParam();
  const int left = 2, top = 1;
  HWND window = HeadlessCreateBrowserWindow(c.destWidth + 5, c.destHeight + 3);
  TestDib dib = MakeDib(c.bitCount, c.sourceWidth, c.sourceHeight);
  int rows = std::abs(c.sourceHeight);
  HDC dc = GetDC(window);
  ASSERT_EQ(SetStretchBltMode(dc, COLORONCOLOR), BLACKONWHITE);
  EXPECT_EQ(StretchDIBits(dc, left, top, c.destWidth, c.destHeight, 0, 0, c.sourceWidth, rows, dib.bits.data(),
                          dib.Info(), DIB_RGB_COLORS, SRCCOPY),
            rows);
  ReleaseDC(window, dc);

  HeadlessPixels pixels = HeadlessWindowPixels(window);
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      int dx = x - left, dy = y - top;
      COLORREF expected = kWhite;
      if (dx >= 0 && dx < c.destWidth && dy >= 0 && dy < c.destHeight) {
        expected = SourceColour(c.bitCount, MeasuredSource(c.sourceWidth, c.destWidth, dx, false),
                                MeasuredSource(rows, c.destHeight, dy, true));
      }
      ASSERT_EQ(pixels.At(x, y), expected) << "at " << x << "," << y;
    }
  }
}

const StretchCase kStretchCases[] = {
    {24, 1, 1, 7, 5},    {24, 3, 5, 11, 7},   {24, 7, 3, 2, 2},    {24, 5, -3, 13, 1},  {24, 6, 4, 6, 4},
    {24, 13, 9, 4, 17},  {24, 2, -7, 9, 3},   {8, 1, 1, 3, 2},     {8, 3, 5, 11, 7},    {8, 7, 3, 2, 2},
    {8, 5, -3, 13, 1},   {8, 9, 2, 9, 2},     {8, 6, 11, 17, 4},   {8, 2, -7, 9, 3},
};
INSTANTIATE_TEST_SUITE_P(OddSizes, StretchSizes, ::testing::ValuesIn(kStretchCases));

std::ostream& operator<<(std::ostream& out, const MeasuredStretch& m) {
  return out << m.source << " -> " << m.destination;
}

class MeasuredSampling : public Headless, public ::testing::WithParamInterface<MeasuredStretch> {};

// Every measured run, as columns and as rows, in 8 and 24 bits, stored bottom-up and top-down.
TEST_P(MeasuredSampling, ShowsTheSourcePixelsRealGdiShows) {
  const MeasuredStretch& m = GetParam();
  const std::vector<int> columns = Numbers(m.columns), rows = Numbers(m.rows);
  ASSERT_EQ(columns.size(), static_cast<size_t>(m.destination));
  ASSERT_EQ(rows.size(), static_cast<size_t>(m.destination));
  for (int bitCount : {24, 8}) {
    if (bitCount == 8 && m.source > 256) continue;  // the indices would repeat
    auto colour = [bitCount](int x, int y) {
      return bitCount == 8 ? TableColour(IndexAt(x, y)) : CoordinateColour(x, y);
    };
    for (int order : {1, -1}) {  // bottom-up, top-down
      HeadlessPixels across = StretchedOver(MakeDib(bitCount, m.source, order, CoordinateColour), m.destination, 1,
                                            COLORONCOLOR);
      HeadlessPixels down = StretchedOver(MakeDib(bitCount, 1, order * m.source, CoordinateColour), 1, m.destination,
                                          COLORONCOLOR);
      for (int d = 0; d < m.destination; ++d) {
        ASSERT_EQ(across.At(d, 0), colour(columns[d], 0)) << bitCount << " bits, order " << order << ", column " << d;
        ASSERT_EQ(down.At(0, d), colour(0, rows[d])) << bitCount << " bits, order " << order << ", line " << d;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealGdi, MeasuredSampling, ::testing::ValuesIn(kMeasuredStretches),
                         [](const ::testing::TestParamInfo<MeasuredStretch>& info) {
                           return std::to_string(info.param.source) + "to" + std::to_string(info.param.destination);
                         });

using Stretch = Headless;

// A negative destination extent counts destination pixels from its far edge, a negative source
// extent source pixels from theirs; the measured pixels of each and of both.
TEST_F(Stretch, NegativeExtentsShowWhatRealGdiShows) {
  for (const MeasuredMirror& m : kMeasuredMirrors) {
    for (int order : {1, -1}) {
      const std::vector<int> columns = Numbers(m.columns), rows = Numbers(m.rows);
      TestDib dib = MakeDib(24, m.source, order * m.source, CoordinateColour);
      int origin = m.sourceNegative ? m.source - 1 : 0, extent = m.sourceNegative ? -m.source : m.source;
      HeadlessPixels pixels = StretchedOver(dib, m.destination, m.destination, COLORONCOLOR, origin, origin, extent,
                                            extent, m.destinationNegative);
      for (int d = 0; d < m.destination; ++d) {
        EXPECT_EQ(pixels.At(d, 0), CoordinateColour(columns[d], rows[0]))
            << m.source << " -> " << m.destination << (m.destinationNegative ? " destination" : "")
            << (m.sourceNegative ? " source" : "") << " negative, order " << order << ", column " << d;
        EXPECT_EQ(pixels.At(0, d), CoordinateColour(columns[0], rows[d]))
            << m.source << " -> " << m.destination << (m.destinationNegative ? " destination" : "")
            << (m.sourceNegative ? " source" : "") << " negative, order " << order << ", line " << d;
      }
    }
  }
}

// BLACKONWHITE ANDs and WHITEONBLACK ORs the measured runs of source pixels; one bit per pixel
// shows which were combined.
TEST_F(Stretch, CombiningModesCombineTheMeasuredRuns) {
  for (const MeasuredCombination& m : kMeasuredCombinations) {
    const std::vector<int> masks = Numbers(m.masks, 16);
    const bool inverted = m.mode == BLACKONWHITE;
    auto bit = [inverted](int k) -> COLORREF {
      DWORD value = (1u << k) ^ (inverted ? 0xFFFFFFu : 0u);
      return RGB(value >> 16 & 255, value >> 8 & 255, value & 255);
    };
    auto mask = [inverted](COLORREF shown) -> int {
      DWORD value = DWORD(GetRValue(shown)) << 16 | DWORD(GetGValue(shown)) << 8 | GetBValue(shown);
      return static_cast<int>(value ^ (inverted ? 0xFFFFFFu : 0u));
    };
    for (int order : {1, -1}) {
      HeadlessPixels pixels =
          m.rows ? StretchedOver(MakeDib(24, 1, order * m.source, [&](int, int y) { return bit(y); }), 1,
                                 m.destination, m.mode)
                 : StretchedOver(MakeDib(24, m.source, order, [&](int x, int) { return bit(x); }), m.destination, 1,
                                 m.mode);
      for (int d = 0; d < m.destination; ++d) {
        EXPECT_EQ(mask(m.rows ? pixels.At(0, d) : pixels.At(d, 0)), masks[d])
            << (inverted ? "BLACKONWHITE " : "WHITEONBLACK ") << (m.rows ? "rows " : "columns ") << m.source
            << " -> " << m.destination << ", order " << order << ", pixel " << d;
      }
    }
  }
}


// The source rectangle of a bottom-up DIB counts rows from the bottom line; of a top-down one
// from the top line.
TEST_F(Stretch, SourceOriginFollowsTheRowOrder) {
  auto showRowsOneAndTwo = [](int height) {
    HWND window = HeadlessCreateBrowserWindow(1, 2);
    TestDib dib = MakeDib(24, 1, height, [](int, int y) { return RGB(10 * y, 0, 0); });
    HDC dc = GetDC(window);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, 0, 0, 1, 2, 0, 1, 1, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(window, dc);
    HeadlessPixels pixels = HeadlessWindowPixels(window);
    return std::vector<COLORREF>{pixels.At(0, 0), pixels.At(0, 1)};
  };
  // Lines from the top as shown: 0, 10, 20, 30. Bottom-up: rows 1 and 2 from the bottom are lines
  // 2 and 1; top-down: lines 1 and 2.
  EXPECT_EQ(showRowsOneAndTwo(4), (std::vector<COLORREF>{RGB(10, 0, 0), RGB(20, 0, 0)}));
  EXPECT_EQ(showRowsOneAndTwo(-4), (std::vector<COLORREF>{RGB(10, 0, 0), RGB(20, 0, 0)}));
  auto showRowZero = [](int height) {
    HWND window = HeadlessCreateBrowserWindow(1, 1);
    TestDib dib = MakeDib(24, 1, height, [](int, int y) { return RGB(10 * y, 0, 0); });
    HDC dc = GetDC(window);
    StretchDIBits(dc, 0, 0, 1, 1, 0, 0, 1, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(window, dc);
    return HeadlessWindowPixels(window).At(0, 0);
  };
  EXPECT_EQ(showRowZero(4), RGB(30, 0, 0));  // the bottom line
  EXPECT_EQ(showRowZero(-4), RGB(0, 0, 0));  // the top line
}

TEST_F(Stretch, DestinationIsClippedToTheSurfaceAndThePaintRegion) {
  HWND window = HeadlessCreateBrowserWindow(4, 4);
  TestDib dib = MakeDib(24, 4, 4);
  HDC dc = GetDC(window);
  SetStretchBltMode(dc, COLORONCOLOR);
  EXPECT_EQ(StretchDIBits(dc, -2, -1, 8, 8, 0, 0, 4, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY), 4);
  ReleaseDC(window, dc);
  HeadlessPixels pixels = HeadlessWindowPixels(window);
  EXPECT_EQ(pixels.At(0, 0), TrueColour(1, 0));  // destination (2, 1) of the 8 x 8 picture
  EXPECT_EQ(pixels.At(3, 3), TrueColour(2, 2));

  // A destination far larger than the surface costs only its visible part.
  dc = GetDC(window);
  EXPECT_EQ(StretchDIBits(dc, -1000000000, 0, 2000000000, 4, 0, 0, 4, 4, dib.bits.data(), dib.Info(),
                          DIB_RGB_COLORS, SRCCOPY),
            4);
  ReleaseDC(window, dc);
  EXPECT_EQ(HeadlessWindowPixels(window).At(0, 0), TrueColour(2, 0));  // the middle of the 4 columns

  // A paint context draws only inside the update region.
  HeadlessFillWindow(window, kWhite);
  RECT part{1, 1, 3, 2};
  InvalidateRect(window, nullptr, FALSE);
  ValidateRect(window, nullptr);
  InvalidateRect(window, &part, FALSE);
  PAINTSTRUCT paint;
  HDC paintDc = BeginPaint(window, &paint);
  StretchDIBits(paintDc, 0, 0, 4, 4, 0, 0, 4, 4, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
  EndPaint(window, &paint);
  pixels = HeadlessWindowPixels(window);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      bool inside = x >= 1 && x < 3 && y == 1;
      EXPECT_EQ(pixels.At(x, y), inside ? TrueColour(x, y) : kWhite) << x << "," << y;
    }
  }
}

TEST_F(Stretch, DifferingSignsMirror) {
  HWND window = HeadlessCreateBrowserWindow(3, 1);
  TestDib dib = MakeDib(24, 3, 1);
  HDC dc = GetDC(window);
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, 2, 0, -3, 1, 0, 0, 3, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(window, dc);
  HeadlessPixels pixels = HeadlessWindowPixels(window);
  EXPECT_EQ(pixels.At(0, 0), TrueColour(2, 0));
  EXPECT_EQ(pixels.At(2, 0), TrueColour(0, 0));
}

// Shrinking two pixels, black and white, into one: the stretch mode decides what is kept.
TEST_F(Stretch, ShrinkingCombinesByStretchMode) {
  struct ModeCase {
    int mode;
    COLORREF expected;
  };
  const ModeCase cases[] = {{COLORONCOLOR, RGB(0, 0, 0)},
                            {BLACKONWHITE, RGB(0, 0, 0)},
                            {WHITEONBLACK, RGB(255, 255, 255)},
                            {HALFTONE, RGB(128, 128, 128)}};
  for (const ModeCase& c : cases) {
    // Black then white: COLORONCOLOR keeps the last of a row, white; reversed it keeps black.
    for (bool whiteFirst : {false, true}) {
      HWND window = HeadlessCreateBrowserWindow(1, 1);
      TestDib dib = MakeDib(24, 2, 1, [whiteFirst](int x, int) {
        return (x == 0) != whiteFirst ? RGB(0, 0, 0) : RGB(255, 255, 255);
      });
      HDC dc = GetDC(window);
      SetStretchBltMode(dc, c.mode);
      StretchDIBits(dc, 0, 0, 1, 1, 0, 0, 2, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
      ReleaseDC(window, dc);
      COLORREF expected = (c.mode == COLORONCOLOR && !whiteFirst) ? RGB(255, 255, 255) : c.expected;
      EXPECT_EQ(HeadlessWindowPixels(window).At(0, 0), expected) << "mode " << c.mode << " whiteFirst " << whiteFirst;
    }
  }
}

TEST_F(Stretch, RefusedCallsDrawNothing) {
  HWND window = HeadlessCreateBrowserWindow(2, 2);
  HDC dc = GetDC(window);
  struct Refusal {
    const char* why;
    void (*spoil)(TestDib&);
    int destWidth;
    int sourceWidth;
    DWORD rop;
  };
  const Refusal refusals[] = {
      {"4 bits per pixel", [](TestDib& d) { d.Header()->biBitCount = 4; }, 2, 2, SRCCOPY},
      {"run-length compressed", [](TestDib& d) { d.Header()->biCompression = BI_RLE8; }, 2, 2, SRCCOPY},
      {"short header", [](TestDib& d) { d.Header()->biSize = 12; }, 2, 2, SRCCOPY},
      {"zero width", [](TestDib& d) { d.Header()->biWidth = 0; }, 2, 2, SRCCOPY},
      {"zero height", [](TestDib& d) { d.Header()->biHeight = 0; }, 2, 2, SRCCOPY},
      {"empty destination", [](TestDib&) {}, 0, 2, SRCCOPY},
      {"empty source", [](TestDib&) {}, 2, 0, SRCCOPY},
      {"other raster operation", [](TestDib&) {}, 2, 2, 0x00EE0086},
  };
  for (const Refusal& r : refusals) {
    TestDib dib = MakeDib(24, 2, 2);
    r.spoil(dib);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, r.destWidth, 2, 0, 0, r.sourceWidth, 2, dib.bits.data(), dib.Info(),
                            DIB_RGB_COLORS, r.rop),
              0)
        << r.why;
  }
  TestDib dib = MakeDib(24, 2, 2);
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 2, 2, nullptr, dib.Info(), DIB_RGB_COLORS, SRCCOPY), 0);
  ReleaseDC(window, dc);
  for (COLORREF pixel : HeadlessWindowPixels(window).pixels) EXPECT_EQ(pixel, kWhite);
}

// The colour table's entries past biClrUsed are not read: indices beyond it show entry 0.
TEST_F(Stretch, ColourTableHonoursColoursUsed) {
  HWND window = HeadlessCreateBrowserWindow(4, 1);
  TestDib dib = MakeDib(8, 4, 1);  // indices 0, 1, 2, 3
  dib.Header()->biClrUsed = 2;
  HDC dc = GetDC(window);
  StretchDIBits(dc, 0, 0, 4, 1, 0, 0, 4, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(window, dc);
  HeadlessPixels pixels = HeadlessWindowPixels(window);
  EXPECT_EQ(pixels.At(1, 0), TableColour(1));
  EXPECT_EQ(pixels.At(2, 0), TableColour(0));
  EXPECT_EQ(pixels.At(3, 0), TableColour(0));
}

HPALETTE MakePalette(const std::vector<PALETTEENTRY>& entries) {
  std::vector<BYTE> record(sizeof(LOGPALETTE) + entries.size() * sizeof(PALETTEENTRY));
  LOGPALETTE* palette = reinterpret_cast<LOGPALETTE*>(record.data());
  palette->palVersion = 0x300;
  palette->palNumEntries = static_cast<WORD>(entries.size());
  std::copy(entries.begin(), entries.end(), palette->palPalEntry);
  return CreatePalette(palette);
}

// How one 24-bit pixel shows, by display depth and palette state.
struct DisplayCase {
  const char* name;
  int displayBits;
  bool selectPalette;
  bool realize;
  COLORREF source;
  COLORREF shown;
};

class DisplayColours : public Headless, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayColours, ShowTheDeviceColour) {
  const DisplayCase& c = GetParam();
  ASSERT_TRUE(HeadlessSetDisplayBitsPerPixel(c.displayBits));
  HWND window = HeadlessCreateBrowserWindow(2, 1);
  HPALETTE palette = MakePalette({{10, 20, 30, 0}, {200, 100, 50, 0}, {250, 250, 250, 0}});
  TestDib dib = MakeDib(24, 1, 1, [&c](int, int) { return c.source; });
  HDC dc = GetDC(window);
  HPALETTE previous = c.selectPalette ? SelectPalette(dc, palette, FALSE) : nullptr;
  if (c.realize) RealizePalette(dc);
  StretchDIBits(dc, 0, 0, 2, 1, 0, 0, 1, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(GetPixel(dc, 1, 0), c.shown);
  if (previous) SelectPalette(dc, previous, TRUE);
  ReleaseDC(window, dc);
  EXPECT_EQ(HeadlessWindowPixels(window).At(0, 0), c.shown);
  EXPECT_TRUE(DeleteObject(palette));
}

const DisplayCase kDisplayCases[] = {
    {"PaletteRealized", 8, true, true, RGB(190, 110, 40), RGB(200, 100, 50)},
    {"PaletteRealizedExact", 8, true, true, RGB(10, 20, 30), RGB(10, 20, 30)},
    {"NoPaletteStaticColours", 8, false, false, RGB(100, 0, 0), RGB(128, 0, 0)},
    {"DefaultPaletteRealized", 8, false, true, RGB(170, 200, 235), RGB(166, 202, 240)},
    {"SelectedButNotRealized", 8, true, false, RGB(190, 110, 40), RGB(128, 128, 0)},
    {"TwelveBits", 12, true, true, RGB(0x1F, 0x2E, 0x3D), RGB(0x10, 0x20, 0x30)},
    {"FifteenBits", 15, false, false, RGB(0x1F, 0x2E, 0x3D), RGB(0x18, 0x28, 0x38)},
    {"SixteenBits", 16, false, false, RGB(0x1F, 0x2E, 0x3D), RGB(0x18, 0x2C, 0x38)},
    {"TrueColourIgnoresPalette", 24, true, true, RGB(190, 110, 40), RGB(190, 110, 40)},
    {"ThirtyTwoBits", 32, false, false, RGB(1, 2, 3), RGB(1, 2, 3)},
};
INSTANTIATE_TEST_SUITE_P(Depths, DisplayColours, ::testing::ValuesIn(kDisplayCases),
                         [](const ::testing::TestParamInfo<DisplayCase>& info) { return info.param.name; });

// On a palette display an 8-bit DIB's table colours go through the realised palette, so a
// palette other than the image's own shows in the pixels.
TEST_F(Stretch, PaletteChoiceShowsInEightBitImages) {
  ASSERT_TRUE(HeadlessSetDisplayBitsPerPixel(8));
  HWND window = HeadlessCreateBrowserWindow(4, 1);
  TestDib dib = MakeDib(8, 4, 1);
  std::vector<PALETTEENTRY> own;
  for (int i = 0; i < 256; ++i) {
    COLORREF colour = TableColour(i);
    own.push_back({GetRValue(colour), GetGValue(colour), GetBValue(colour), 0});
  }
  HPALETTE palette = MakePalette(own);
  auto paint = [&](HPALETTE selected) {
    HDC dc = GetDC(window);
    HPALETTE previous = SelectPalette(dc, selected, FALSE);
    RealizePalette(dc);
    StretchDIBits(dc, 0, 0, 4, 1, 0, 0, 4, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    SelectPalette(dc, previous, TRUE);
    ReleaseDC(window, dc);
    return HeadlessWindowPixels(window);
  };
  HeadlessPixels withOwn = paint(palette);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(withOwn.At(x, 0), TableColour(x));
  HeadlessPixels withDefault = paint(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)));
  EXPECT_EQ(withDefault.At(0, 0), RGB(0, 255, 0));    // (0, 255, 0) is a static colour
  EXPECT_EQ(withDefault.At(1, 0), RGB(0, 255, 0));    // (1, 254, 37) is nearest to it
  EXPECT_EQ(withDefault.At(3, 0), RGB(0, 255, 0));    // (3, 252, 111): still nearer green than cyan
  EXPECT_TRUE(DeleteObject(palette));

  // With palette indices the table names entries of the selected palette.
  HPALETTE two = MakePalette({{1, 2, 3, 0}, {200, 0, 0, 0}});
  TestDib indexed = MakeDib(8, 2, 1);
  WORD* indices = reinterpret_cast<WORD*>(indexed.info.data() + sizeof(BITMAPINFOHEADER));
  indices[0] = 1;
  indices[1] = 0;
  HDC dc = GetDC(window);
  HPALETTE previous = SelectPalette(dc, two, FALSE);
  RealizePalette(dc);
  StretchDIBits(dc, 0, 0, 2, 1, 0, 0, 2, 1, indexed.bits.data(), indexed.Info(), DIB_PAL_COLORS, SRCCOPY);
  SelectPalette(dc, previous, FALSE);
  ReleaseDC(window, dc);
  EXPECT_EQ(HeadlessWindowPixels(window).At(0, 0), RGB(200, 0, 0));
  EXPECT_EQ(HeadlessWindowPixels(window).At(1, 0), RGB(1, 2, 3));
  EXPECT_TRUE(DeleteObject(two));
}

}  // namespace
