// Instances through their lives: embed parameters, windows and display depths, streams, printing,
// teardown, every message box of the lifecycle and the stream driver, and allocation failures.
#include <cstring>
#include <functional>

#include "tests/plugin/plugin_test_support.h"

namespace {

constexpr UINT kWarningStyle = MB_OK | MB_ICONEXCLAMATION;

// The values the information box reports for one option ("Dither", "Display Incrementally").
std::string InfoLine(const std::string& info, const std::string& label) {
  const size_t at = info.find(label);
  if (at == std::string::npos) return "";
  const size_t end = info.find('\n', at);
  std::string line = info.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return line.substr(line.find_last_of('\t') + 1);
}

struct ParameterCase {
  const char* name;
  EmbedParameters parameters;
  bool dither, incremental;
};

class EmbedParameterTest : public ModuleTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(EmbedParameterTest, OnlyFalseTurnsAnOptionOff) {
  // Palette display (the module's state at load, the window at 8 bits): dithering is reported.
  ASSERT_TRUE(SetDisplayDepth(8));
  HWND window;
  ShowFile(SmoothCod({}), 96, 64, &window, GetParam().parameters);
  const std::string info = ImageInfo(window);
  EXPECT_EQ(InfoLine(info, "Dither"), GetParam().dither ? "Yes" : "No") << info;
  EXPECT_EQ(InfoLine(info, "Display Incrementally"), GetParam().incremental ? "Yes" : "No") << info;
}

INSTANTIATE_TEST_SUITE_P(
    , EmbedParameterTest,
    ::testing::Values(
        ParameterCase{"none", {}, true, true},
        ParameterCase{"lowerCase", {{"dither", "false"}, {"incremental", "false"}}, false, false},
        ParameterCase{"capitals", {{"DITHER", "FALSE"}, {"INCREMENTAL", "False"}}, false, false},
        ParameterCase{"mixedCase", {{"DiThEr", "fAlSe"}}, false, true},
        ParameterCase{"noAndZeroLeaveOn", {{"dither", "no"}, {"incremental", "0"}}, true, true},
        ParameterCase{"laterPairNeverTurnsBackOn", {{"dither", "false"}, {"dither", "true"}}, false, true},
        ParameterCase{"otherNamesIgnored", {{"src", "x.cod"}, {"width", "false"}, {"incremental", "false"}}, true,
                      false},
        ParameterCase{"prefixIsNotTheName", {{"dithering", "false"}, {"incremental", "falsehood"}}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleTest, MissingParameterListsLeaveBothOptionsOn) {
  ASSERT_TRUE(SetDisplayDepth(8));
  char* names[] = {const_cast<char*>("dither")};
  NPP_t npp{};
  EXPECT_EQ(host.plugin().newp(nullptr, &npp, NP_EMBED, 1, names, nullptr, nullptr), NPERR_NO_ERROR);
  ASSERT_NE(npp.pdata, nullptr);
  EXPECT_EQ(host.plugin().destroy(&npp, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(host.plugin().newp(nullptr, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr),
            NPERR_INVALID_INSTANCE_ERROR);
}

struct DepthCase {
  int bitsPerPixel;
  bool paletteDisplay;
  bool paletteItem;
};

class DisplayDepth : public ModuleTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DisplayDepth, PaletteDisplayAndMenuFollowTheDepth) {
  const DepthCase c = GetParam();
  ASSERT_TRUE(SetDisplayDepth(c.bitsPerPixel));
  HWND window;
  ShowFile(SmoothCod({}), 96, 64, &window);
  const HeadlessTrackedMenu* menu = RightClick(window, 0);
  ASSERT_NE(menu, nullptr);
  ASSERT_GE(menu->items.size(), 1u);
  EXPECT_EQ(menu->items[0].text, "Image Info ");
  EXPECT_EQ(menu->items[0].id, 1000u);
  EXPECT_EQ(menu->items.size(), c.paletteItem ? 2u : 1u);
  if (menu->items.size() == 2) {
    EXPECT_EQ(menu->items[1].text, "Netscape Palette");
    EXPECT_EQ(menu->items[1].id, 1001u);
  }
  EXPECT_EQ(menu->owner, window);
  EXPECT_EQ(menu->flags, UINT(TPM_LEFTALIGN | TPM_RIGHTBUTTON));
  // Tracked at the click point (10, 10 in the window) in screen coordinates.
  EXPECT_EQ(menu->x, kHeadlessFrameX + 10);
  EXPECT_EQ(menu->y, kHeadlessFrameY + 10);
  // Colour reduction and dithering are reported only while images are reduced to a palette.
  const std::string info = ImageInfo(window);
  EXPECT_EQ(InfoLine(info, "Quantized"), c.paletteDisplay ? "Yes" : "No") << info;
  EXPECT_EQ(InfoLine(info, "Dither"), c.paletteDisplay ? "Yes" : "No") << info;

  // The flag is process-wide and never set back: a later instance on any display keeps it.
  ASSERT_TRUE(SetDisplayDepth(8));
  HWND second;
  ShowFile(SmoothCod({}), 96, 64, &second);
  EXPECT_EQ(InfoLine(ImageInfo(second), "Quantized"), c.paletteDisplay ? "Yes" : "No");
}

INSTANTIATE_TEST_SUITE_P(, DisplayDepth,
                         ::testing::Values(DepthCase{8, true, true}, DepthCase{12, true, false},
                                           DepthCase{15, false, false}, DepthCase{16, false, false},
                                           DepthCase{24, false, false}, DepthCase{32, false, false}),
                         [](const auto& info) { return std::to_string(info.param.bitsPerPixel) + "bpp"; });

TEST_F(ModuleTest, DisplayDepthUnknownWithoutADeviceContext) {
  // On a 24-bit display, but the window's context cannot be had: paletteDisplay stays set.
  ASSERT_TRUE(SetDisplayDepth(24));
  HostInstance& instance = NewInstance();
  HWND window = CreateBrowserWindow(96, 64);
  windows.push_back(window);
  HeadlessFailAfter(HeadlessFault::GetDC, 0);
  ASSERT_EQ(instance.SetWindow(window), NPERR_NO_ERROR);
  HeadlessFailAfter(HeadlessFault::GetDC, -1);
  instance.StreamFile(TempFile(SmoothCod({})));
  EXPECT_EQ(InfoLine(ImageInfo(window), "Quantized"), "Yes");
  // The next window whose depth can be read clears it.
  HWND second;
  ShowFile(SmoothCod({}), 96, 64, &second);
  EXPECT_EQ(InfoLine(ImageInfo(second), "Quantized"), "No");
}

TEST_F(ModuleTest, ALaterWindowHandleIsNotFollowed) {
  ASSERT_TRUE(SetDisplayDepth(24));
  HostInstance& instance = NewInstance();
  HWND first = CreateBrowserWindow(32, 32), second = CreateBrowserWindow(32, 32);
  windows.push_back(first);
  windows.push_back(second);
  ASSERT_EQ(instance.SetWindow(first), NPERR_NO_ERROR);
  const LONG_PTR subclassed = GetWindowLongPtrA(first, GWLP_WNDPROC);
  EXPECT_NE(reinterpret_cast<WNDPROC>(subclassed), &HeadlessBrowserWindowProc);
  EXPECT_EQ(instance.SetWindow(second), NPERR_NO_ERROR);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(second, GWLP_WNDPROC)), &HeadlessBrowserWindowProc);
  EXPECT_EQ(GetWindowLongPtrA(first, GWLP_WNDPROC), subclassed);
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(first, GWLP_WNDPROC)), &HeadlessBrowserWindowProc);
}

