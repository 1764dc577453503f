// The browser's windows on the headless window system: created with a size, read back as pixels.
#include "host/host.h"
#include "platform/headless/test_hooks.h"

HWND CreateBrowserWindow(int width, int height) { return HeadlessCreateBrowserWindow(width, height); }

void DestroyBrowserWindow(HWND window) { DestroyWindow(window); }

bool SetDisplayDepth(int bitsPerPixel) { return HeadlessSetDisplayBitsPerPixel(bitsPerPixel); }

void ClickWindow(HWND window, bool leftButton, int x, int y) {
  SendMessageA(window, leftButton ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, leftButton ? MK_LBUTTON : MK_RBUTTON,
               MAKELPARAM(x, y));
  RunPendingMessages();
}

void ChooseNextMenuItem(UINT commandId) { HeadlessChooseMenuItem(commandId); }

void RunPendingMessages() { HeadlessRunPendingMessages(); }

WindowPicture ReadWindowPicture(HWND window) {
  const HeadlessPixels pixels = HeadlessWindowPixels(window);
  WindowPicture picture;
  picture.width = pixels.width;
  picture.height = pixels.height;
  picture.rgb.reserve(pixels.pixels.size() * 3);
  for (COLORREF c : pixels.pixels) {
    picture.rgb.push_back(GetRValue(c));
    picture.rgb.push_back(GetGValue(c));
    picture.rgb.push_back(GetBValue(c));
  }
  return picture;
}

void OnMessageBox(std::function<void(const std::string&, const std::string&, UINT)> listener) {
  if (!listener) {
    HeadlessSetMessageBoxListener(nullptr);
    return;
  }
  HeadlessSetMessageBoxListener(
      [listener](const HeadlessMessageBox& box) { listener(box.text, box.caption, box.type); });
}

void OnWindowDrawn(std::function<void(HWND, int, int)> listener) { HeadlessSetDrawListener(std::move(listener)); }
