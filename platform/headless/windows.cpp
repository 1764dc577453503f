// Headless windows: classes, window procedures, the message queue, update regions and painting.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/headless/window_system.h"

namespace headless {

namespace {

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr DWORD kErrorTopLevelChild = 1406;  // a child window without a parent
constexpr DWORD kErrorInvalidIndex = 1413;
constexpr ATOM kFirstAtom = 0xC000;
constexpr const char* kBrowserChildClass = "HeadlessBrowserChild";
constexpr const char* kBrowserFrameClass = "HeadlessBrowserFrame";
// Posted messages and paints delivered by one HeadlessRunPendingMessages call at most: a window
// that keeps posting to itself must not hang a test.
constexpr size_t kMaxPendingDeliveries = 100000;

bool IsAtom(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

bool SameName(const std::string& a, const char* b) {
  size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

WindowClass* FindClass(LPCSTR name) {
  if (!name) return nullptr;
  for (WindowClass& windowClass : TheState().classes) {
    if (IsAtom(name) ? windowClass.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                     : SameName(windowClass.name, name)) {
      return &windowClass;
    }
  }
  return nullptr;
}

std::string PropKey(LPCSTR name) {
  if (IsAtom(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
  return name;
}

RECT ClientRect(const Window& window) { return RECT{0, 0, window.surface.width, window.surface.height}; }

bool IntersectRect(RECT& rect, const RECT& with) {
  rect.left = std::max(rect.left, with.left);
  rect.top = std::max(rect.top, with.top);
  rect.right = std::min(rect.right, with.right);
  rect.bottom = std::min(rect.bottom, with.bottom);
  return rect.left < rect.right && rect.top < rect.bottom;
}

void Invalidate(Window& window, const RECT* rect, BOOL erase) {
  RECT area = ClientRect(window);
  if (rect) {
    RECT requested = *rect;
    if (requested.left > requested.right) std::swap(requested.left, requested.right);
    if (requested.top > requested.bottom) std::swap(requested.top, requested.bottom);
    if (!IntersectRect(requested, area)) return;
    area = requested;
  }
  if (area.left >= area.right || area.top >= area.bottom) return;
  if (window.invalid) {
    window.updateRect.left = std::min(window.updateRect.left, area.left);
    window.updateRect.top = std::min(window.updateRect.top, area.top);
    window.updateRect.right = std::max(window.updateRect.right, area.right);
    window.updateRect.bottom = std::max(window.updateRect.bottom, area.bottom);
  } else {
    window.updateRect = area;
  }
  window.invalid = true;
  window.paintRetrieved = false;
  if (erase) window.erasePending = true;
}

void Validate(Window& window) {
  window.invalid = false;
  window.erasePending = false;
  window.updateRect = RECT{0, 0, 0, 0};
}

// The classic colours of the few system colours a window class may name as its background.
COLORREF SystemColour(int index) {
  switch (index) {
    case COLOR_BTNFACE:
      return RGB(192, 192, 192);
    case COLOR_WINDOWTEXT:
      return RGB(0, 0, 0);
    default:
      return RGB(255, 255, 255);
  }
}

void RegisterHeadlessClass(const char* name, WNDPROC proc) {
  if (FindClass(name)) return;
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = proc;
  windowClass.lpszClassName = name;
  (void)RegisterClassA(&windowClass);
}

bool MessageMatches(const MSG& message, HWND window, UINT first, UINT last) {
  if (window && message.hwnd != window) return false;
  if (first == 0 && last == 0) return true;
  return message.message >= first && message.message <= last;
}

// The next message a message loop would retrieve: posted messages first, then WM_QUIT, then a
// paint for a window whose update region has not yet been handed out.
bool NextMessage(LPMSG out, HWND window, UINT first, UINT last, bool remove, bool includeQuit = true) {
  State& state = TheState();
  for (auto it = state.posted.begin(); it != state.posted.end(); ++it) {
    if (!MessageMatches(*it, window, first, last)) continue;
    *out = *it;
    if (remove) state.posted.erase(it);
    return true;
  }
  if (includeQuit && state.quitPosted && (first == 0 && last == 0)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(state.quitCode), 0, 0, {0, 0}};
    if (remove) state.quitPosted = false;
    return true;
  }
  for (auto& [handle, candidate] : state.windows) {
    if (!candidate.invalid || candidate.paintRetrieved || candidate.destroying) continue;
    MSG paint{handle, WM_PAINT, 0, 0, 0, {0, 0}};
    if (!MessageMatches(paint, window, first, last)) continue;
    *out = paint;
    // The paint stays pending until the window validates, as in any message loop, but a loop is
    // handed it only once per invalidation so that a window that never validates cannot spin it.
    if (remove) candidate.paintRetrieved = true;
    return true;
  }
  return false;
}

void DestroyTree(HWND handle) {
  State& state = TheState();
  Window* window = LiveWindow(handle);
  if (!window || window->destroying) return;
  window->destroying = true;
  (void)Deliver(handle, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  for (auto& [childHandle, child] : state.windows) {
    if (child.parent == handle) children.push_back(childHandle);
  }
  for (HWND child : children) DestroyTree(child);
  (void)Deliver(handle, WM_NCDESTROY, 0, 0);
  state.windows.erase(handle);
  state.destroyedWindows.insert(handle);
  state.posted.erase(std::remove_if(state.posted.begin(), state.posted.end(),
                                    [handle](const MSG& message) { return message.hwnd == handle; }),
                     state.posted.end());
}

}  // namespace

void SetError(DWORD code) { TheState().lastError = code; }

Window* LiveWindow(HWND window, const char* call) {
  State& state = TheState();
  auto found = state.windows.find(window);
  if (found == state.windows.end()) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    if (call && window) {
      state.windowFaults.push_back(std::string(call) + (state.destroyedWindows.count(window) ? ": destroyed window"
                                                                                              : ": unknown window"));
    }
    return nullptr;
  }
  return &found->second;
}

POINT ScreenOrigin(const Window& window) {
  POINT origin{window.x, window.y};
  HWND parent = window.parent;
  while (parent) {
    auto found = TheState().windows.find(parent);
    if (found == TheState().windows.end()) break;
    origin.x += found->second.x;
    origin.y += found->second.y;
    parent = found->second.parent;
  }
  return origin;
}

LRESULT Deliver(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* window = LiveWindow(handle);
  if (!window) return 0;
  TheState().messageLog.push_back(HeadlessMessage{handle, message, wParam, lParam});
  WNDPROC proc = window->proc;
  return proc ? proc(handle, message, wParam, lParam) : DefWindowProcA(handle, message, wParam, lParam);
}

}  // namespace headless

using namespace headless;

ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
  if (!lpWndClass || !lpWndClass->lpfnWndProc || !lpWndClass->lpszClassName || IsAtom(lpWndClass->lpszClassName) ||
      lpWndClass->cbWndExtra < 0 || lpWndClass->cbWndExtra > 40) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (FindClass(lpWndClass->lpszClassName)) {
    SetError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  State& state = TheState();
  WindowClass windowClass;
  windowClass.name = lpWndClass->lpszClassName;
  windowClass.atom = static_cast<ATOM>(kFirstAtom + state.classes.size());
  windowClass.style = lpWndClass->style;
  windowClass.proc = lpWndClass->lpfnWndProc;
  windowClass.windowExtraBytes = lpWndClass->cbWndExtra;
  windowClass.instance = lpWndClass->hInstance;
  windowClass.cursor = lpWndClass->hCursor;
  windowClass.background = lpWndClass->hbrBackground;
  state.classes.push_back(windowClass);
  return windowClass.atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
  WindowClass* windowClass = FindClass(lpClassName);
  if (!windowClass) {
    SetError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  State& state = TheState();
  for (auto& [handle, window] : state.windows) {
    if (window.className == windowClass->name) return FALSE;  // still in use
  }
  windowClass->name.clear();  // keeps the atom unused; the slot is never matched again
  windowClass->atom = 0;
  return TRUE;
}

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
  WindowClass* windowClass = FindClass(lpClassName);
  if (!windowClass) {
    SetError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (hWndParent && !LiveWindow(hWndParent, "CreateWindowExA")) return nullptr;
  if ((dwStyle & WS_CHILD) && !hWndParent) {
    SetError(kErrorTopLevelChild);
    return nullptr;
  }
  State& state = TheState();
  Window window;
  window.handle = NewHandle<HWND>();
  window.className = windowClass->name;
  window.title = lpWindowName ? lpWindowName : "";
  window.proc = windowClass->proc;
  window.parent = hWndParent;
  window.x = X == CW_USEDEFAULT ? 0 : X;
  window.y = X == CW_USEDEFAULT ? 0 : Y;
  int width = nWidth == CW_USEDEFAULT ? kDefaultWidth : std::max(nWidth, 0);
  int height = nWidth == CW_USEDEFAULT ? kDefaultHeight : std::max(nHeight, 0);
  window.style = static_cast<LONG>(dwStyle);
  window.exStyle = static_cast<LONG>(dwExStyle);
  window.instance = hInstance;
  window.id = (dwStyle & WS_CHILD) ? static_cast<LONG_PTR>(reinterpret_cast<uintptr_t>(hMenu)) : 0;
  window.background = windowClass->background;
  window.extraBytes.assign(static_cast<size_t>(windowClass->windowExtraBytes), 0);
  window.surface.Resize(width, height);
  HWND handle = window.handle;
  state.windows.emplace(handle, std::move(window));

  CREATESTRUCTA create = {};
  create.lpCreateParams = lpParam;
  create.hInstance = hInstance;
  create.hMenu = hMenu;
  create.hwndParent = hWndParent;
  create.cx = width;
  create.cy = height;
  create.x = X;
  create.y = Y;
  create.style = static_cast<LONG>(dwStyle);
  create.lpszName = lpWindowName;
  create.lpszClass = lpClassName;
  create.dwExStyle = dwExStyle;
  LPARAM createParam = reinterpret_cast<LPARAM>(&create);
  if (!Deliver(handle, WM_NCCREATE, 0, createParam)) {
    DestroyTree(handle);
    return nullptr;
  }
  if (Deliver(handle, WM_CREATE, 0, createParam) == -1) {
    DestroyTree(handle);
    return nullptr;
  }
  Window* created = LiveWindow(handle);
  if (!created) return nullptr;
  if (created->style & WS_VISIBLE) Invalidate(*created, nullptr, TRUE);
  return handle;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
  if (!LiveWindow(hWnd, "DestroyWindow")) return FALSE;
  DestroyTree(hWnd);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) { return TheState().windows.count(hWnd) ? TRUE : FALSE; }

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  Window* window = LiveWindow(hWnd, "ShowWindow");
  if (!window) return FALSE;
  BOOL wasVisible = (window->style & WS_VISIBLE) ? TRUE : FALSE;
  if (nCmdShow == SW_HIDE) {
    window->style &= ~static_cast<LONG>(WS_VISIBLE);
  } else if (!wasVisible) {
    window->style |= static_cast<LONG>(WS_VISIBLE);
    Invalidate(*window, nullptr, TRUE);
  }
  return wasVisible;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  Window* window = LiveWindow(hWnd, "MoveWindow");
  if (!window) return FALSE;
  window->x = X;
  window->y = Y;
  int width = std::max(nWidth, 0);
  int height = std::max(nHeight, 0);
  bool resized = width != window->surface.width || height != window->surface.height;
  window->surface.Resize(width, height);
  if (window->invalid) {
    RECT area = ClientRect(*window);
    if (!IntersectRect(window->updateRect, area)) Validate(*window);
  }
  if (resized) (void)Deliver(hWnd, WM_SIZE, 0, MAKELPARAM(width, height));
  if (bRepaint && (window = LiveWindow(hWnd))) Invalidate(*window, nullptr, TRUE);  // WM_SIZE may destroy it
  return TRUE;
}

HWND WINAPI GetParent(HWND hWnd) {
  Window* window = LiveWindow(hWnd, "GetParent");
  return window ? window->parent : nullptr;
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (BeginPaint(hWnd, &paint)) EndPaint(hWnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      Window* window = LiveWindow(hWnd, "DefWindowProcA");
      if (!window || !window->background) return 0;
      RECT client = ClientRect(*window);
      HDC dc = reinterpret_cast<HDC>(wParam);
      // A class background below 0x100 names a system colour (index + 1), not a brush.
      uintptr_t background = reinterpret_cast<uintptr_t>(window->background);
      HBRUSH systemBrush = background < 0x100 ? CreateSolidBrush(SystemColour(static_cast<int>(background) - 1)) : nullptr;
      HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
      HGDIOBJ oldBrush = SelectObject(dc, systemBrush ? systemBrush : window->background);
      BOOL filled = FALSE;
      if (oldPen && oldBrush) {
        // With no pen the rectangle fills up to right and bottom exactly.
        filled = Rectangle(dc, client.left, client.top, client.right + 1, client.bottom + 1);
      }
      if (oldBrush) SelectObject(dc, oldBrush);
      if (oldPen) SelectObject(dc, oldPen);
      if (systemBrush) DeleteObject(systemBrush);
      return filled;
    }
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    default:
      return 0;
  }
}

LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!lpPrevWndFunc) {
    TheState().windowFaults.push_back("CallWindowProcA: no procedure");
    return 0;
  }
  return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  Window* window = LiveWindow(hWnd, "SetWindowLongPtrA");
  if (!window) return 0;
  SetError(ERROR_SUCCESS);
  LONG_PTR previous = 0;
  switch (nIndex) {
    case GWLP_WNDPROC:
      if (FaultDue(HeadlessFault::SetWindowProc)) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      previous = reinterpret_cast<LONG_PTR>(window->proc);
      window->proc = reinterpret_cast<WNDPROC>(dwNewLong);
      return previous;
    case GWLP_USERDATA:
      previous = window->userData;
      window->userData = dwNewLong;
      return previous;
    case GWLP_ID:
      previous = window->id;
      window->id = dwNewLong;
      return previous;
    case GWLP_HINSTANCE:
      previous = reinterpret_cast<LONG_PTR>(window->instance);
      window->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
      return previous;
    case GWL_STYLE:
      previous = window->style;
      window->style = static_cast<LONG>(dwNewLong);
      return previous;
    case GWL_EXSTYLE:
      previous = window->exStyle;
      window->exStyle = static_cast<LONG>(dwNewLong);
      return previous;
    default:
      if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= window->extraBytes.size()) {
        std::memcpy(&previous, &window->extraBytes[static_cast<size_t>(nIndex)], sizeof previous);
        std::memcpy(&window->extraBytes[static_cast<size_t>(nIndex)], &dwNewLong, sizeof dwNewLong);
        return previous;
      }
      SetError(kErrorInvalidIndex);
      return 0;
  }
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
  Window* window = LiveWindow(hWnd, "GetWindowLongPtrA");
  if (!window) return 0;
  switch (nIndex) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(window->proc);
    case GWLP_USERDATA:
      return window->userData;
    case GWLP_ID:
      return window->id;
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(window->parent);
    case GWL_STYLE:
      return window->style;
    case GWL_EXSTYLE:
      return window->exStyle;
    default:
      if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= window->extraBytes.size()) {
        LONG_PTR value = 0;
        std::memcpy(&value, &window->extraBytes[static_cast<size_t>(nIndex)], sizeof value);
        return value;
      }
      SetError(kErrorInvalidIndex);
      return 0;
  }
}