TEST_F(ModuleTest, ReloadingTheModuleStartsFromAPaletteDisplayAgain) {
  ASSERT_TRUE(SetDisplayDepth(24));
  HWND window;
  ShowFile(SmoothCod({}), 96, 64, &window);
  EXPECT_EQ(InfoLine(ImageInfo(window), "Quantized"), "No");
  ReloadModule();
  ASSERT_TRUE(SetDisplayDepth(8));
  // A decode before any window; the window comes later.
  HostInstance& instance = NewInstance();
  instance.StreamFile(TempFile(SmoothCod({})));
  HWND later = CreateBrowserWindow(96, 64);
  windows.push_back(later);
  ASSERT_EQ(instance.SetWindow(later), NPERR_NO_ERROR);
  EXPECT_EQ(InfoLine(ImageInfo(later), "Quantized"), "Yes") << "a freshly loaded module reduces colours again";
}

TEST_F(ModuleTest, NullWindowReleasesTheImageAndANewWindowStaysEmpty) {
  ASSERT_TRUE(SetDisplayDepth(24));
  HostInstance& fresh = NewInstance();
  NPWindow none{};
  EXPECT_EQ(host.plugin().setwindow(&fresh.npp(), &none), NPERR_NO_ERROR) << "never had a window";
  EXPECT_EQ(host.plugin().setwindow(&fresh.npp(), nullptr), NPERR_GENERIC_ERROR);
  EXPECT_EQ(host.plugin().setwindow(nullptr, &none), NPERR_INVALID_INSTANCE_ERROR);

  HWND window;
  HostInstance& instance = ShowFile(SmoothCod({}), 96, 64, &window);
  const size_t blocksWithImage = HeadlessLiveGlobalBlocks();
  EXPECT_EQ(instance.SetWindow(nullptr), NPERR_NO_ERROR);
  EXPECT_LT(HeadlessLiveGlobalBlocks(), blocksWithImage);
  // The browser's own procedure is back: messages reach it directly.
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC)), &HeadlessBrowserWindowProc);

  HeadlessFillWindow(window, RGB(1, 2, 3));
  ASSERT_EQ(instance.SetWindow(window), NPERR_NO_ERROR);
  EXPECT_EQ(ReadWindowPicture(window).rgb[0], 1) << "nothing painted without an image";
  EXPECT_EQ(RightClick(window, 1000), nullptr) << "no menu until another file is decoded";
  HeadlessClearMessageBoxes();
  SendMessageA(window, WM_COMMAND, 1000, 0);
  ASSERT_EQ(MessageBoxesShown().size(), 1u);
  EXPECT_EQ(MessageBoxesShown()[0], (Box{"Image not finished loading", "Image Info", MB_OK}));
  EXPECT_EQ(HeadlessMessageBoxes()[0].owner, window);
  // The palette command before an image is ready is ignored: no box, no repaint.
  HeadlessClearMessageBoxes();
  SendMessageA(window, WM_COMMAND, 1001, 0);
  EXPECT_TRUE(MessageBoxesShown().empty());
  EXPECT_FALSE(HeadlessIsInvalid(window));
}

