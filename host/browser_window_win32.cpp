// The browser's windows on real Windows: top-level windows of a class of our own, read back with
// GDI; message boxes and popup menus are answered by hooks so that nothing waits for a person.
#include <vector>

#include "host/host.h"

namespace {

const char kClassName[] = "QuorvaneBrowserWindow";
std::function<void(const std::string&, const std::string&, UINT)> BoxListener;
HHOOK BoxHook = nullptr;
UINT NextMenuCommand = 0;
HWND MenuOwner = nullptr;

LRESULT CALLBACK BrowserWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

// A message box's dialog is activated before it waits: read it, report it and press OK.
LRESULT CALLBACK AnswerMessageBoxes(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND dialog = reinterpret_cast<HWND>(wParam);
    char className[16] = {};
    GetClassNameA(dialog, className, sizeof className);
    if (std::string(className) == "#32770") {
      char caption[256] = {}, text[1024] = {};
      GetWindowTextA(dialog, caption, sizeof caption);
      GetDlgItemTextA(dialog, 0xFFFF, text, sizeof text);
      if (BoxListener) BoxListener(text, caption, 0);
      PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    }
  }
  return CallNextHookEx(BoxHook, code, wParam, lParam);
}

// Runs inside the menu's own message loop: closes the menu and sends the chosen command.
VOID CALLBACK AnswerMenu(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  EndMenu();
  if (NextMenuCommand && MenuOwner) PostMessageA(MenuOwner, WM_COMMAND, NextMenuCommand, 0);
  NextMenuCommand = 0;
}

}  // namespace

HWND CreateBrowserWindow(int width, int height) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = BrowserWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    registered = RegisterClassA(&wc) != 0;
  }
  RECT frame{0, 0, width, height};
  AdjustWindowRect(&frame, WS_POPUP, FALSE);
  HWND window = CreateWindowExA(0, kClassName, "codview", WS_POPUP | WS_VISIBLE, 0, 0, frame.right - frame.left,
                                frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  RunPendingMessages();
  return window;
}

void DestroyBrowserWindow(HWND window) { DestroyWindow(window); }

bool SetDisplayDepth(int bitsPerPixel) {
  HDC screen = GetDC(nullptr);
  const int depth = GetDeviceCaps(screen, BITSPIXEL);
  ReleaseDC(nullptr, screen);
  return depth == bitsPerPixel || (depth == 32 && bitsPerPixel == 24);
}

void ClickWindow(HWND window, bool leftButton, int x, int y) {
  if (!leftButton && NextMenuCommand) {
    MenuOwner = window;
    SetTimer(nullptr, 0, 50, AnswerMenu);
  }
  SendMessageA(window, leftButton ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, leftButton ? MK_LBUTTON : MK_RBUTTON,
               MAKELPARAM(x, y));
  RunPendingMessages();
}

void ChooseNextMenuItem(UINT commandId) { NextMenuCommand = commandId; }

void RunPendingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

WindowPicture ReadWindowPicture(HWND window) {
  WindowPicture picture;
  RECT client;
  GetClientRect(window, &client);
  picture.width = client.right - client.left;
  picture.height = client.bottom - client.top;
  HDC dc = GetDC(window);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, picture.width, picture.height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, picture.width, picture.height, dc, 0, 0, SRCCOPY);
  SelectObject(memory, previous);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = picture.width;
  info.bmiHeader.biHeight = -picture.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint8_t> bgrx(size_t(picture.width) * picture.height * 4);
  GetDIBits(memory, bitmap, 0, UINT(picture.height), bgrx.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, dc);
  picture.rgb.reserve(size_t(picture.width) * picture.height * 3);
  for (size_t p = 0; p < bgrx.size(); p += 4) {
    picture.rgb.push_back(bgrx[p + 2]);
    picture.rgb.push_back(bgrx[p + 1]);
    picture.rgb.push_back(bgrx[p]);
  }
  return picture;
}

void OnMessageBox(std::function<void(const std::string&, const std::string&, UINT)> listener) {
  BoxListener = std::move(listener);
  if (BoxListener && !BoxHook) BoxHook = SetWindowsHookExA(WH_CBT, AnswerMessageBoxes, nullptr, GetCurrentThreadId());
  if (!BoxListener && BoxHook) {
    UnhookWindowsHookEx(BoxHook);
    BoxHook = nullptr;
  }
}

// Real windows do not tell when a module draws into them outside WM_PAINT.
void OnWindowDrawn(std::function<void(HWND, int, int)>) {}
