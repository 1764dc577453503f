// Tests of the module file under Windows (or Wine): loads NPQUORV32.DLL as a browser does, reads its
// version resource, and drives instances on real windows through the function tables, comparing
// what the windows show with the native decode of the same files.
//
// Usage: windows_module_tests MODULE_DIR FIXTURE_DIR NAME...
// For each NAME, FIXTURE_DIR holds NAME.cod and the native decodes native-NAME.bmp (true colour)
// and native-NAME-palette.bmp (palette display), written by the native `cod decode`.
// Message boxes and popup menus are answered here, and a watchdog ends a run that stops making
// progress, so nothing waits for a person. Ends with the line "N passed, M failed". With
// QUORVANE_TEST_TIMES set in the environment it also prints when each part starts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/npapi/npapi.h"
#include "platform/win32.h"
#include "tests/windows/test_checks.h"

namespace {

// --- Assertions and the watchdog ------------------------------------------------------------------

using test_checks::Expect;
using test_checks::failed;
using test_checks::passed;
using test_checks::section;
volatile LONG lastProgress = 0;
const DWORD kStallMilliseconds = 60000;

DWORD started = 0;

// Names the part of the run that follows (for failures and the watchdog) and counts as progress.
void Progress(const std::string& name) {
  if (std::getenv("QUORVANE_TEST_TIMES"))
    std::printf("%6lu ms %s\n", static_cast<unsigned long>(GetTickCount() - started), name.c_str());
  section = name;
  InterlockedExchange(&lastProgress, LONG(GetTickCount()));
}

void NoteProgress() { InterlockedExchange(&lastProgress, LONG(GetTickCount())); }

DWORD WINAPI Watchdog(LPVOID) {
  for (;;) {
    Sleep(200);
    if (GetTickCount() - DWORD(lastProgress) > kStallMilliseconds) {
      std::printf("FAILED [%s]: watchdog: no progress for %lu s, run ended\n", section.c_str(),
                  static_cast<unsigned long>(kStallMilliseconds / 1000));
      std::printf("%d passed, %d failed\n", passed, failed + 1);
      std::fflush(stdout);
      ExitProcess(2);
    }
  }
}

// --- Message boxes: recorded and answered with OK --------------------------------------------------

struct Box {
  std::string caption, text;
};
std::vector<Box> boxes;
HHOOK cbtHook = nullptr;
HWND lastBox = nullptr;

BOOL CALLBACK FindStaticText(HWND child, LPARAM out) {
  char cls[32] = {}, text[1024] = {};
  GetClassNameA(child, cls, sizeof cls);
  GetWindowTextA(child, text, sizeof text);
  auto* found = reinterpret_cast<std::string*>(out);
  if (_stricmp(cls, "Static") == 0 && text[0] && found->empty()) *found = text;
  return TRUE;
}

LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND window = reinterpret_cast<HWND>(wParam);
    char cls[32] = {};
    GetClassNameA(window, cls, sizeof cls);
    if (std::strcmp(cls, "#32770") == 0 && window != lastBox) {
      lastBox = window;
      Box box;
      char caption[256] = {};
      GetWindowTextA(window, caption, sizeof caption);
      box.caption = caption;
      EnumChildWindows(window, FindStaticText, reinterpret_cast<LPARAM>(&box.text));
      boxes.push_back(box);
      PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
  }
  return CallNextHookEx(cbtHook, code, wParam, lParam);
}

std::string BoxList() {
  std::string list;
  for (const Box& b : boxes) list += " [" + b.caption + ": " + b.text + "]";
  return list.empty() ? " none" : list;
}

// --- The browser's windows -------------------------------------------------------------------------

// The popup menu the module opens: its items as shown, and the command the harness picks (0: none).
struct MenuRecord {
  std::vector<std::string> items;
  std::vector<UINT> ids;
  bool shown = false;
};
MenuRecord menu;
UINT menuChoice = 0;

const char kPageClass[] = "QuorvaneTestPage";
const char kEmbedClass[] = "QuorvaneTestEmbed";

// The browser's own procedure for the child windows it gives instances. Messages the module does
// not handle come here, among them the menu's notifications, through which the harness reads the
// menu and picks an item with the keyboard.
LRESULT CALLBACK EmbedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITMENUPOPUP) {
    HMENU popup = reinterpret_cast<HMENU>(wParam);
    menu = MenuRecord();
    menu.shown = true;
    for (int i = 0, n = GetMenuItemCount(popup); i < n; ++i) {
      char text[128] = {};
      GetMenuStringA(popup, UINT(i), text, sizeof text, MF_BYPOSITION);
      menu.items.push_back(text);
      menu.ids.push_back(GetMenuItemID(popup, i));
    }
  } else if (message == WM_ENTERIDLE && wParam == MSGF_MENU) {
    HWND target = lParam ? reinterpret_cast<HWND>(lParam) : window;
    size_t position = 0;
    while (position < menu.ids.size() && menu.ids[position] != menuChoice) ++position;
    if (menuChoice == 0 || position == menu.ids.size()) {
      PostMessageA(target, WM_KEYDOWN, VK_ESCAPE, 0);
    } else {
      for (size_t i = 0; i <= position; ++i) PostMessageA(target, WM_KEYDOWN, VK_DOWN, 0);
      PostMessageA(target, WM_KEYDOWN, VK_RETURN, 0);
    }
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterClasses() {
  WNDCLASSA pageClass = {};
  pageClass.lpfnWndProc = DefWindowProcA;
  pageClass.hInstance = GetModuleHandleA(nullptr);
  pageClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  pageClass.lpszClassName = kPageClass;
  RegisterClassA(&pageClass);
  WNDCLASSA embed = pageClass;
  embed.lpfnWndProc = EmbedProc;
  embed.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  embed.lpszClassName = kEmbedClass;
  RegisterClassA(&embed);
}

// How long each round of PumpMessages waits for what Wine delivers late; 0 where nothing painted is
// looked at.
DWORD pumpWait = 10;

void PumpMessages() {
  MSG msg;
  for (int round = 0; round < 3; ++round) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(pumpWait);
  }
}