TEST_F(ModuleTest, SecondStreamReplacesTheImage) {
  ASSERT_TRUE(SetDisplayDepth(8));
  HWND window;
  HostInstance& instance = ShowFile(SmoothCod({}), 96, 64, &window);
  const size_t blocks = HeadlessLiveGlobalBlocks();
  const size_t palettes = HeadlessLiveGdiObjects(OBJ_PAL);
  instance.StreamFile(TempFile(SmoothCod({.seed = 7})));
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), blocks);
  EXPECT_EQ(HeadlessLiveGdiObjects(OBJ_PAL), palettes);
  // A second stream that fails leaves the instance without an image rather than with a stale one.
  instance.StreamFile(TempFile({'Z', 'Y', 'N', '2', '.', '9'}));
  EXPECT_EQ(RightClick(window, 0), nullptr);
}

TEST_F(ModuleTest, WindowObjectThatCannotBeAllocated) {
  HostInstance& instance = NewInstance();
  HWND window = CreateBrowserWindow(32, 32);
  windows.push_back(window);
  HeadlessFailGlobalAllocAfter(0);
  EXPECT_EQ(instance.SetWindow(window), NPERR_OUT_OF_MEMORY_ERROR);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC)), &HeadlessBrowserWindowProc);
  EXPECT_EQ(instance.SetWindow(window), NPERR_NO_ERROR) << "a later call attaches a window object";
}

// Whether every pixel on the border of the rectangle (left, top)-(right, bottom), right and bottom
// excluded, has this colour.
::testing::AssertionResult RingIs(const HeadlessPixels& page, int left, int top, int right, int bottom,
                                  COLORREF colour) {
  for (int x = left; x < right; ++x)
    for (int y : {top, bottom - 1})
      if (page.At(x, y) != colour) return ::testing::AssertionFailure() << "pixel " << x << "," << y;
  for (int y = top; y < bottom; ++y)
    for (int x : {left, right - 1})
      if (page.At(x, y) != colour) return ::testing::AssertionFailure() << "pixel " << x << "," << y;
  return ::testing::AssertionSuccess();
}