BOOL WINAPI SetPropA(HWND hWnd, LPCSTR lpString, HANDLE hData) {
  Window* window = LiveWindow(hWnd, "SetPropA");
  if (!window || !lpString) return FALSE;
  window->props[PropKey(lpString)] = hData;
  return TRUE;
}

HANDLE WINAPI GetPropA(HWND hWnd, LPCSTR lpString) {
  Window* window = LiveWindow(hWnd, "GetPropA");
  if (!window || !lpString) return nullptr;
  auto found = window->props.find(PropKey(lpString));
  return found == window->props.end() ? nullptr : found->second;
}

HANDLE WINAPI RemovePropA(HWND hWnd, LPCSTR lpString) {
  Window* window = LiveWindow(hWnd, "RemovePropA");
  if (!window || !lpString) return nullptr;
  auto found = window->props.find(PropKey(lpString));
  if (found == window->props.end()) return nullptr;
  HANDLE data = found->second;
  window->props.erase(found);
  return data;
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!LiveWindow(hWnd, "SendMessageA")) return 0;
  return Deliver(hWnd, Msg, wParam, lParam);
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd && !LiveWindow(hWnd, "PostMessageA")) return FALSE;
  TheState().posted.push_back(MSG{hWnd, Msg, wParam, lParam, 0, {0, 0}});
  return TRUE;
}