// The browser's page: one top-level window for the whole run (Wine takes seconds to take a
// top-level window down), with one child window per embedded image, as a browser lays them out.
HWND page = nullptr;

void ShowPage() {
  page = CreateWindowExA(WS_EX_TOPMOST, kPageClass, "Quorvane test page", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480,
                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  SetForegroundWindow(page);
  PumpMessages();
}

struct Embed {
  HWND window;
  Embed(int x, int y, int width, int height) {
    window = CreateWindowExA(0, kEmbedClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, x, y, width, height, page,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
    PumpMessages();
  }
  ~Embed() {
    DestroyWindow(window);
    PumpMessages();
  }
  Embed(const Embed&) = delete;
  Embed& operator=(const Embed&) = delete;
};

// --- Pictures ----------------------------------------------------------------------------------------

// 32-bit pixels, top row first, as 0x00RRGGBB.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;
};

// A memory device context with a top-down 32-bit DIB section of the given size.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  uint32_t* bits = nullptr;
  int width, height;
  Canvas(HDC like, int w, int h) : width(w), height(h) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* data = nullptr;
    dc = CreateCompatibleDC(like);
    bitmap = CreateDIBSection(like, &info, DIB_RGB_COLORS, &data, nullptr, 0);
    bits = static_cast<uint32_t*>(data);
    old = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  Pixels Take() const {
    GdiFlush();
    Pixels p;
    p.width = width;
    p.height = height;
    p.argb.assign(bits, bits + size_t(width) * height);
    for (uint32_t& v : p.argb) v &= 0xFFFFFF;
    return p;
  }
};

Pixels ReadWindow(HWND window) {
  RECT r;
  GetClientRect(window, &r);
  HDC dc = GetDC(window);
  Canvas canvas(dc, r.right, r.bottom);
  BitBlt(canvas.dc, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
  ReleaseDC(window, dc);
  return canvas.Take();
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return bytes;
}

// The packed DIB of a BMP file (everything after the 14-byte file header).
struct Dib {
  std::vector<uint8_t> bytes;
  const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(bytes.data() + 14); }
  const BITMAPINFOHEADER& header() const { return info()->bmiHeader; }
  bool valid() const { return bytes.size() > 14 + sizeof(BITMAPINFOHEADER); }
  const uint8_t* rows() const {
    const BITMAPFILEHEADER* file = reinterpret_cast<const BITMAPFILEHEADER*>(bytes.data());
    return bytes.data() + file->bfOffBits;
  }
  // The colour table as 0x00RRGGBB values.
  std::vector<uint32_t> colours() const {
    std::vector<uint32_t> table;
    if (header().biBitCount != 8) return table;
    const uint32_t count = header().biClrUsed ? header().biClrUsed : 256;
    for (uint32_t i = 0; i < count; ++i) {
      const RGBQUAD& q = info()->bmiColors[i];
      table.push_back(uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue);
    }
    return table;
  }
};

Dib LoadBmp(const std::string& path) {
  Dib dib;
  dib.bytes = ReadFileBytes(path);
  return dib;
}

// What the window must show: the native decode stretched over the whole window with COLORONCOLOR.
Pixels Stretched(const Dib& dib, int width, int height) {
  HDC screen = GetDC(nullptr);
  Pixels result;
  {
    Canvas canvas(screen, width, height);
    SetStretchBltMode(canvas.dc, COLORONCOLOR);
    StretchDIBits(canvas.dc, 0, 0, width, height, 0, 0, dib.header().biWidth, dib.header().biHeight, dib.rows(),
                  dib.info(), DIB_RGB_COLORS, SRCCOPY);
    result = canvas.Take();
  }
  ReleaseDC(nullptr, screen);
  return result;
}

void ExpectSamePixels(const Pixels& shown, const Pixels& expected, const std::string& what) {
  if (shown.width != expected.width || shown.height != expected.height) {
    Expect(false, "%s: window %dx%d, expected %dx%d", what.c_str(), shown.width, shown.height, expected.width,
           expected.height);
    return;
  }
  size_t wrong = 0, first = 0;
  for (size_t i = 0; i < shown.argb.size(); ++i)
    if (shown.argb[i] != expected.argb[i] && wrong++ == 0) first = i;
  Expect(wrong == 0, "%s: %zu of %zu pixels differ, first at (%zu, %zu): %06X, expected %06X", what.c_str(), wrong,
         shown.argb.size(), first % shown.width, first / shown.width, wrong ? shown.argb[first] : 0,
         wrong ? expected.argb[first] : 0);
}

// --- The browser's function table --------------------------------------------------------------------

long liveBrowserBlocks = 0;
void* BrowserMemAlloc(uint32_t size) {
  void* block = std::malloc(size ? size : 1);
  if (block) ++liveBrowserBlocks;
  return block;
}
void BrowserMemFree(void* block) {
  if (block) --liveBrowserBlocks;
  std::free(block);
}

struct Module {
  HMODULE library = nullptr;
  NP_GetEntryPointsFunc getEntryPoints = nullptr;
  NP_InitializeFunc initialize = nullptr;
  NP_ShutdownFunc shutdown = nullptr;
  NPPluginFuncs plugin = {};
  NPNetscapeFuncs browser = {};
};

// --- One instance on one window ------------------------------------------------------------------------

char kMimeType[] = "image/zyn-cod";