TEST_F(ModuleTest, EmbeddedPrintingDrawsAGreyOutlineOnly) {
  HWND window;
  HostInstance& instance = ShowFile(SmoothCod({}), 96, 64, &window);
  HDC printer = HeadlessCreatePrinterDC(200, 100);
  NPPrint print{};
  print.mode = NP_EMBED;
  print.print.embedPrint.platformPrint = printer;
  print.print.embedPrint.window.x = 10;
  print.print.embedPrint.window.y = 20;
  print.print.embedPrint.window.width = 100;
  print.print.embedPrint.window.height = 50;
  instance.Print(&print);
  const HeadlessPixels page = HeadlessDcPixels(printer);
  const COLORREF grey = RGB(128, 128, 128), white = RGB(255, 255, 255);
  // The outline is one pixel wide: its own pixels grey, the ring just inside it untouched.
  EXPECT_TRUE(RingIs(page, 10, 20, 110, 70, grey));
  EXPECT_TRUE(RingIs(page, 11, 21, 109, 69, white));
  EXPECT_EQ(page.At(110, 20), white);
  EXPECT_EQ(page.At(10, 70), white);
  EXPECT_EQ(page.At(50, 40), white) << "inside: the context's own brush, not the image";
  EXPECT_EQ(page.At(5, 5), white);
  EXPECT_EQ(HeadlessLiveGdiObjects(OBJ_PEN), 0u);
  DeleteDC(printer);
}

TEST_F(ModuleTest, FullPagePrintingIsLeftToTheBrowser) {
  HostInstance& instance = NewInstance({}, NP_FULL);
  NPPrint print{};
  print.mode = NP_FULL;
  print.print.fullPrint.pluginPrinted = TRUE;
  instance.Print(&print);
  EXPECT_EQ(print.print.fullPrint.pluginPrinted, FALSE);
  host.plugin().print(nullptr, &print);
  host.plugin().print(&instance.npp(), nullptr);
  EXPECT_TRUE(HeadlessMessageBoxes().empty());
}

// Message boxes of the lifecycle and the stream driver.
struct BoxCase {
  const char* name;
  std::function<void(ModuleTest&, BrowserHost&, HostInstance&)> provoke;
  std::vector<Box> boxes;
};

std::vector<uint8_t> Patched(std::vector<uint8_t> file, size_t at, std::vector<uint8_t> bytes) {
  std::memcpy(file.data() + at, bytes.data(), bytes.size());
  return file;
}

void Stream(HostInstance& instance, const std::vector<uint8_t>& file) { instance.StreamFile(TempFile(file)); }