void WINAPI PostQuitMessage(int nExitCode) {
  TheState().quitPosted = true;
  TheState().quitCode = nExitCode;
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg) return FALSE;
  return NextMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// With nothing to retrieve a real message loop would wait for input; headless there is none to
// come, so the loop is ended as if WM_QUIT had arrived.
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) return -1;
  if (!NextMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
    *lpMsg = MSG{nullptr, WM_QUIT, 0, 0, 0, {0, 0}};
  }
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) { return FALSE; }

LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
  if (!lpMsg || !lpMsg->hwnd) return 0;
  return Deliver(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  Window* window = LiveWindow(hWnd, "GetWindowRect");
  if (!window || !lpRect) return FALSE;
  POINT origin = ScreenOrigin(*window);
  *lpRect = RECT{origin.x, origin.y, origin.x + window->surface.width, origin.y + window->surface.height};
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  Window* window = LiveWindow(hWnd, "GetClientRect");
  if (!window || !lpRect) return FALSE;
  *lpRect = ClientRect(*window);
  return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  Window* window = LiveWindow(hWnd, "ClientToScreen");
  if (!window || !lpPoint) return FALSE;
  POINT origin = ScreenOrigin(*window);
  lpPoint->x += origin.x;
  lpPoint->y += origin.y;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  Window* window = LiveWindow(hWnd, "ScreenToClient");
  if (!window || !lpPoint) return FALSE;
  POINT origin = ScreenOrigin(*window);
  lpPoint->x -= origin.x;
  lpPoint->y -= origin.y;
  return TRUE;
}

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
  State& state = TheState();
  if (!hWnd) {  // every window
    for (auto& [handle, window] : state.windows) Invalidate(window, nullptr, bErase);
    return TRUE;
  }
  Window* window = LiveWindow(hWnd, "InvalidateRect");
  if (!window) return FALSE;
  Invalidate(*window, lpRect, bErase);
  return TRUE;
}