struct Instance {
  Module& module;
  NPP_t npp = {};
  NPWindow window = {};
  NPStream stream = {};
  bool created = false;
  explicit Instance(Module& m) : module(m) {}

  NPError New(const std::map<std::string, std::string>& parameters) {
    std::vector<std::string> names, values;
    for (const auto& p : parameters) {
      names.push_back(p.first);
      values.push_back(p.second);
    }
    std::vector<char*> argn, argv;
    for (size_t i = 0; i < names.size(); ++i) {
      argn.push_back(&names[i][0]);
      argv.push_back(&values[i][0]);
    }
    const NPError result = module.plugin.newp(kMimeType, &npp, NP_EMBED, int16_t(argn.size()), argn.data(),
                                              argv.data(), nullptr);
    created = result == NPERR_NO_ERROR;
    return result;
  }
  NPError SetWindow(HWND child) {
    RECT r = {};
    if (child) GetClientRect(child, &r);
    window.window = child;
    window.width = uint32_t(r.right);
    window.height = uint32_t(r.bottom);
    window.clipRect = {0, 0, uint16_t(r.bottom), uint16_t(r.right)};
    window.type = NPWindowTypeWindow;
    const NPError result = module.plugin.setwindow(&npp, &window);
    PumpMessages();
    return result;
  }
  // The browser's delivery of a file: a stream, its bytes, the cached file, the end of the stream.
  NPError Stream(const std::string& path, uint16_t* streamType) {
    char full[MAX_PATH] = {};
    GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    static const char kUrl[] = "http://example.invalid/image.cod";
    stream = {};
    stream.url = kUrl;
    stream.end = uint32_t(bytes.size());
    *streamType = NP_NORMAL;
    const NPError result = module.plugin.newstream(&npp, kMimeType, &stream, 0, streamType);
    if (result != NPERR_NO_ERROR) return result;
    for (size_t at = 0; at < bytes.size();) {
      const int32_t ready = module.plugin.writeready(&npp, &stream);
      const int32_t length = int32_t(std::min<size_t>(bytes.size() - at, ready > 0 ? size_t(ready) : 4096));
      const int32_t taken = module.plugin.write(&npp, &stream, int32_t(at), length,
                                                const_cast<uint8_t*>(bytes.data() + at));
      if (taken <= 0) break;
      at += size_t(taken);
    }
    module.plugin.asfile(&npp, &stream, full);
    module.plugin.destroystream(&npp, &stream, NPRES_DONE);
    PumpMessages();
    return result;
  }
  NPError Destroy() {
    if (!created) return NPERR_NO_ERROR;
    created = false;
    NPSavedData* saved = nullptr;
    const NPError result = module.plugin.destroy(&npp, &saved);
    PumpMessages();
    return result;
  }
  ~Instance() { Destroy(); }
};

// Sends a mouse button to the instance's window and lets the module handle what follows.
void Click(HWND window, bool left, int x, int y) {
  const LPARAM at = MAKELPARAM(x, y);
  if (left) {
    SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(window, WM_LBUTTONUP, 0, at);
  } else {
    SendMessageA(window, WM_RBUTTONDOWN, MK_RBUTTON, at);
    SendMessageA(window, WM_RBUTTONUP, 0, at);
  }
  PumpMessages();
}

// --- The tests ---------------------------------------------------------------------------------------------

std::string moduleDir, fixtureDir;
std::vector<std::string> names;
bool paletteScreen = false;

std::string Fixture(const std::string& file) { return fixtureDir + "\\" + file; }

void TestLoading(Module& m) {
  Progress("loading");
  SetDllDirectoryA(moduleDir.c_str());
  m.library = LoadLibraryA("NPQUORV32.DLL");
  Expect(m.library != nullptr, "LoadLibrary(\"NPQUORV32.DLL\") from %s: error %lu", moduleDir.c_str(),
         static_cast<unsigned long>(GetLastError()));
  if (!m.library) return;
  const char* exports[] = {"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown"};
  FARPROC byName[3];
  for (int i = 0; i < 3; ++i) {
    byName[i] = GetProcAddress(m.library, exports[i]);
    const FARPROC byOrdinal = GetProcAddress(m.library, MAKEINTRESOURCEA(i + 1));
    Expect(byName[i] != nullptr, "export %s by name", exports[i]);
    Expect(byOrdinal == byName[i], "ordinal %d is %s", i + 1, exports[i]);
  }
  Expect(GetProcAddress(m.library, MAKEINTRESOURCEA(4)) == nullptr, "no export with ordinal 4");
  m.getEntryPoints = reinterpret_cast<NP_GetEntryPointsFunc>(reinterpret_cast<void*>(byName[0]));
  m.initialize = reinterpret_cast<NP_InitializeFunc>(reinterpret_cast<void*>(byName[1]));
  m.shutdown = reinterpret_cast<NP_ShutdownFunc>(reinterpret_cast<void*>(byName[2]));
  char path[MAX_PATH] = {};
  GetModuleFileNameA(m.library, path, MAX_PATH);
  const size_t length = std::strlen(path);
  Expect(length >= 13 && _stricmp(path + length - 13, "NPQUORV32.DLL") == 0, "module file name %s", path);
}