const BoxCase kBoxCases[] = {
    {"NewWithoutMemory",
     [](ModuleTest&, BrowserHost& host, HostInstance&) {
       NPP_t npp{};
       npp.pdata = &npp;
       HostFailMemAllocAfter(0);
       EXPECT_EQ(host.plugin().newp(nullptr, &npp, NP_EMBED, 0, nullptr, nullptr, nullptr),
                 NPERR_INVALID_INSTANCE_ERROR);
       EXPECT_EQ(npp.pdata, nullptr);
     },
     {{"Netscape WILL GPF, instance->pdata is NULL, low on Memory?", "Warning", kWarningStyle}}},
    {"DestroyNullInstance",
     [](ModuleTest&, BrowserHost& host, HostInstance&) {
       EXPECT_EQ(host.plugin().destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
     },
     {{"Destroying with NULL instance!!!", "DEBUG", MB_OK}}},
    {"DestroyNullData",
     [](ModuleTest&, BrowserHost& host, HostInstance&) {
       NPP_t npp{};
       EXPECT_EQ(host.plugin().destroy(&npp, nullptr), NPERR_NO_ERROR);
     },
     {{"Tried to killwindow with NULL data!!!", "DEBUG", MB_OK}}},
    {"SubclassFails",
     [](ModuleTest&, BrowserHost&, HostInstance& instance) {
       HWND window = CreateBrowserWindow(16, 16);
       HeadlessFailAfter(HeadlessFault::SetWindowProc, 0);
       EXPECT_EQ(instance.SetWindow(window), NPERR_GENERIC_ERROR);
       EXPECT_EQ(instance.SetWindow(window), NPERR_NO_ERROR) << "the unattached object is kept";
       instance.Destroy();
       DestroyWindow(window);
     },
     {{"SubclassWindow Failed", "Plug-in-test", MB_OK}}},
    {"WindowOfAnotherInstance",
     [](ModuleTest& test, BrowserHost& host, HostInstance& instance) {
       HWND window = CreateBrowserWindow(16, 16);
       EXPECT_EQ(instance.SetWindow(window), NPERR_NO_ERROR);
       HostInstance other(host);
       other.New();
       EXPECT_EQ(other.SetWindow(window), NPERR_GENERIC_ERROR);
       other.Destroy();
       instance.Destroy();
       DestroyWindow(window);
     },
     {{"SubclassWindow Failed", "Plug-in-test", MB_OK}}},
    {"NewStreamNullData",
     [](ModuleTest&, BrowserHost& host, HostInstance&) {
       NPP_t npp{};
       NPStream stream{};
       uint16_t type = 0;
       EXPECT_EQ(host.plugin().newstream(&npp, nullptr, &stream, 0, &type), NPERR_INVALID_INSTANCE_ERROR);
     },
     {{"instance->pdatat is NULL: NewStream", "ERROR", MB_OK}}},
    {"StreamAsFileNullInstance",
     [](ModuleTest&, BrowserHost& host, HostInstance&) { host.plugin().asfile(nullptr, nullptr, "x.cod"); },
     {{"Instance is NULL!", "ERROR", MB_OK}}},
    {"StreamAsFileNullData",
     [](ModuleTest&, BrowserHost& host, HostInstance&) {
       NPP_t npp{};
       host.plugin().asfile(&npp, nullptr, "x.cod");
     },
     {{"pdata is NULL!!!", "ERROR", MB_OK}}},
    {"NoFileName",
     [](ModuleTest&, BrowserHost& host, HostInstance& instance) {
       host.plugin().asfile(&instance.npp(), nullptr, nullptr);
       host.plugin().asfile(&instance.npp(), nullptr, "");
     },
     {{"Null File Name, compressed file is likely larger than Netscape Cache size", "Warning", kWarningStyle},
      {"Null File Name, compressed file is likely larger than Netscape Cache size", "Warning", kWarningStyle}}},
    {"NotAValidFile",
     [](ModuleTest&, BrowserHost& host, HostInstance& instance) {
       const std::vector<uint8_t> good = SmoothCod({});
       host.plugin().asfile(&instance.npp(), nullptr, "/nonexistent/file.cod");
       Stream(instance, {});
       Stream(instance, {'Z', 'Y', 'N', '2', '.'});
       Stream(instance, Patched(good, 0, {'Z', 'Y', 'X'}));
       Stream(instance, Patched(good, 3, {'2', '.', '6'}));
       Stream(instance, Patched(good, 3, {'1', '.', '5'}));
       Stream(instance, Patched(good, 3, {'2', '.', '2'}));
       Stream(instance, std::vector<uint8_t>(good.begin(), good.begin() + 19));
       Stream(instance, Patched(good, 16, {0, 0}));
       Stream(instance, Patched(good, 18, {0xff, 0xff}));
     },
     std::vector<Box>(10, Box{"This is not a valid image file.", "Warning!", kWarningStyle})},
    {"NotEnoughMemory",
     [](ModuleTest&, BrowserHost&, HostInstance& instance) {
       const std::vector<uint8_t> good = SmoothCod({});
       HeadlessFailGlobalAllocAfter(0);  // file buffer
       Stream(instance, good);
       HeadlessFailGlobalAllocAfter(1);  // bitmap
       Stream(instance, good);
       // 32767 x 32767 colour pixels: more than a 32-bit process could ever hold.
       Stream(instance, Patched(good, 16, {0xff, 0x7f, 0xff, 0x7f}));
     },
     std::vector<Box>(3, Box{"There is not enough free memory to decompress file.", "Warning!", kWarningStyle})},
    {"DecompressionFails",
     [](ModuleTest&, BrowserHost&, HostInstance& instance) {
       SmoothImage big;
       big.padTo = 80000;
       Stream(instance, SmoothCod(big));
       Stream(instance, Patched(SmoothCod({}), 7, {'X'}));
     },
     std::vector<Box>(2, Box{"Decompression failed, possibly low on memory.", "Warning!", kWarningStyle})},
    {"UnknownColourType",
     [](ModuleTest&, BrowserHost&, HostInstance& instance) { Stream(instance, Patched(SmoothCod({}), 34, {0, 0})); },
     {{"Color Type unknown, setting bpp to 24!!!", "DEBUG", MB_OK},
      {"Decompression failed, possibly low on memory.", "Warning!", kWarningStyle}}},
};

class MessageBoxTest : public ModuleTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxTest, TextCaptionAndStyle) {
  HostInstance& instance = NewInstance();
  HeadlessClearMessageBoxes();
  GetParam().provoke(*this, host, instance);
  EXPECT_EQ(MessageBoxesShown(), GetParam().boxes);
  for (const HeadlessMessageBox& box : HeadlessMessageBoxes()) EXPECT_EQ(box.owner, nullptr) << box.text;
  HeadlessFailGlobalAllocAfter(-1);
  HostFailMemAllocAfter(-1);
}