// The update region is one rectangle, so a partial validation only takes effect when it covers
// the whole region; a smaller one leaves the window invalid (it is painted once more, never less).
BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect) {
  Window* window = LiveWindow(hWnd, "ValidateRect");
  if (!window) return FALSE;
  if (!window->invalid) return TRUE;
  if (!lpRect || (lpRect->left <= window->updateRect.left && lpRect->top <= window->updateRect.top &&
                  lpRect->right >= window->updateRect.right && lpRect->bottom >= window->updateRect.bottom)) {
    Validate(*window);
  }
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase) {
  Window* window = LiveWindow(hWnd, "GetUpdateRect");
  if (!window) return FALSE;
  if (lpRect) *lpRect = window->invalid ? window->updateRect : RECT{0, 0, 0, 0};
  return window->invalid ? TRUE : FALSE;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
  Window* window = LiveWindow(hWnd, "UpdateWindow");
  if (!window) return FALSE;
  if (window->invalid) (void)Deliver(hWnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
  if (!lpPaint) return FALSE;
  DeviceContext* dc = FindDc(lpPaint->hdc, "EndPaint");
  if (!dc) return FALSE;
  if (dc->kind != DcKind::Paint || dc->window != hWnd) {
    RecordGdiFault("EndPaint: not the paint context of this window");
    return FALSE;
  }
  DropDc(lpPaint->hdc);
  return TRUE;
}

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  Window* window = LiveWindow(hWnd, "BeginPaint");
  if (!window || !lpPaint) return nullptr;
  if (FaultDue(HeadlessFault::BeginPaint)) return nullptr;
  State& state = TheState();
  DeviceContext dc;
  dc.handle = NewHandle<HDC>();
  dc.kind = DcKind::Paint;
  dc.window = hWnd;
  dc.clip = window->invalid ? window->updateRect : RECT{0, 0, 0, 0};
  dc.palette = static_cast<HPALETTE>(StockObject(DEFAULT_PALETTE));
  dc.pen = StockObject(BLACK_PEN);
  dc.brush = StockObject(WHITE_BRUSH);
  HDC handle = dc.handle;
  state.dcs.emplace(handle, std::move(dc));

  std::memset(lpPaint, 0, sizeof *lpPaint);
  lpPaint->hdc = handle;
  lpPaint->rcPaint = window->invalid ? window->updateRect : RECT{0, 0, 0, 0};
  bool erase = window->erasePending;
  Validate(*window);
  // The background is erased while the update region is still the clipping region, then the
  // window counts as valid whatever the procedure draws.
  lpPaint->fErase = erase ? (Deliver(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(handle), 0) ? FALSE : TRUE) : FALSE;
  return handle;
}