void TestVersionResource(const Module& m) {
  Progress("version resource");
  char path[MAX_PATH] = {};
  GetModuleFileNameA(m.library, path, MAX_PATH);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  Expect(size > 0, "the module has a version resource");
  if (!size) return;
  std::vector<uint8_t> block(size);
  Expect(GetFileVersionInfoA(path, 0, size, block.data()) != 0, "GetFileVersionInfo");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedLength = 0;
  Expect(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedLength) && fixed &&
             fixedLength >= sizeof *fixed,
         "fixed version part");
  if (fixed) {
    Expect(fixed->dwSignature == 0xFEEF04BD, "fixed part signature %08lX", static_cast<unsigned long>(fixed->dwSignature));
    Expect(fixed->dwFileVersionMS == 0x00020005 && fixed->dwFileVersionLS == 0x00000001, "file version 2.5.0.1");
    Expect(fixed->dwProductVersionMS == 0x00010005 && fixed->dwProductVersionLS == 0x00000001,
           "product version 1.5.0.1");
    Expect(fixed->dwFileOS == VOS__WINDOWS32, "operating system 32-bit Windows (%lX)",
           static_cast<unsigned long>(fixed->dwFileOS));
    Expect(fixed->dwFileType == VFT_DLL, "file type DLL (%lu)", static_cast<unsigned long>(fixed->dwFileType));
  }

  WORD* translation = nullptr;
  UINT translationLength = 0;
  Expect(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &translationLength) &&
             translationLength >= 4 && translation[0] == 0x0409 && translation[1] == 0x04E4,
         "translation 0x0409, 0x04E4");

  struct Entry {
    const char* key;
    const char* value;  // null: any text
  } entries[] = {
      {"MIMEType", "image/zyn-cod"},
      {"FileExtents", "cod"},
      {"FileOpenName", "Quorvane (*.cod)"},
      {"FileVersion", "2, 5, 0, 1"},
      {"ProductVersion", "1, 5, 0, 1"},
      {"FileDescription", "NPQUORV32 MFC Extension DLL"},
      {"InternalName", "NPQUORV32"},
      {"OriginalFilename", "NPQUORV32.DLL"},
      {"ProductName", "NPQUORV32 Dynamic Link Library"},
      {"CompanyName", nullptr},
      {"LegalCopyright", nullptr},
  };
  for (const Entry& e : entries) {
    const std::string query = std::string("\\StringFileInfo\\040904e4\\") + e.key;
    char* text = nullptr;
    UINT length = 0;
    const bool found = VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) && text;
    const std::string value = found ? std::string(text) : "";
    Expect(found && (e.value ? value == e.value : !value.empty()), "%s is \"%s\", expected \"%s\"", e.key,
           value.c_str(), e.value ? e.value : "(any text)");
  }
}

// The table exchange across the module boundary: a wrong calling convention or layout shows here.
// True when the module is ready for instances.
bool TestEntryPoints(Module& m) {
  Progress("entry points");
  NPPluginFuncs small = {};
  small.size = uint16_t(kPluginFuncsSize - 1);
  Expect(m.getEntryPoints(&small) == NPERR_INVALID_FUNCTABLE_ERROR && small.newp == nullptr && small.version == 0,
         "a plug-in table of 43 bytes is refused and left alone");
  Expect(m.getEntryPoints(nullptr) == NPERR_INVALID_FUNCTABLE_ERROR, "a null plug-in table is refused");
  m.plugin = {};
  m.plugin.size = uint16_t(sizeof m.plugin);
  Expect(m.getEntryPoints(&m.plugin) == NPERR_NO_ERROR, "NP_GetEntryPoints");
  Expect(m.plugin.version == 6 && m.plugin.newp && m.plugin.destroy && m.plugin.setwindow && m.plugin.newstream &&
             m.plugin.destroystream && m.plugin.asfile && m.plugin.writeready && m.plugin.write && m.plugin.print &&
             !m.plugin.event,
         "plug-in table: version 6, nine functions, no event handler");

  struct Case {
    uint16_t size, version;
    NPError expected;
  } cases[] = {
      {uint16_t(kNetscapeFuncsSize), 0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR},
      {uint16_t(kNetscapeFuncsSize - 1), 6, NPERR_INVALID_FUNCTABLE_ERROR},
      {uint16_t(kNetscapeFuncsSize), 6, NPERR_NO_ERROR},
  };
  Expect(m.initialize(nullptr) == NPERR_INVALID_FUNCTABLE_ERROR, "a null browser table is refused");
  for (const Case& c : cases) {
    m.browser = {};
    m.browser.size = c.size;
    m.browser.version = c.version;
    m.browser.memalloc = BrowserMemAlloc;
    m.browser.memfree = BrowserMemFree;
    const NPError result = m.initialize(&m.browser);
    Expect(result == c.expected, "NP_Initialize with size %u, version 0x%04X: %d, expected %d", c.size, c.version,
           result, c.expected);
    if (&c == &cases[2]) return result == NPERR_NO_ERROR && m.plugin.newp != nullptr;
  }
  return false;
}

