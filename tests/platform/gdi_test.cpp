// GDI objects and device contexts: accounting, use after delete, refusals, capabilities, rectangles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_fixture.h"
#include "platform/global_block.h"

namespace {

HPALETTE GreyPalette(int entries) {
  std::vector<BYTE> record(sizeof(LOGPALETTE) + entries * sizeof(PALETTEENTRY));
  LOGPALETTE* palette = reinterpret_cast<LOGPALETTE*>(record.data());
  palette->palVersion = 0x300;
  palette->palNumEntries = static_cast<WORD>(entries);
  for (int i = 0; i < entries; ++i) {
    BYTE v = static_cast<BYTE>(i);
    palette->palPalEntry[i] = PALETTEENTRY{v, v, v, 0};
  }
  return CreatePalette(palette);
}

bool FaultsMention(const std::string& text) {
  for (const std::string& fault : HeadlessGdiFaults()) {
    if (fault.find(text) != std::string::npos) return true;
  }
  return false;
}

using Gdi = Headless;

TEST_F(Gdi, ObjectsAreCountedUntilDeleted) {
  HPALETTE palette = GreyPalette(256);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(128, 128, 128));
  ASSERT_NE(palette, nullptr);
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(HeadlessLiveGdiObjects(), 2u);
  EXPECT_EQ(HeadlessLiveGdiObjects(OBJ_PAL), 1u);
  EXPECT_EQ(GetObjectType(palette), static_cast<DWORD>(OBJ_PAL));
  PALETTEENTRY entry;
  EXPECT_EQ(GetPaletteEntries(palette, 200, 1, &entry), 1u);
  EXPECT_EQ(entry.peGreen, 200);
  EXPECT_TRUE(DeleteObject(palette));
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_EQ(HeadlessLiveGdiObjects(), 0u);
  EXPECT_TRUE(HeadlessGdiFaults().empty());
}

TEST_F(Gdi, UseAfterDeleteIsCaughtAndFails) {
  HWND window = HeadlessCreateBrowserWindow(4, 4);
  HPALETTE palette = GreyPalette(16);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  ASSERT_TRUE(DeleteObject(palette));
  ASSERT_TRUE(DeleteObject(pen));
  HDC dc = GetDC(window);
  EXPECT_EQ(SelectPalette(dc, palette, FALSE), nullptr);
  EXPECT_EQ(SelectObject(dc, pen), nullptr);
  EXPECT_FALSE(DeleteObject(palette));  // twice
  ReleaseDC(window, dc);
  EXPECT_TRUE(FaultsMention("SelectPalette: deleted palette"));
  EXPECT_TRUE(FaultsMention("SelectObject: deleted pen"));
  EXPECT_TRUE(FaultsMention("DeleteObject: deleted palette"));
  EXPECT_EQ(HeadlessGdiFaults().size(), 3u);

  // A released context is as dead as a deleted object.
  EXPECT_EQ(ReleaseDC(window, dc), 0);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);
  EXPECT_TRUE(FaultsMention("ReleaseDC: released device context"));
  EXPECT_TRUE(FaultsMention("GetDeviceCaps: released device context"));
}

TEST_F(Gdi, SelectedObjectsCannotBeDeleted) {
  HWND window = HeadlessCreateBrowserWindow(4, 4);
  HPALETTE palette = GreyPalette(256);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(128, 128, 128));
  HDC dc = GetDC(window);
  // Every context starts with the stock default palette and the black pen.
  HPALETTE first = SelectPalette(dc, palette, FALSE);
  EXPECT_EQ(first, GetStockObject(DEFAULT_PALETTE));
  HGDIOBJ firstPen = SelectObject(dc, pen);
  EXPECT_EQ(firstPen, GetStockObject(BLACK_PEN));
  EXPECT_EQ(HeadlessSelectedPalette(dc), palette);

  EXPECT_FALSE(DeleteObject(palette));
  EXPECT_FALSE(DeleteObject(pen));
  EXPECT_EQ(HeadlessRefusedDeletes(), 2u);
  EXPECT_EQ(HeadlessLiveGdiObjects(), 2u);

  EXPECT_EQ(SelectPalette(dc, first, TRUE), palette);
  EXPECT_TRUE(DeleteObject(palette));
  // Releasing a context ends its selections too.
  ReleaseDC(window, dc);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_EQ(HeadlessLiveGdiObjects(), 0u);
  EXPECT_EQ(HeadlessLiveDCs(), 0u);
  EXPECT_TRUE(HeadlessGdiFaults().empty());
}

