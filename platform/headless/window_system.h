// Shared state of the headless window system: windows, device contexts, GDI objects, menus, logs.
// Everything runs on one thread, as the module's calls do; nothing here is locked.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/headless/test_hooks.h"
#include "platform/win32.h"

namespace headless {

// A block of pixels stored as the device shows them (COLORREF values), row by row from the top.
struct Surface {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;

  void Resize(int newWidth, int newHeight);  // keeps the overlapping part, new pixels white
  COLORREF* At(int x, int y) { return &pixels[static_cast<size_t>(y) * width + x]; }
};

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int windowExtraBytes = 0;
  HINSTANCE instance = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
};

struct Window {
  HWND handle = nullptr;
  std::string className;
  std::string title;
  WNDPROC proc = nullptr;
  HWND parent = nullptr;
  int x = 0;  // relative to the parent's client area, or to the screen for a top-level window
  int y = 0;
  LONG style = 0;
  LONG exStyle = 0;
  HINSTANCE instance = nullptr;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HBRUSH background = nullptr;
  std::vector<BYTE> extraBytes;
  std::map<std::string, HANDLE> props;
  bool destroying = false;
  // The update region is kept as one rectangle: the union of everything invalidated since the
  // last validation.
  bool invalid = false;
  bool erasePending = false;
  bool paintRetrieved = false;  // a message loop already had its WM_PAINT for this invalidation
  RECT updateRect = {0, 0, 0, 0};
  Surface surface;  // the client area; windows have no frame, so window and client coincide
};

enum class DcKind { Window, Paint, Screen, Printer };

struct DeviceContext {
  HDC handle = nullptr;
  DcKind kind = DcKind::Window;
  HWND window = nullptr;  // Window and Paint contexts
  Surface page;           // Printer contexts draw here
  RECT clip = {0, 0, 0, 0};
  HPALETTE palette = nullptr;
  bool paletteRealized = false;
  HGDIOBJ pen = nullptr;
  HGDIOBJ brush = nullptr;
  int stretchMode = BLACKONWHITE;
};

struct GdiObject {
  DWORD type = 0;
  bool stock = false;
  int selections = 0;  // live device contexts that have it selected
  std::vector<PALETTEENTRY> entries;
  int penStyle = PS_SOLID;
  int penWidth = 1;
  bool hollow = false;  // a null brush
  COLORREF colour = 0;
};

struct MenuItem {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::string text;
};

struct Menu {
  std::vector<MenuItem> items;
};

enum : size_t { kFaultKinds = 6 };

struct State {
  std::vector<WindowClass> classes;
  std::map<HWND, Window> windows;
  std::set<HWND> destroyedWindows;
  std::map<HDC, DeviceContext> dcs;
  std::set<HDC> releasedDcs;
  std::map<HGDIOBJ, GdiObject> objects;
  std::map<HGDIOBJ, DWORD> deletedObjects;  // handle -> type, to name a use after delete
  std::map<HMENU, Menu> menus;
  std::set<HMENU> destroyedMenus;
  std::deque<MSG> posted;
  bool quitPosted = false;
  int quitCode = 0;
  DWORD lastError = 0;
  int displayBits = 24;
  HCURSOR cursor = nullptr;
  UINT menuChoice = 0;
  long failCountdown[kFaultKinds] = {-1, -1, -1, -1, -1, -1};
  size_t refusedDeletes = 0;
  std::vector<HeadlessMessage> messageLog;
  std::vector<HeadlessMessage> browserMessages;
  std::vector<std::string> gdiFaults;
  std::vector<std::string> windowFaults;
  std::vector<HeadlessMessageBox> messageBoxes;
  std::function<void(const HeadlessMessageBox&)> messageBoxListener;
  std::function<void(HWND, int, int)> drawListener;
  std::vector<HCURSOR> cursorChanges;
  std::vector<HeadlessTrackedMenu> trackedMenus;
  HWND browserFrame = nullptr;
};

State& TheState();
void ResetWindowState();  // the State part of HeadlessReset

// A fresh handle value, never handed out before in this process (resets included), so that a
// stale handle from an earlier test or a destroyed object is never mistaken for a live one.
uintptr_t NewHandleValue();
template <typename Handle>
Handle NewHandle() {
  return reinterpret_cast<Handle>(NewHandleValue());
}

// True when the injected failure for this call is due now (and counts it down otherwise).
bool FaultDue(HeadlessFault fault);

void SetError(DWORD code);
// Live windows only; otherwise sets ERROR_INVALID_WINDOW_HANDLE and, for a named call, records a
// window fault.
Window* LiveWindow(HWND window, const char* call = nullptr);
POINT ScreenOrigin(const Window& window);

// Delivers a message to the window's current procedure and logs it.
LRESULT Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Device contexts and objects, looked up for a named call; a released, deleted or unknown handle
// is recorded as a GDI fault and gives null.
DeviceContext* FindDc(HDC dc, const char* call);
GdiObject* FindObject(HGDIOBJ object, const char* call);
void RecordGdiFault(const std::string& line);
// Drops a device context: its selections end and its handle is remembered as released.
void DropDc(HDC dc);
// The surface a device context draws on, or null for the screen and for a destroyed window.
Surface* DcSurface(DeviceContext& dc);
// The colour the device shows for a requested one: on a palette display the nearest entry of the
// realised palette (the static colours when none is realised), on 12 to 16 bits the colour with
// its low bits dropped, otherwise the colour itself. COLORREF flag bytes (PALETTEINDEX,
// PALETTERGB) are honoured.
COLORREF DeviceColour(const DeviceContext& dc, COLORREF requested);
bool IsPaletteDisplay();

// Stock objects have fixed handles, the same after every reset.
HGDIOBJ StockObject(int index);
void AddStockObjects(State& state);

}  // namespace headless