// One image in one window: the window must show the native decode stretched over it.
void TestImage(Module& m, const std::string& name, int width, int height,
               const std::map<std::string, std::string>& parameters) {
  Progress("image " + name + " in " + std::to_string(width) + "x" + std::to_string(height));
  const Dib expected = LoadBmp(Fixture("native-" + name + (paletteScreen ? "-palette.bmp" : ".bmp")));
  Expect(expected.valid(), "native decode %s", name.c_str());
  if (!expected.valid()) return;
  boxes.clear();
  Embed embed(20, 20, width, height);
  HWND child = embed.window;
  const WNDPROC browserProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(child, GWLP_WNDPROC));
  const long blocksBefore = liveBrowserBlocks;
  {
    Instance instance(m);
    Expect(instance.New(parameters) == NPERR_NO_ERROR, "NPP_New");
    Expect(instance.SetWindow(child) == NPERR_NO_ERROR, "NPP_SetWindow");
    Expect(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(child, GWLP_WNDPROC)) != browserProc,
           "the module subclasses the window");
    uint16_t streamType = 0;
    Expect(instance.Stream(Fixture(name + ".cod"), &streamType) == NPERR_NO_ERROR, "NPP_NewStream");
    Expect(streamType == NP_ASFILE, "the module asks for the file (stream type %u)", streamType);
    Expect(boxes.empty(), "no message box while showing %s:%s", name.c_str(), BoxList().c_str());

    InvalidateRect(child, nullptr, FALSE);
    UpdateWindow(child);
    const Pixels shown = ReadWindow(child);
    if (!paletteScreen) {
      ExpectSamePixels(shown, Stretched(expected, width, height), name + " as shown");
    } else {
      // Wine reads palette pixels back as nearby standard colours, so only the structure is compared
      // here: the image is there, not a blank window.
      const std::set<uint32_t> distinct(shown.argb.begin(), shown.argb.end());
      Expect(distinct.size() >= 8, "%s shows %zu colours", name.c_str(), distinct.size());
    }
    Expect(instance.Destroy() == NPERR_NO_ERROR, "NPP_Destroy");
  }
  Expect(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(child, GWLP_WNDPROC)) == browserProc,
         "NPP_Destroy gives the window its own procedure back");
  Expect(liveBrowserBlocks == blocksBefore, "browser memory given back (%ld blocks left)",
         liveBrowserBlocks - blocksBefore);
}

// How many of the given colours the system palette holds (within the display's colour resolution).
size_t ColoursRealised(const std::vector<uint32_t>& colours) {
  HDC screen = GetDC(nullptr);
  PALETTEENTRY system[256] = {};
  const UINT count = GetSystemPaletteEntries(screen, 0, 256, system);
  ReleaseDC(nullptr, screen);
  const std::set<uint32_t> wanted(colours.begin(), colours.end());
  size_t found = 0;
  for (uint32_t c : wanted) {
    for (UINT i = 0; i < count; ++i) {
      const int dr = int(system[i].peRed) - int(c >> 16 & 0xFF), dg = int(system[i].peGreen) - int(c >> 8 & 0xFF),
                db = int(system[i].peBlue) - int(c & 0xFF);
      if (std::abs(dr) <= 4 && std::abs(dg) <= 4 && std::abs(db) <= 4) {
        ++found;
        break;
      }
    }
  }
  return found;
}

// Fills the free entries of the system palette with colours of our own (a foreground palette of the
// page), so that what the module realises afterwards can be told from what was there before.
void ClaimSystemPalette() {
  std::vector<uint8_t> storage(sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY));
  LOGPALETTE* logical = reinterpret_cast<LOGPALETTE*>(storage.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = 256;
  for (int i = 0; i < 256; ++i) logical->palPalEntry[i] = {BYTE(i), BYTE(255 - i), BYTE(i * 7), PC_NOCOLLAPSE};
  HPALETTE palette = CreatePalette(logical);
  HDC dc = GetDC(page);
  HPALETTE old = SelectPalette(dc, palette, FALSE);
  RealizePalette(dc);
  SelectPalette(dc, old, TRUE);
  ReleaseDC(page, dc);
  DeleteObject(palette);
}

// The word that follows a label in the information box ("Quantized\t\tYes" gives "Yes").
std::string InfoField(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return "";
  at = text.find_first_not_of(" \t:", at + label.size());
  return at == std::string::npos ? "" : text.substr(at, text.find_first_of("\r\n", at) - at);
}

// The context menu and the information box; on a palette screen the palette commands too.
void TestMenuAndPalettes(Module& m, const std::string& name) {
  Progress("menu and palettes with " + name);
  const std::vector<uint32_t> colours = LoadBmp(Fixture("native-" + name + "-palette.bmp")).colours();
  Embed embed(20, 20, 320, 240);
  HWND child = embed.window;
  Instance instance(m);
  Expect(instance.New({}) == NPERR_NO_ERROR, "NPP_New");
  Expect(instance.SetWindow(child) == NPERR_NO_ERROR, "NPP_SetWindow");
  if (paletteScreen) ClaimSystemPalette();
  const size_t before = ColoursRealised(colours);
  uint16_t streamType = 0;
  Expect(instance.Stream(Fixture(name + ".cod"), &streamType) == NPERR_NO_ERROR, "NPP_NewStream");

  boxes.clear();
  menuChoice = 0;
  Click(child, false, 10, 10);
  Expect(menu.shown, "a right click opens the menu");
  const std::vector<std::string> wantItems =
      paletteScreen ? std::vector<std::string>{"Image Info ", "Netscape Palette"} : std::vector<std::string>{"Image Info "};
  std::string items;
  for (const std::string& item : menu.items) items += "\"" + item + "\" ";
  Expect(menu.items == wantItems, "menu items %s(%s screen)", items.c_str(), paletteScreen ? "palette" : "true-colour");
  Expect(boxes.empty(), "closing the menu runs no command:%s", BoxList().c_str());

  boxes.clear();
  menuChoice = 1000;
  Click(child, false, 10, 10);
  Expect(boxes.size() == 1 && boxes[0].caption == "Image Information", "\"Image Info \" shows the information box:%s",
         BoxList().c_str());
  if (boxes.size() == 1) {
    const std::string& info = boxes[0].text;
    Expect(InfoField(info, "Scaled Size") == "320 x 240", "the box reports the window's size: \"%s\"",
           InfoField(info, "Scaled Size").c_str());
    Expect(InfoField(info, "Quantized") == (paletteScreen ? "Yes" : "No"), "the image is %s: \"Quantized %s\"",
           paletteScreen ? "reduced to a palette" : "kept in true colour", InfoField(info, "Quantized").c_str());
  }
  if (!paletteScreen) {
    Expect(instance.Destroy() == NPERR_NO_ERROR, "NPP_Destroy");
    return;
  }

  // Wine paints a palette screen by the nearest system colours whatever palette is selected, so
  // the palette commands are checked by what they realise: each repaint after a command realises
  // its palette, and the page's own palette, claimed in between, shows what changed.
  const std::set<uint32_t> distinct(colours.begin(), colours.end());
  const size_t own = ColoursRealised(colours);
  Expect(before < distinct.size() / 4 && own >= distinct.size() / 2,
         "the image's palette is realised: %zu of its %zu colours in the system palette, %zu before", own,
         distinct.size(), before);
  ClaimSystemPalette();
  boxes.clear();
  menuChoice = 1001;
  Click(child, false, 10, 10);
  InvalidateRect(child, nullptr, FALSE);  // any later paint must keep the browser's palette too
  UpdateWindow(child);
  const size_t browsers = ColoursRealised(colours);
  Expect(browsers < distinct.size() / 4, "\"Netscape Palette\" paints with the browser's palette: %zu image colours realised",
         browsers);
  Click(child, true, 10, 10);
  const size_t back = ColoursRealised(colours);
  Expect(back >= distinct.size() / 2, "a left click brings the image's palette back: %zu of %zu colours", back,
         distinct.size());
  Expect(boxes.empty(), "no message box from the palette commands:%s", BoxList().c_str());
  Expect(instance.Destroy() == NPERR_NO_ERROR, "NPP_Destroy");
}