TEST_F(Gdi, StockObjectsOutliveDeletion) {
  HGDIOBJ defaultPalette = GetStockObject(DEFAULT_PALETTE);
  ASSERT_NE(defaultPalette, nullptr);
  EXPECT_TRUE(DeleteObject(defaultPalette));
  EXPECT_EQ(GetPaletteEntries(static_cast<HPALETTE>(defaultPalette), 0, 0, nullptr), 20u);
  PALETTEENTRY last;
  GetPaletteEntries(static_cast<HPALETTE>(defaultPalette), 19, 1, &last);
  EXPECT_EQ(RGB(last.peRed, last.peGreen, last.peBlue), RGB(255, 255, 255));
  EXPECT_EQ(HeadlessLiveGdiObjects(), 0u);
  // The same handles after a reset: a module may keep them.
  HeadlessReset();
  EXPECT_EQ(GetStockObject(DEFAULT_PALETTE), defaultPalette);
}

TEST_F(Gdi, RefusedAndFailedCreations) {
  std::vector<BYTE> record(sizeof(LOGPALETTE));
  LOGPALETTE* palette = reinterpret_cast<LOGPALETTE*>(record.data());
  palette->palVersion = 0x200;
  palette->palNumEntries = 1;
  EXPECT_EQ(CreatePalette(palette), nullptr);
  palette->palVersion = 0x300;
  palette->palNumEntries = 0;
  EXPECT_EQ(CreatePalette(palette), nullptr);
  EXPECT_EQ(CreatePalette(nullptr), nullptr);

  HeadlessFailAfter(HeadlessFault::CreatePalette, 1);
  HPALETTE kept = GreyPalette(4);
  EXPECT_NE(kept, nullptr);
  EXPECT_EQ(GreyPalette(4), nullptr);
  EXPECT_NE(GreyPalette(4), nullptr) << "the failure happens once";
  HeadlessFailAfter(HeadlessFault::CreatePen, 0);
  EXPECT_EQ(CreatePen(PS_SOLID, 1, 0), nullptr);
  HeadlessFailAfter(HeadlessFault::GetDC, 0);
  HWND window = HeadlessCreateBrowserWindow(2, 2);
  EXPECT_EQ(GetDC(window), nullptr);
  HeadlessFailAfter(HeadlessFault::BeginPaint, 0);
  PAINTSTRUCT paint;
  EXPECT_EQ(BeginPaint(window, &paint), nullptr);
  EXPECT_TRUE(HeadlessIsInvalid(window));
  EXPECT_EQ(HeadlessLiveGdiObjects(), 2u);
}

TEST_F(Gdi, DeviceCapsFollowTheChosenDisplay) {
  struct DepthCase {
    int bits;
    bool palette;
  };
  const DepthCase depths[] = {{8, true}, {12, false}, {15, false}, {16, false}, {24, false}, {32, false}};
  HWND window = HeadlessCreateBrowserWindow(2, 2);
  for (const DepthCase& c : depths) {
    ASSERT_TRUE(HeadlessSetDisplayBitsPerPixel(c.bits));
    HDC dc = GetDC(window);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.bits);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), c.bits);
    EXPECT_EQ((GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0, c.palette) << c.bits;
    EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), c.palette ? 256 : 0);
    ReleaseDC(nullptr, screen);
    ReleaseDC(window, dc);
  }
  EXPECT_FALSE(HeadlessSetDisplayBitsPerPixel(7));
  EXPECT_EQ(HeadlessDisplayBitsPerPixel(), 32);
  HDC printer = HeadlessCreatePrinterDC(50, 40);
  EXPECT_EQ(GetDeviceCaps(printer, BITSPIXEL), 24);
  EXPECT_EQ(GetDeviceCaps(printer, TECHNOLOGY), DT_RASPRINTER);
  EXPECT_TRUE(DeleteDC(printer));
  EXPECT_EQ(HeadlessLiveDCs(), 0u);
}