size_t HeadlessRunPendingMessages() {
  size_t delivered = 0;
  MSG message;
  // A pending quit is left for the host's own loop.
  while (delivered < kMaxPendingDeliveries && NextMessage(&message, nullptr, 0, 0, true, false)) {
    (void)DispatchMessageA(&message);
    ++delivered;
  }
  return delivered;
}

bool HeadlessIsInvalid(HWND window) {
  auto found = TheState().windows.find(window);
  return found != TheState().windows.end() && found->second.invalid;
}

LRESULT CALLBACK HeadlessBrowserWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TheState().browserMessages.push_back(HeadlessMessage{window, message, wParam, lParam});
  return DefWindowProcA(window, message, wParam, lParam);
}

namespace {

LRESULT CALLBACK BrowserFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HWND HeadlessCreateBrowserWindow(int width, int height, int x, int y) {
  State& state = TheState();
  RegisterHeadlessClass(kBrowserFrameClass, BrowserFrameProc);
  RegisterHeadlessClass(kBrowserChildClass, HeadlessBrowserWindowProc);
  if (!state.browserFrame || !IsWindow(state.browserFrame)) {
    state.browserFrame = CreateWindowExA(0, kBrowserFrameClass, "Browser", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                         kHeadlessFrameX, kHeadlessFrameY, 1024, 768, nullptr, nullptr, nullptr,
                                         nullptr);
    if (Window* frame = LiveWindow(state.browserFrame)) Validate(*frame);
  }
  return CreateWindowExA(0, kBrowserChildClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, x, y, width, height,
                         state.browserFrame, nullptr, nullptr, nullptr);
}

const std::vector<std::string>& HeadlessWindowFaults() { return TheState().windowFaults; }

const std::vector<HeadlessMessage>& HeadlessBrowserMessages() { return TheState().browserMessages; }
const std::vector<HeadlessMessage>& HeadlessMessageLog() { return TheState().messageLog; }
void HeadlessClearMessageLog() {
  TheState().messageLog.clear();
  TheState().browserMessages.clear();
}
