// Test interface of the headless backend: what tests read back and the faults they can inject.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

// Global memory accounting.
size_t HeadlessLiveGlobalBlocks();
size_t HeadlessLiveGlobalBytes();
// Most live bytes since the last reset (the live bytes at the time of the reset).
size_t HeadlessPeakGlobalBytes();
void HeadlessResetPeakGlobalBytes();
// Number of GlobalAlloc calls since the process started (failed ones included).
size_t HeadlessGlobalAllocCount();
// Makes the GlobalAlloc call `countdown` calls from now fail (0: the next one); -1 disarms.
void HeadlessFailGlobalAllocAfter(long countdown);
// Fills every block allocated without GMEM_ZEROINIT with a 16-bit little-endian pattern, so that a
// reader of memory it never wrote sees the pattern and not chance zeros; -1 stops the filling.
void HeadlessFillFreshGlobalBlocks(long pattern);

// Puts the window system back to its starting state: every window, device context, GDI object and
// menu is forgotten without messages, the logs are emptied, the display is 24 bits per pixel, no
// menu choice and no injected failure is pending. Live global blocks are kept (their owners may
// still free them) but the global-memory failure is disarmed. References and listeners handed to
// or by the interface end with the reset; handles from before it stay dead (never reused).
void HeadlessReset();

// Display depth that GetDeviceCaps(BITSPIXEL) answers for window and screen contexts: 8, 12, 15,
// 16, 24 or 32 (other values are refused and return false). At 8 bits the display uses palettes;
// at 12, 15 and 16 bits each surface pixel keeps only the top 4, 5 or 5/6/5 bits of each
// component; at 24 and 32 bits colours are kept whole.
[[nodiscard]] bool HeadlessSetDisplayBitsPerPixel(int bitsPerPixel);
int HeadlessDisplayBitsPerPixel();

// Creates a "browser" child window of the given client size, at (x, y) inside a browser frame
// whose client area starts at screen point (kHeadlessFrameX, kHeadlessFrameY). Its window procedure
// is the browser's: it records nothing of its own and leaves everything to DefWindowProcA.
constexpr int kHeadlessFrameX = 100;
constexpr int kHeadlessFrameY = 50;
HWND HeadlessCreateBrowserWindow(int width, int height, int x = 0, int y = 0);
// The browser's window procedure, so tests can tell whether a message reached it.
LRESULT CALLBACK HeadlessBrowserWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls that named a destroyed or unknown window or menu, or passed CallWindowProcA no procedure,
// one line per fault ("SendMessageA: destroyed window", say). The calls fail as Windows fails them.
const std::vector<std::string>& HeadlessWindowFaults();

// Messages that reached HeadlessBrowserWindowProc, in order.
struct HeadlessMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
const std::vector<HeadlessMessage>& HeadlessBrowserMessages();

// Every message delivered to a window's current procedure, in order: by SendMessageA and
// DispatchMessageA, and those the system sends itself (creation and destruction, WM_PAINT from
// UpdateWindow, WM_ERASEBKGND, WM_SIZE, WM_INITMENUPOPUP). CallWindowProcA calls are not
// deliveries and are not logged.
const std::vector<HeadlessMessage>& HeadlessMessageLog();
// Empties this log and that of HeadlessBrowserMessages.
void HeadlessClearMessageLog();

// Delivers the posted messages (a WM_COMMAND from TrackPopupMenu, say) and then a WM_PAINT to each
// window whose update region is not empty, as a message loop would between the browser's calls;
// returns the number of messages delivered. A window that does not validate on WM_PAINT gets it
// once per invalidation here, never in a loop (UpdateWindow still paints it every time).
size_t HeadlessRunPendingMessages();
// True while the window has an update region (InvalidateRect without a validation since).
bool HeadlessIsInvalid(HWND window);

// Surface pixels: a window's client area, or a printer context's page, row by row from the top.
// Each pixel is a COLORREF (0x00bbggrr) as GetPixel answers it. New surfaces are white.
struct HeadlessPixels {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;
  COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
HeadlessPixels HeadlessWindowPixels(HWND window);
HeadlessPixels HeadlessDcPixels(HDC dc);
// Fills a window's surface with one colour, as it is stored (no palette mapping).
void HeadlessFillWindow(HWND window, COLORREF colour);

// A printer context with its own page surface of the given size (24 bits per pixel); DeleteDC ends it.
HDC HeadlessCreatePrinterDC(int width, int height);

// GDI accounting. Live objects are those created and not yet deleted (stock objects never count).
size_t HeadlessLiveGdiObjects();
size_t HeadlessLiveGdiObjects(DWORD objectType);  // OBJ_PEN, OBJ_BRUSH or OBJ_PAL
// Device contexts obtained (GetDC, BeginPaint, printer) and not yet released.
size_t HeadlessLiveDCs();
// Calls that used a deleted or unknown GDI object or device context, with one line per fault
// ("SelectPalette: deleted palette", say). The calls themselves fail as Windows fails them.
const std::vector<std::string>& HeadlessGdiFaults();
// DeleteObject calls refused because the object was selected into a live device context.
size_t HeadlessRefusedDeletes();
// The palette selected in a device context, and whether RealizePalette was called since it was.
HPALETTE HeadlessSelectedPalette(HDC dc);
bool HeadlessPaletteRealized(HDC dc);
// The 20 static colours of a palette display: the entries of the stock DEFAULT_PALETTE.
const PALETTEENTRY* HeadlessStaticColours();

// Message boxes, answered at once with the first button (IDOK for MB_OK).
struct HeadlessMessageBox {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
const std::vector<HeadlessMessageBox>& HeadlessMessageBoxes();
void HeadlessClearMessageBoxes();
// Called for each message box as it is shown (codview prints them); an empty function stops it.
void HeadlessSetMessageBoxListener(std::function<void(const HeadlessMessageBox&)> listener);
// Called after each StretchDIBits into a window context from GetDC (drawing outside WM_PAINT, as
// the incremental previews do) with the window and the source width and height; empty stops it.
void HeadlessSetDrawListener(std::function<void(HWND window, int sourceWidth, int sourceHeight)> listener);

// Cursor changes: every handle passed to SetCursor, in order, and the current cursor.
const std::vector<HCURSOR>& HeadlessCursorChanges();
HCURSOR HeadlessCurrentCursor();

// Popup menus. The next TrackPopupMenu chooses the item with this command id (0: the user
// dismisses the menu); the choice is used once. An id that is not an enabled string item of the
// menu chooses nothing. The chosen command is returned with TPM_RETURNCMD; otherwise it is posted
// to the owner window as WM_COMMAND (HeadlessRunPendingMessages delivers it).
void HeadlessChooseMenuItem(UINT commandId);
struct HeadlessMenuItem {
  UINT flags;
  UINT_PTR id;
  std::string text;
};
struct HeadlessTrackedMenu {
  HWND owner;
  UINT flags;
  int x;
  int y;
  std::vector<HeadlessMenuItem> items;
  UINT chosen;  // 0 when nothing was chosen
};
const std::vector<HeadlessTrackedMenu>& HeadlessTrackedMenus();
// Menus created and not yet destroyed.
size_t HeadlessLiveMenus();

// Fault injection for the other resources: the matching call `countdown` calls from now fails
// (0: the next one); -1 disarms.
enum class HeadlessFault {
  CreatePalette,
  CreatePen,
  CreatePopupMenu,
  GetDC,
  BeginPaint,
  SetWindowProc,  // SetWindowLongPtrA(GWLP_WNDPROC) answers 0 and changes nothing
};
void HeadlessFailAfter(HeadlessFault fault, long countdown);