// Two images on one page at once, as a page with two embeds has them.
void TestTwoInstances(Module& m, const std::string& a, const std::string& b) {
  Progress("two instances: " + a + ", " + b);
  Embed left(10, 10, 260, 200), right(290, 10, 250, 240);
  HWND first = left.window, second = right.window;
  Instance one(m), two(m);
  uint16_t type = 0;
  Expect(one.New({}) == NPERR_NO_ERROR && one.SetWindow(first) == NPERR_NO_ERROR, "first instance");
  Expect(two.New({{"incremental", "FALSE"}}) == NPERR_NO_ERROR && two.SetWindow(second) == NPERR_NO_ERROR,
         "second instance");
  Expect(one.Stream(Fixture(a + ".cod"), &type) == NPERR_NO_ERROR, "first stream");
  Expect(two.Stream(Fixture(b + ".cod"), &type) == NPERR_NO_ERROR, "second stream");
  RedrawWindow(page, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  PumpMessages();
  if (!paletteScreen) {
    ExpectSamePixels(ReadWindow(first), Stretched(LoadBmp(Fixture("native-" + a + ".bmp")), 260, 200), a + " beside " + b);
    ExpectSamePixels(ReadWindow(second), Stretched(LoadBmp(Fixture("native-" + b + ".bmp")), 250, 240), b + " beside " + a);
  }
  Expect(one.Destroy() == NPERR_NO_ERROR && two.Destroy() == NPERR_NO_ERROR, "both destroyed");
}

// Printing into a real device context, and a window taken away and given again.
void TestPrintAndNewWindow(Module& m, const std::string& name) {
  Progress("print and new window with " + name);
  std::unique_ptr<Embed> first(new Embed(20, 20, 160, 120));
  Instance instance(m);
  uint16_t type = 0;
  Expect(instance.New({}) == NPERR_NO_ERROR && instance.SetWindow(first->window) == NPERR_NO_ERROR, "instance");
  Expect(instance.Stream(Fixture(name + ".cod"), &type) == NPERR_NO_ERROR, "stream");

  // The printer stands in as a white 32-bit bitmap with a white brush selected.
  HDC screen = GetDC(nullptr);
  {
    Canvas printer(screen, 200, 120);
    std::fill(printer.bits, printer.bits + 200 * 120, 0xFFFFFFu);
    SelectObject(printer.dc, GetStockObject(WHITE_BRUSH));
    const HGDIOBJ penBefore = GetCurrentObject(printer.dc, OBJ_PEN);
    NPPrint print = {};
    print.mode = NP_EMBED;
    print.print.embedPrint.window.x = 10;
    print.print.embedPrint.window.y = 20;
    print.print.embedPrint.window.width = 100;
    print.print.embedPrint.window.height = 50;
    print.print.embedPrint.platformPrint = printer.dc;
    m.plugin.print(&instance.npp, &print);
    const Pixels page = printer.Take();
    const auto at = [&](int x, int y) { return page.argb[size_t(y) * page.width + x]; };
    struct Probe {
      int x, y;
      uint32_t colour;
    } probes[] = {{10, 20, 0x808080}, {109, 20, 0x808080}, {10, 69, 0x808080}, {109, 69, 0x808080},
                  {60, 20, 0x808080}, {10, 45, 0x808080}, {60, 45, 0xFFFFFF}, {110, 70, 0xFFFFFF},
                  {9, 19, 0xFFFFFF},  {111, 45, 0xFFFFFF}};
    for (const Probe& p : probes)
      Expect(at(p.x, p.y) == p.colour, "embedded print at (%d, %d): %06X, expected %06X", p.x, p.y, at(p.x, p.y),
             p.colour);
    Expect(GetCurrentObject(printer.dc, OBJ_PEN) == penBefore, "the printer's pen is put back");

    NPPrint full = {};
    full.mode = NP_FULL;
    full.print.fullPrint.pluginPrinted = 1;
    full.print.fullPrint.platformPrint = printer.dc;
    m.plugin.print(&instance.npp, &full);
    Expect(full.print.fullPrint.pluginPrinted == 0, "full-page printing is left to the browser");
  }
  ReleaseDC(nullptr, screen);

  // Window taken away: the image goes with it; a new window shows nothing and has no menu.
  Expect(instance.SetWindow(nullptr) == NPERR_NO_ERROR, "NPP_SetWindow without a window");
  first.reset();
  Embed second(20, 20, 160, 120);
  Expect(instance.SetWindow(second.window) == NPERR_NO_ERROR, "NPP_SetWindow with a new window");
  InvalidateRect(second.window, nullptr, TRUE);
  UpdateWindow(second.window);
  const Pixels shown = ReadWindow(second.window);
  const std::set<uint32_t> distinct(shown.argb.begin(), shown.argb.end());
  Expect(distinct.size() == 1 && *distinct.begin() == 0, "the new window shows only its own background (%zu colours)",
         distinct.size());
  menu = MenuRecord();
  boxes.clear();
  Click(second.window, false, 5, 5);
  Expect(!menu.shown && boxes.empty(), "no menu without an image");
  Expect(instance.Destroy() == NPERR_NO_ERROR, "NPP_Destroy");
}

// Busy blocks and bytes of the process heap, where global memory and the C library's blocks live.
struct HeapUse {
  size_t blocks = 0, bytes = 0;
  bool operator==(const HeapUse& o) const { return blocks == o.blocks && bytes == o.bytes; }
};
HeapUse ProcessHeapUse() {
  HeapUse use;
  HANDLE heap = GetProcessHeap();
  HeapLock(heap);
  PROCESS_HEAP_ENTRY entry = {};
  while (HeapWalk(heap, &entry))
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
      ++use.blocks;
      use.bytes += entry.cbData;
    }
  HeapUnlock(heap);
  return use;
}