INSTANTIATE_TEST_SUITE_P(, MessageBoxTest, ::testing::ValuesIn(kBoxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every allocation of an instance's life made to fail in turn: each run must end with nothing
// left alive (checked by the fixture) and without touching released memory.
class AllocationFailures : public ModuleTest, public ::testing::WithParamInterface<int> {};

TEST_P(AllocationFailures, WholeLifeLeavesNothingBehind) {
  ASSERT_TRUE(SetDisplayDepth(GetParam()));
  const std::string colour = TempFile(SmoothCod({}));
  const std::string grey = TempFile(SmoothCod({.colourType = 61}));
  auto life = [&] {
    HostInstance instance(host);
    if (instance.New(NP_EMBED, {}) == NPERR_NO_ERROR) {
      HWND window = CreateBrowserWindow(48, 32);
      instance.SetWindow(window);
      instance.StreamFile(colour);
      RightClick(window, 1000);
      RightClick(window, 1001);
      ClickWindow(window, true, 1, 1);
      instance.StreamFile(grey);
      instance.SetWindow(nullptr);
      instance.SetWindow(window);
      instance.Destroy();
      DestroyWindow(window);
    }
  };
  HeadlessClearMessageBoxes();
  const size_t before = HeadlessGlobalAllocCount();
  life();
  const long allocations = long(HeadlessGlobalAllocCount() - before);
  ASSERT_GT(allocations, 5);
  for (long k = 0; k < allocations; ++k) {
    HeadlessFailGlobalAllocAfter(k);
    life();
    HeadlessFailGlobalAllocAfter(-1);
    ASSERT_EQ(HeadlessLiveGlobalBlocks(), 0u) << "failing allocation " << k;
    ASSERT_EQ(HeadlessLiveGdiObjects(), 0u) << "failing allocation " << k;
    ASSERT_TRUE(HeadlessGdiFaults().empty()) << "failing allocation " << k << ": " << HeadlessGdiFaults().front();
  }
  for (HeadlessFault fault : {HeadlessFault::CreatePalette, HeadlessFault::CreatePopupMenu, HeadlessFault::GetDC,
                              HeadlessFault::BeginPaint}) {
    for (long k = 0; k < 12; ++k) {
      HeadlessFailAfter(fault, k);
      life();
      HeadlessFailAfter(fault, -1);
      ASSERT_EQ(HeadlessLiveGlobalBlocks(), 0u) << "fault " << int(fault) << " at " << k;
      ASSERT_EQ(HeadlessLiveGdiObjects(), 0u) << "fault " << int(fault) << " at " << k;
    }
  }
  HostFailMemAllocAfter(0);
  life();
}

INSTANTIATE_TEST_SUITE_P(, AllocationFailures, ::testing::Values(8, 24),
                         [](const auto& info) { return std::to_string(info.param) + "bpp"; });

}  // namespace