TEST_F(Gdi, LeakedContextsAreVisible) {
  HWND window = HeadlessCreateBrowserWindow(2, 2);
  HDC leaked = GetDC(window);
  ASSERT_NE(leaked, nullptr);
  EXPECT_EQ(HeadlessLiveDCs(), 1u);
  EXPECT_EQ(ReleaseDC(nullptr, leaked), 0) << "released against the wrong window";
  EXPECT_FALSE(DeleteDC(leaked)) << "a window context is released, not deleted";
  EXPECT_EQ(HeadlessLiveDCs(), 1u);
  EXPECT_EQ(ReleaseDC(window, leaked), 1);
  EXPECT_EQ(HeadlessLiveDCs(), 0u);
}

// A one-pixel grey outline from (10, 20) to (110, 70): columns 10 to 109 and rows 20 to 69.
TEST_F(Gdi, RectangleOutlinesWithThePenAndFillsWithTheBrush) {
  const COLORREF grey = RGB(128, 128, 128), mark = RGB(1, 2, 3), white = RGB(255, 255, 255);
  for (bool hollow : {false, true}) {
    HDC printer = HeadlessCreatePrinterDC(130, 90);
    SetPixel(printer, 50, 40, mark);  // inside
    SetPixel(printer, 9, 20, mark);   // just outside
    HPEN pen = CreatePen(PS_SOLID, 1, grey);
    HGDIOBJ oldPen = SelectObject(printer, pen);
    HGDIOBJ oldBrush = hollow ? SelectObject(printer, GetStockObject(NULL_BRUSH)) : nullptr;
    ASSERT_TRUE(Rectangle(printer, 10, 20, 110, 70));
    if (oldBrush) SelectObject(printer, oldBrush);
    SelectObject(printer, oldPen);
    EXPECT_TRUE(DeleteObject(pen));

    EXPECT_EQ(GetPixel(printer, 10, 20), grey);
    EXPECT_EQ(GetPixel(printer, 109, 20), grey);
    EXPECT_EQ(GetPixel(printer, 10, 69), grey);
    EXPECT_EQ(GetPixel(printer, 109, 69), grey);
    EXPECT_EQ(GetPixel(printer, 60, 69), grey);
    EXPECT_EQ(GetPixel(printer, 110, 20), white);
    EXPECT_EQ(GetPixel(printer, 60, 70), white);
    EXPECT_EQ(GetPixel(printer, 11, 21), white);
    EXPECT_EQ(GetPixel(printer, 9, 20), mark);
    // The default brush is white; a null brush leaves the inside alone.
    EXPECT_EQ(GetPixel(printer, 50, 40), hollow ? mark : white);
    EXPECT_TRUE(DeleteDC(printer));
  }
  EXPECT_EQ(HeadlessLiveGdiObjects(), 0u);
}

TEST_F(Gdi, PenColoursGoThroughThePaletteDisplay) {
  ASSERT_TRUE(HeadlessSetDisplayBitsPerPixel(8));
  HWND window = HeadlessCreateBrowserWindow(8, 8);
  HDC dc = GetDC(window);
  HPEN pen = CreatePen(PS_SOLID, 0, RGB(100, 100, 100));
  HGDIOBJ old = SelectObject(dc, pen);
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 0, 0, 8, 8);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(128, 128, 128));  // nearest static colour
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  EXPECT_TRUE(DeleteObject(pen));
}

TEST_F(Gdi, GlobalBlocksAreCountedAndCanBeRefused) {
  size_t before = HeadlessLiveGlobalBlocks();
  BYTE* block = static_cast<BYTE*>(AllocGlobalBlock(100, true));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[99], 0);
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), before + 1);
  HeadlessFailGlobalAllocAfter(0);
  EXPECT_EQ(AllocGlobalBlock(10, false), nullptr);
  FreeGlobalBlock(block);
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), before);
}

}  // namespace