// Whole lifecycles leave the heap as they found it: every buffer of a decode, the image and its
// palette are given back. The first round warms up what the harness and the system keep.
void TestNothingLeaks(Module& m, const std::string& name) {
  Progress("nothing leaks with " + name);
  HeapUse before;
  for (int round = 0; round < 3; ++round) {
    if (round == 1) before = ProcessHeapUse();
    Embed embed(20, 20, 120, 90);
    {
      Instance instance(m);
      uint16_t type = 0;
      instance.New({});
      instance.SetWindow(embed.window);
      instance.Stream(Fixture(name + ".cod"), &type);
      instance.Destroy();
    }
  }
  const HeapUse after = ProcessHeapUse();
  Expect(after == before, "process heap after two more lifecycles: %zu blocks of %zu bytes, before %zu of %zu",
         after.blocks, after.bytes, before.blocks, before.bytes);
}

// A file that is not a COD image: the module says so in a box, which the harness answers.
void TestDamagedFile(Module& m) {
  Progress("damaged file");
  const std::string path = Fixture("damaged.cod");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fputs("this is not a COD file, only some text that is long enough to be read", file);
  std::fclose(file);
  Embed embed(10, 10, 180, 180);
  HWND child = embed.window;
  Instance instance(m);
  boxes.clear();
  uint16_t type = 0;
  Expect(instance.New({}) == NPERR_NO_ERROR && instance.SetWindow(child) == NPERR_NO_ERROR, "instance");
  instance.Stream(path, &type);
  Expect(boxes.size() == 1 && boxes[0].caption == "Warning!" && boxes[0].text == "This is not a valid image file.",
         "a damaged file is reported once:%s", BoxList().c_str());
  boxes.clear();
  menu = MenuRecord();
  Click(child, false, 5, 5);
  Expect(!menu.shown && boxes.empty(), "no menu for an image that is not ready");
  Expect(instance.Destroy() == NPERR_NO_ERROR, "NPP_Destroy");
}

// --- The module's global memory, counted through its import table ------------------------------------

// Every GlobalAlloc and GlobalFree of the module goes through these: calls, the largest request and
// the blocks alive, so that a file refused for the budget can be shown to allocate nothing.
struct GlobalCounts {
  long calls = 0, live = 0;
  SIZE_T largest = 0;
};
GlobalCounts globalCounts;
decltype(&GlobalAlloc) systemGlobalAlloc = nullptr;
decltype(&GlobalFree) systemGlobalFree = nullptr;

HGLOBAL WINAPI CountingGlobalAlloc(UINT flags, SIZE_T bytes) {
  ++globalCounts.calls;
  globalCounts.largest = std::max(globalCounts.largest, bytes);
  const HGLOBAL block = systemGlobalAlloc(flags, bytes);
  if (block) ++globalCounts.live;
  return block;
}

HGLOBAL WINAPI CountingGlobalFree(HGLOBAL block) {
  const HGLOBAL result = systemGlobalFree(block);
  if (block && !result) --globalCounts.live;
  return result;
}

// Points the module's import of `name` from the system DLL `dll` at replacement; returns what it
// pointed at (null when the module does not import it).
void* PatchImport(HMODULE module, const char* dll, const char* name, void* replacement) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD protection = 0;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return previous;
    }
  }
  return nullptr;
}

// The module's message boxes during the hostile run: recorded and answered at once, without a
// dialog (a real one costs Wine seconds; the boxes themselves are tested above).
int WINAPI RecordingMessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
  boxes.push_back({caption ? caption : "", text ? text : ""});
  return IDOK;
}

// --- Hostile files --------------------------------------------------------------------------------------

std::string JoinedBoxes() {
  std::string list;
  for (const Box& b : boxes) list += (list.empty() ? "" : "|") + b.caption + ": " + b.text;
  return list;
}

// Every file of hostile.txt (the must-fail table, every cut of the small base files, the budget's
// files) streamed to an instance in turn: the boxes the native module shows, nothing left alive,
// and for a file beyond the budget not one global block asked for.
void TestHostileFiles(Module& m) {
  Progress("hostile files");
  const std::vector<uint8_t> listBytes = ReadFileBytes(Fixture("hostile.txt"));
  Expect(!listBytes.empty(), "hostile.txt is there");
  systemGlobalAlloc = reinterpret_cast<decltype(&GlobalAlloc)>(
      PatchImport(m.library, "kernel32.dll", "GlobalAlloc", reinterpret_cast<void*>(CountingGlobalAlloc)));
  systemGlobalFree = reinterpret_cast<decltype(&GlobalFree)>(
      PatchImport(m.library, "kernel32.dll", "GlobalFree", reinterpret_cast<void*>(CountingGlobalFree)));
  void* systemMessageBox = PatchImport(m.library, "user32.dll", "MessageBoxA", reinterpret_cast<void*>(RecordingMessageBoxA));
  Expect(systemGlobalAlloc && systemGlobalFree && systemMessageBox,
         "the module imports GlobalAlloc, GlobalFree and MessageBoxA");
  if (!systemGlobalAlloc || !systemGlobalFree || !systemMessageBox) return;

  Embed embed(10, 10, 120, 90);
  pumpWait = 0;
  const std::string text(listBytes.begin(), listBytes.end());
  int files = 0, refusedForBudget = 0, shown = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string file = line.substr(0, tab), expected = line.substr(tab + 1);
    Progress("hostile file " + file);
    ++files;
    const bool budgetRefusal = expected.find("not enough free memory") != std::string::npos;
    const long browserBlocks = liveBrowserBlocks;
    {
      Instance instance(m);
      uint16_t type = 0;
      if (instance.New({}) != NPERR_NO_ERROR || instance.SetWindow(embed.window) != NPERR_NO_ERROR) {
        Expect(false, "%s: instance", file.c_str());
        continue;
      }
      boxes.clear();
      const GlobalCounts before = globalCounts;
      instance.Stream(Fixture(file), &type);
      Expect(JoinedBoxes() == expected, "%s: boxes \"%s\", expected \"%s\"", file.c_str(), JoinedBoxes().c_str(),
             expected.c_str());
      if (budgetRefusal) {
        ++refusedForBudget;
        Expect(globalCounts.calls == before.calls, "%s: refused for the budget, yet %ld global blocks were asked for",
               file.c_str(), globalCounts.calls - before.calls);
      } else if (expected.empty()) {
        ++shown;
      }
      Expect(instance.Destroy() == NPERR_NO_ERROR, "%s: NPP_Destroy", file.c_str());
    }
    Expect(globalCounts.live == 0, "%s: %ld global blocks left alive", file.c_str(), globalCounts.live);
    Expect(liveBrowserBlocks == browserBlocks, "%s: browser blocks left alive", file.c_str());
  }
  pumpWait = 10;
  std::printf("hostile files: %d streamed, %d refused for the budget, %d shown; largest global block %lu bytes\n",
              files, refusedForBudget, shown, static_cast<unsigned long>(globalCounts.largest));
  PatchImport(m.library, "kernel32.dll", "GlobalAlloc", reinterpret_cast<void*>(systemGlobalAlloc));
  PatchImport(m.library, "kernel32.dll", "GlobalFree", reinterpret_cast<void*>(systemGlobalFree));
  PatchImport(m.library, "user32.dll", "MessageBoxA", systemMessageBox);
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  section = "start";
  test_checks::onCheck = NoteProgress;
  if (argc < 3) {
    std::printf("usage: windows_module_tests MODULE_DIR FIXTURE_DIR NAME...\n");
    return 2;
  }
  moduleDir = argv[1];
  fixtureDir = argv[2];
  names.assign(argv + 3, argv + argc);
  started = GetTickCount();
  Progress("start");
  CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
  cbtHook = SetWindowsHookExA(WH_CBT, CbtProc, nullptr, GetCurrentThreadId());
  RegisterClasses();
  ShowPage();

  HDC screen = GetDC(nullptr);
  const int bits = GetDeviceCaps(screen, BITSPIXEL);
  paletteScreen = bits <= 8 && (GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE);
  ReleaseDC(nullptr, screen);
  std::printf("screen: %d bits per pixel%s\n", bits, paletteScreen ? ", palette" : "");

  Module module;
  TestLoading(module);
  if (module.library) {
    TestVersionResource(module);
    if (TestEntryPoints(module)) {
      const int sizes[][2] = {{150, 110}, {97, 61}, {320, 240}};
      for (size_t i = 0; i < names.size(); ++i) {
        const int* size = sizes[i % 3];
        TestImage(module, names[i], size[0], size[1], i % 2 ? std::map<std::string, std::string>{{"incremental", "false"}}
                                                            : std::map<std::string, std::string>{});
      }
      if (!names.empty()) TestMenuAndPalettes(module, names[0]);
      if (names.size() > 1) TestTwoInstances(module, names[0], names[1]);
      if (!names.empty()) TestPrintAndNewWindow(module, names[0]);
      TestDamagedFile(module);
      TestHostileFiles(module);
      if (!names.empty()) TestNothingLeaks(module, names[0]);
    }
    Progress("shutdown");
    Expect(module.shutdown() == NPERR_NO_ERROR, "NP_Shutdown");
    Expect(FreeLibrary(module.library) != 0, "FreeLibrary");
    Expect(GetModuleHandleA("NPQUORV32.DLL") == nullptr, "the module is unloaded");

    // A browser unloads a module when its last instance goes and loads it again for the next page.
    Progress("loaded again");
    Module again;
    TestLoading(again);
    if (again.library && TestEntryPoints(again) && !names.empty()) {
      TestImage(again, names[0], 150, 110, {});
      Progress("loaded again: shutdown");
    }
    if (again.library) {
      Expect(again.shutdown() == NPERR_NO_ERROR, "NP_Shutdown after loading again");
      Expect(FreeLibrary(again.library) != 0, "FreeLibrary after loading again");
    }
  }
  UnhookWindowsHookEx(cbtHook);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
